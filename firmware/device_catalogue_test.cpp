/*
 * Pins the device catalogue from outside. Every 16-bit code is checked against the expected
 * ranges, both through CatalogueKnows and through the code reset by CatalogueLookup. Further tests
 * fix the unknown-code result, the exact set of chip notes, the rule that only codes 19, 56 and
 * 104 share a name, and the modem text in code 99's name.
 */
#include "firmware/device_catalogue.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace isp {
namespace {

// The codes the catalogue must know, as ranges.
constexpr std::pair<uint16_t, uint16_t> kKnownRanges[] = {
    {1, 105},   {109, 144}, {146, 154}, {157, 163}, {165, 176}, {178, 178}, {179, 179},
    {189, 191}, {193, 220}, {223, 259}, {261, 266}, {294, 305}, {307, 307}, {308, 308},
};

// A linear search over the ranges, which is enough for 14 pairs.
bool InKnownRanges(unsigned code) {
  for (const auto& [first, last] : kKnownRanges) {
    if (code >= first && code <= last) return true;
  }
  return false;
}

TEST(DeviceCatalogue, KnowsExactlyTheListedCodes) {
  int known = 0;
  // The counter is unsigned because a uint16_t counter could never exceed 0xFFFF, so the loop
  // would never end.
  for (unsigned code = 0; code <= 0xFFFF; ++code) {
    const bool expected = InKnownRanges(code);
    ASSERT_EQ(CatalogueKnows(uint16_t(code)), expected) << code;
    uint16_t looked_up = uint16_t(code);
    CatalogueLookup(looked_up);
    // Known codes must come back unchanged, and every other code must come back as 0.
    ASSERT_EQ(looked_up, expected ? code : 0) << code;
    known += expected;
  }
  // Must match the 259 rows that the catalogue's own static_assert counts.
  EXPECT_EQ(known, 259);
}

TEST(DeviceCatalogue, UnknownCodeGivesQuestionMarksAndCodeZero) {
  // Covers code 0, codes in gaps between known ranges, code 512 (inside the index but with no
  // row), and codes past the index.
  for (uint16_t code : {0, 106, 108, 145, 309, 512, 513, 65535}) {
    SCOPED_TRACE(code);
    uint16_t c = code;
    const DeviceTypeInfo info = CatalogueLookup(c);
    EXPECT_EQ(info.display_name, "???");
    EXPECT_EQ(info.chip_note, "");
    EXPECT_EQ(c, 0);
  }
}

TEST(DeviceCatalogue, ChipNotesOnExactlyTenRows) {
  const std::map<uint16_t, std::string_view> notes = {
      {19, " (W78E058B)"},         {36, " (W78E365)"},  {56, " (W78E365)"},
      {57, " (W78E365)"},          {58, " (W78E365)"},  {61, " (W78E365)"},
      {67, " (STM8S105/205/207)"}, {89, " (STM8S103)"}, {93, " (STM8S105)"},
      {104, " (Nuvoton W78E058)"},
  };
  // Only codes up to kLargestListedCode are scanned; no row is stored above that code.
  for (uint16_t code = 1; code <= kLargestListedCode; ++code) {
    if (!CatalogueKnows(code)) continue;
    uint16_t c = code;
    const auto it = notes.find(code);
    EXPECT_EQ(CatalogueLookup(c).chip_note, it == notes.end() ? "" : it->second) << code;
  }
}

TEST(DeviceCatalogue, OnlyTheThreeKeypadBuildsShareAName) {
  std::map<std::string_view, std::vector<uint16_t>> codes_by_name;
  for (uint16_t code = 1; code <= kLargestListedCode; ++code) {
    uint16_t c = code;
    const DeviceTypeInfo info = CatalogueLookup(c);
    if (c == 0) continue;
    EXPECT_FALSE(info.display_name.empty()) << code;
    EXPECT_LT(info.display_name.size(), 60u) << code;
    for (char ch : info.display_name) EXPECT_TRUE(ch >= 32 && ch < 127) << code;
    codes_by_name[info.display_name].push_back(code);
  }
  for (const auto& [name, codes] : codes_by_name) {
    if (codes.size() > 1) {
      // Any name held by more than one code must belong to exactly these three keypad codes.
      EXPECT_EQ(codes, (std::vector<uint16_t>{19, 56, 104})) << name;
    }
  }
  uint16_t c19 = 19;
  uint16_t c104 = 104;
  EXPECT_EQ(CatalogueLookup(c19).display_name, CatalogueLookup(c104).display_name);
}

TEST(DeviceCatalogue, Lookup19GivesNameAndChip) {
  uint16_t code = 19;
  const DeviceTypeInfo info = CatalogueLookup(code);
  EXPECT_EQ(code, 19);
  EXPECT_NE(info.display_name, "???");
  EXPECT_EQ(info.chip_note, " (W78E058B)");
}

// The loader shortens "SIM300/SIM900" for old firmware of this GSM communicator.
TEST(DeviceCatalogue, Code99NamesBothModemChips) {
  uint16_t code = 99;
  // The name must still contain this text, because the loader shortens it for old firmware of code
  // 99.
  EXPECT_NE(CatalogueLookup(code).display_name.find("SIM300/SIM900"), std::string_view::npos);
}

}  // namespace
}  // namespace isp
