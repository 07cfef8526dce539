#include "firmware/memory_profile_table.h"

#include <gtest/gtest.h>

#include <string>

namespace isp {
namespace {

// The facts that sit at the edges between profiles, where a row moved by one would read wrong.
TEST(MemoryProfileTable, FactsAtTheEdgesBetweenProfiles) {
  struct Case {
    int profile;
    OptionKind option_kind;
    int family_group;
    bool every_page;
  };
  const Case cases[] = {
      {16, OptionKind::kNone, 1, false},         {17, OptionKind::kAcknowledged, 1, false},
      {20, OptionKind::kAcknowledged, 2, false}, {21, OptionKind::kNone, 2, true},
      {22, OptionKind::kPairedByte, 3, true},    {30, OptionKind::kPairedByte, 3, true},
      {31, OptionKind::kNone, 4, false},         {33, OptionKind::kNone, 5, false},
      {34, OptionKind::kNone, 0, false},
  };
  for (const Case& c : cases) {
    const MemoryProfileRow& row = ProfileRow(c.profile);
    const std::string where = "profile " + std::to_string(c.profile);
    EXPECT_EQ(row.profile, c.profile) << where;
    EXPECT_EQ(row.options.kind, c.option_kind) << where;
    EXPECT_EQ(row.family_group, c.family_group) << where;
    EXPECT_EQ(row.every_page, c.every_page) << where;
  }
}

// Only profile 10 computes every verified check, leaves pages out of the comparison and names
// its whole memory; its neighbours read their tables.
TEST(MemoryProfileTable, OnlyTheWholeMemoryProfileComputesOnVerify) {
  for (const MemoryProfileRow& row : MemoryProfileRows()) {
    const bool whole = row.profile == 10;
    EXPECT_EQ(row.computed_on_verify, whole) << row.profile;
    EXPECT_EQ(row.names_whole_memory, whole) << row.profile;
    EXPECT_EQ(row.uncompared.contains(1984), whole) << row.profile;
  }
  EXPECT_EQ(ProfileRow(10).checks.table_end, 1984);
  EXPECT_FALSE(ProfileRow(10).uncompared.contains(2016));
}

TEST(MemoryProfileTable, ANumberThatIsNoProfileHasNoRowAndNoFacts) {
  for (int number : {-1, kMaxProfile + 1}) {
    EXPECT_EQ(MemoryProfileRowOf(number), nullptr) << number;
    EXPECT_FALSE(PagesOfProfile(number).has_value()) << number;
    EXPECT_EQ(ProfileRow(number).options.kind, OptionKind::kNone) << number;
    EXPECT_EQ(ProfileRow(number).family_group, 0) << number;
    EXPECT_EQ(ProfileRow(number).pages, 0) << number;
  }
  ASSERT_NE(MemoryProfileRowOf(kNoProfile), nullptr);
  EXPECT_EQ(ProfileRow(kNoProfile).erase_passes, 2);
  EXPECT_FALSE(SizeClassForProfile(kNoProfile).has_value());
}

// The size classes come from the rows: each row's block size selects that row's profile.
TEST(MemoryProfileTable, EachBlockSizeSelectsItsOwnRow) {
  for (const MemoryProfileRow& row : MemoryProfileRows()) {
    const std::optional<ImageSizeClass> c = SizeClassFor(row.block_size);
    ASSERT_TRUE(c.has_value()) << row.profile;
    EXPECT_EQ(c->memory_profile, row.profile);
    EXPECT_EQ(c->place, row.header_place) << row.profile;
    EXPECT_EQ(c->header_offset, row.header_offset) << row.profile;
  }
  EXPECT_EQ(SizeClasses().size(), MemoryProfileRows().size());
}

}  // namespace
}  // namespace isp
