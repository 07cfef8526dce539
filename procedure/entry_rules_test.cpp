// The rules around the entry: the operator's lines, the banner a package calls for, and how a
// received text is matched against it.
#include "procedure/entry_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace isp {
namespace {

using Lines = std::vector<std::string_view>;

// These repeat texts that entry_rules.cpp keeps private and the header does not export, so
// changing a text there needs the same change here.
constexpr std::string_view kServices11To15 =
    "Enter service mode and run service functions  11, 12, 13, 15  in this order";
constexpr std::string_view kService244 = "Enter service mode and run service function 244";
constexpr std::string_view kService09 = "Enter service mode and run service function 09";

TEST(EntryPrompts, FirstPassTellsTheServiceFunctionThenStarts) {
  struct Case {
    uint16_t code;
    Lines lines;
  };
  // Each case lists every line in order; vector equality also checks the count, so a missing
  // starting line or an extra instruction fails.
  const Case cases[] = {
      {51, {kPowerCycleLine, kStartingIspModeLine}},
      {2, {kServices11To15, kStartingIspModeLine}},
      {45, {kServices11To15, kStartingIspModeLine}},
      {4, {kService244, kStartingIspModeLine}},
      {110, {kService244, kStartingIspModeLine}},
      {54, {kService09, kStartingIspModeLine}},
      {129, {kService09, kStartingIspModeLine}},
      {100, {"TELVARO-ETH/PSTN checking"}},
      {308, {"TELVARO-ETH/PSTN checking"}},
      {57, {kStartingIspModeLine}},
      {146, {kStartingIspModeLine}},
  };
  for (const Case& c : cases) EXPECT_EQ(FirstPassPromptLines(c.code), c.lines) << c.code;
}

TEST(EntryPrompts, ReentryLineByCodeAndLink) {
  struct Case {
    uint16_t code;
    bool rs485;
    std::string_view line;
  };
  // Code 199 appears twice because its line depends on the link: none on RS-485, the power-cycle
  // line when direct; the other codes are checked on the direct link only.
  const Case cases[] = {
      {166, false, kStartingIspModeLine},
      {296, false, kStartingIspModeLine},
      {217, false, kStartingIspModeLine},
      {193, false, ""},
      {208, false, ""},
      {300, false, ""},
      {199, true, ""},
      {199, false, kPowerCycleLine},
      {26, false, kPowerCycleLine},
      {72, false, kPowerCycleLine},
      {225, false, kPowerCycleLine},
      {308, false, kPowerCycleLine},
      {57, false, kWaitingForIspModeLine},
      {12, false, kWaitingForIspModeLine},
      {116, false, kWaitingForIspModeLine},
  };
  // Each case is also checked with no prompt due, where every code must give the restarting line
  // whatever its record says.
  for (const Case& c : cases) {
    EXPECT_EQ(ReentryPromptLine(c.code, /*prompt_due=*/true, c.rs485), c.line) << c.code;
    EXPECT_EQ(ReentryPromptLine(c.code, /*prompt_due=*/false, c.rs485), kRestartingLine) << c.code;
  }
}

TEST(ReadyBanner, ThePackagesFamiliesChooseIt) {
  struct Case {
    const char* name;
    uint16_t code;
    std::vector<uint16_t> loaded;
    std::string_view text;
    bool contains;
  };
  // Case 305 loads the wireless controller code 157 yet expects the dashed banner, which holds
  // only because the record's dashed flag is checked before the family table.
  const Case cases[] = {
      {"no family", 57, {}, "ISP ready", false},
      {"control panels", 146, {146, 147}, "ISP ready", false},
      {"wireless controllers", 157, {157, 158, 256, 257}, "ISP READY", false},
      {"GPRS modules", 26, {26, 232}, "ISP-Ready", false},
      {"code 232 in any package", 232, {}, "ISP-Ready", false},
      {"code 305 in any package", 305, {157}, "ISP-Ready", false},
      {"wireless keypad", 28, {28, 176}, "SP-Ready", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty set matches no table row and reaches the plain banner fallback.
    TypeSet loaded;
    for (uint16_t t : c.loaded) loaded.set(t);
    const ReadyBanner banner = ReadyBannerFor(c.code, loaded);
    EXPECT_EQ(banner.text, c.text);
    EXPECT_EQ(banner.contains, c.contains);
  }
}

// Exact banners compare the whole received window, case included; the contains form accepts the
// text at either end of the window but not with a space in place of the dash.
TEST(ReadyBanner, MatchesTheWholeWindowOrAnyTextContainingIt) {
  const ReadyBanner exact{"ISP ready"};
  const ReadyBanner any{"SP-Ready", true};
  EXPECT_TRUE(exact.MatchedBy("ISP ready"));
  EXPECT_FALSE(exact.MatchedBy("ISP READY"));
  EXPECT_FALSE(exact.MatchedBy("xISP read"));
  EXPECT_TRUE(any.MatchedBy("xSP-Ready"));
  EXPECT_TRUE(any.MatchedBy("SP-Ready!"));
  EXPECT_FALSE(any.MatchedBy("SP Ready!"));
}

TEST(ReadyBanner, WhoIsAskedForIt) {
  struct Case {
    uint16_t code;
    bool reentry, rs485, usb;
    bool due;
  };
  // Code 43 is awaited on a first entry but not on a re-entry, 199 only on its direct link under
  // re-entry, and 131 not at all once usb is set.
  const Case cases[] = {
      {57, false, false, false, true},   {57, true, false, false, true},
      {166, false, false, false, false}, {179, false, false, false, false},
      {250, true, false, false, false},  {43, false, false, false, true},
      {43, true, false, false, false},   {199, true, true, false, false},
      {199, true, false, false, true},   {294, true, false, false, false},
      {131, false, false, true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadyBannerDue(c.code, c.reentry, c.rs485, c.usb), c.due)
        << c.code << (c.reentry ? " re-entry" : "") << (c.rs485 ? " RS-485" : "");
  }
  // 116 and 87 announce their banner by themselves, so no request is sent to them; 146 is asked.
  EXPECT_FALSE(ReadyRequestSent(116));
  EXPECT_FALSE(ReadyRequestSent(87));
  EXPECT_TRUE(ReadyRequestSent(146));
}

TEST(SpeedRaise, RowsByCodeAndLink) {
  struct Case {
    uint16_t code;
    bool rs485;
    std::string_view line;  // empty: none
    uint16_t divisor;
  };
  // The first four cases cover each table row; 199 takes the direct row on its direct link and
  // none on RS-485, and 22 has no raise.
  const Case cases[] = {
      {21, false, "Setting up RS 6400 bps", 18},
      {92, false, "Setting up RS 19200 bps", 6},
      {52, false, "Setting up RS 38400 bps", 3},
      {231, false, "Setting up RS 115200 bps", 1},
      {199, false, "Setting up RS 19200 bps", 6},
      {199, true, "", 0},
      {22, false, "", 0},
  };
  for (const Case& c : cases) {
    const SpeedRaise* raise = SpeedRaiseFor(c.code, c.rs485);
    // Ends the case when null disagrees with the expected line, so raise is not dereferenced below
    // when it is null.
    ASSERT_EQ(raise != nullptr, !c.line.empty()) << c.code;
    if (raise == nullptr) continue;
    EXPECT_EQ(raise->line, c.line);
    EXPECT_EQ(raise->divisor, c.divisor);
  }
}

}  // namespace
}  // namespace isp
