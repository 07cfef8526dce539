// The lines of the expander choice: their texts, which can be ticked, which come ticked.
#include "expanders/expander_choice.h"

#include <gtest/gtest.h>

namespace isp {
namespace {

// A firmware set holding firmwares of these types, each in `language`, with list entries as the
// loader writes them ("name v1.04 2026-03-01 ...").
FirmwareSet SetOf(std::vector<std::pair<uint16_t, std::string>> firmwares, uint8_t language) {
  FirmwareSet set;
  for (const auto& [type, entry] : firmwares) {
    set.LoadedTypes.set(type);
    set.slots.push_back({.type = type, .language = language});
    set.entries.push_back({entry, ""});
  }
  return set;
}

ExpanderRecord Known(uint16_t type, std::string version, uint8_t language = 255) {
  ExpanderRecord r;
  r.type = type;
  r.version1 = std::move(version);
  r.language = language;
  return r;
}

TEST(ExpanderChoiceLines, TextsPadNamesAndNameTheOddOnes) {
  ExpanderTable table{};
  table[0] = Known(193, "1.04 2026-03-01 Bus module");
  table[517] = Known(217, "");
  table[9].type = kAddressConflict;
  table[12].type = 999;  // no such type
  table[13].type = kSomebodyHere;
  const FirmwareSet set = SetOf({{193, "Bus expander 193 v2.00"}}, 255);
  const std::vector<ExpanderChoiceLine> lines = ExpanderChoiceLines(table, set);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].text, "0x0000 (Bus expander 193):  v1.04 2026-03-01 Bus module");
  EXPECT_EQ(lines[1].text, "0x0009 (ADDRESS CONFLICT (MORE THAN ONE EXPANDER ON THIS ADDRESS) ???");
  EXPECT_EQ(lines[2].text, "0x000C (UNKNOWN TYPE 999) ???");
  EXPECT_EQ(lines[3].text, "0x000D (UNKNOWN TYPE 65535) ???");
  EXPECT_EQ(lines[4].text, "0x0205 (Module 217      ):  ???");
  std::vector<uint16_t> addresses;
  for (const ExpanderChoiceLine& line : lines) addresses.push_back(line.address);
  EXPECT_EQ(addresses, (std::vector<uint16_t>{0, 9, 12, 13, 517}));
  // Only a module of a type the package holds can be chosen; conflicts and unknowns never.
  EXPECT_TRUE(lines[0].enabled && lines[0].checked);
  for (size_t i = 1; i < lines.size(); ++i) {
    EXPECT_FALSE(lines[i].enabled || lines[i].checked) << lines[i].text;
  }
}

TEST(ExpanderChoiceLines, LanguagesMustAgreeWherePairsCountAsOne) {
  struct Case {
    uint8_t module, package;
    bool agree;
  };
  const Case cases[] = {{255, 4, true},  {4, 4, true},  {4, 5, false}, {2, 3, true},
                        {3, 2, true},    {9, 15, true}, {15, 9, true}, {2, 9, false},
                        {3, 255, false}, {0, 0, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(LanguagesAgree(c.module, c.package), c.agree)
        << int(c.module) << " vs " << int(c.package);
    ExpanderTable table{};
    table[5] = Known(195, "1.00", c.module);
    const FirmwareSet set = SetOf({{195, "Bus expander 195 v1.10"}}, c.package);
    const ExpanderChoiceLine line = ExpanderChoiceLines(table, set).at(0);
    EXPECT_EQ(line.enabled, c.agree);
    EXPECT_EQ(line.checked, c.agree);
  }
}

TEST(ExpanderChoiceLines, AModuleThatTheListShowsUpToDateComesUnticked) {
  ExpanderTable table{};
  table[1] = Known(193, "1.04 2026-03-01");
  table[2] = Known(193, "1.03 2026-03-01");
  table[3] = Known(193, "1.04");  // a prefix of the listed version is not the same version
  const FirmwareSet set = SetOf({{193, "Bus expander 193 v1.04 2026-03-01"}}, 255);
  const std::vector<ExpanderChoiceLine> lines = ExpanderChoiceLines(table, set);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].enabled);
  EXPECT_FALSE(lines[0].checked);
  EXPECT_TRUE(lines[1].enabled && lines[1].checked);
  EXPECT_TRUE(lines[2].enabled && lines[2].checked);
}

}  // namespace
}  // namespace isp
