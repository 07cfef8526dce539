// Discovery on a simulated bus: the mask tree and the range search find exactly the modules
// there are, the bootloaders of modules found in their applications are started, modules that
// answer alike on one address are a conflict, and an empty bus is handled as its family says.
#include "expanders/discovery.h"

#include <gtest/gtest.h>

#include "procedure/testing/bus_rig.h"

namespace isp::sim::testing {
namespace {

using pack::PackageBlock;

// Collects the addresses whose record is not kNobodyHere, in ascending order, so a test can
// compare the found set with the exact list expected.
std::vector<uint16_t> Occupied(const ExpanderTable& table) {
  std::vector<uint16_t> out;
  for (int a = 0; a < kBusAddresses; ++a) {
    if (table[a].occupied()) out.push_back(uint16_t(a));
  }
  return out;
}

// The texts of the choice lines in the order the choice holds them, which is address order.
std::vector<std::string> LineTexts(const ExpanderState& bus) {
  std::vector<std::string> out;
  for (const ExpanderChoiceLine& line : bus.choice) out.push_back(line.text);
  return out;
}

// The package that the tests call "word-sum": a single type-193 firmware of the address family in
// block 0.
std::vector<PackageBlock> WordSumPackage() { return {{0, AddressFamilyImage(193, "6.00", 1)}}; }

// 517 is 0x205 and 5 is 0x005: they differ in bit 0x200, so the first level's mask already puts
// them in different groups.
TEST(MaskTreeSearch, SeparatesModulesAtFiveAnd517FromTheFirstLevelOn) {
  BusRig rig(WordSumPackage(), {Module(5, 193, AddressFamilyImage(193, "5.50", 2)),
                                Module(517, 193, AddressFamilyImage(193, "5.50", 3))});
  ExpanderServices x = rig.Services();
  rig.OpenLine();
  MaskTreeSearch(x, "Identification", rig.pctx.bus.table, 0xFD);
  EXPECT_EQ(Occupied(rig.pctx.bus.table), (std::vector<uint16_t>{5, 517}));
  // Both halves answer at the first level; each further level asks only the groups that hold a
  // candidate, twice per level once the two are apart, and the empty halves three times.
  const int queries = rig.device.counters().mask_queries;
  // Ten levels with at least two groups asked give more than 20 queries. The upper bound, 4 × 3 ×
  // 10 = 120, still leaves room for every empty group to be asked its three times.
  EXPECT_GT(queries, 2 * 10);
  EXPECT_LT(queries, 4 * 3 * 10);
  EXPECT_EQ(rig.device.counters().collisions, 0) << "the two never share a group after level 1";
}

// The module at 40 starts in its application. The first identification pass finds it, discovery
// has to start its bootloader, and a second pass must then read it. The package holds firmwares of
// both types, 193 and 195.
TEST(ExpanderDiscover, StartsTheBootloadersOfModulesFoundInTheirApplications) {
  BusModuleSetup sleeping = Module(40, 195, AddressFamilyImage(195, "5.50", 4));
  sleeping.in_bootloader = false;
  BusRig rig({{0, AddressFamilyImage(193, "6.00", 1)}, {0, AddressFamilyImage(195, "6.00", 5)}},
             {Module(3, 193, AddressFamilyImage(193, "5.50", 2)), sleeping});
  ExpanderServices x = rig.Services();
  rig.OpenLine();
  ASSERT_EQ(ExpanderDiscover(x), DiscoveryResult::kChosen);
  // module(1) is the second module of the setup list, the sleeping one at 40.
  EXPECT_TRUE(rig.device.module(1).in_bootloader());
  EXPECT_EQ(rig.pctx.bus.table[40].type, 195);
  EXPECT_EQ(rig.pctx.bus.table[3].type, 193);
  // version2 is the bootloader version read with 'Y'. The module setup gives "1.20" unless
  // boot_version is set, as the conflict test does.
  EXPECT_EQ(rig.pctx.bus.table[3].version2, "1.20");
  // Address 40 shows as 0x0028 and comes after 0x0003. The double blank comes from "): " followed
  // by " v" and the version.
  EXPECT_EQ(LineTexts(rig.pctx.bus),
            (std::vector<std::string>{"0x0003 (Bus expander 193):  v5.50 2026-03-01 Bus module",
                                      "0x0028 (Bus expander 195):  v5.50 2026-03-01 Bus module"}));
  // The two counted identification passes: one before the bootloaders are started and one after.
  EXPECT_TRUE(rig.Shows("Identification 1/2"));
  EXPECT_TRUE(rig.Shows("Identification 2/2"));
  EXPECT_TRUE(rig.Shows("Starting ISP mode"));
}

// Two modules share address 9 but carry different firmware and bootloader versions, so their
// answers collide. The module at 10 keeps the second line, enabled and ticked, because its 5.50 is
// not the package's 6.00.
TEST(ExpanderDiscover, TwoModulesOnOneAddressAreAConflictThatCannotBeChosen) {
  BusModuleSetup other = Module(9, 193, AddressFamilyImage(193, "5.60", 3));
  other.boot_version = "1.30";
  BusRig rig(WordSumPackage(), {Module(9, 193, AddressFamilyImage(193, "5.50", 2)), other,
                                Module(10, 193, AddressFamilyImage(193, "5.50", 4))});
  ExpanderServices x = rig.Services();
  rig.OpenLine();
  ASSERT_EQ(ExpanderDiscover(x), DiscoveryResult::kChosen);
  ASSERT_EQ(rig.pctx.bus.choice.size(), 2u);
  const ExpanderChoiceLine& conflict = rig.pctx.bus.choice[0];
  EXPECT_EQ(conflict.text, "0x0009 (ADDRESS CONFLICT (MORE THAN ONE EXPANDER ON THIS ADDRESS) ???");
  // A conflict is not a known type, so neither enabled nor checked is ever set for it.
  EXPECT_FALSE(conflict.enabled || conflict.checked);
  EXPECT_TRUE(rig.pctx.bus.choice[1].enabled && rig.pctx.bus.choice[1].checked);
  EXPECT_GT(rig.device.counters().collisions, 0);
}

// One module whose identification reads differently from one read to the next is marked with
// kAddressConflict, just like two modules on one address.
TEST(ExpanderDiscover, AnUnstableIdentificationIsAConflictToo) {
  BusModuleSetup flaky = Module(7, 193, AddressFamilyImage(193, "5.50", 2));
  flaky.unstable_identity = true;
  BusRig rig(WordSumPackage(), {flaky});
  ExpanderServices x = rig.Services();
  rig.OpenLine();
  ASSERT_EQ(ExpanderDiscover(x), DiscoveryResult::kChosen);
  EXPECT_EQ(rig.pctx.bus.table[7].type, kAddressConflict);
}

// The package of the group family (the tests call it 'S'): one firmware in block 1, of type 190 by
// default.
std::vector<PackageBlock> SPackage(uint16_t type = 190) {
  return {{1, GroupFamilyImage(type, "2.00", 1, 16)}};
}

TEST(RangeSearch, FindsASingleModuleAtZeroAndTakesAnAddressOfItsOwn) {
  BusRig rig(SPackage(), {Module(0, 190, GroupFamilyImage(190, "1.00", 2, 16), 1)});
  ExpanderServices x = rig.Services();
  rig.OpenLine();
  ASSERT_EQ(ExpanderDiscover(x), DiscoveryResult::kChosen);
  EXPECT_EQ(Occupied(rig.pctx.bus.table), (std::vector<uint16_t>{0}));
  // Nobody answers at 126: that is the tool's own address from now on.
  EXPECT_EQ(rig.pctx.bus.BroadcastAddress, kOwnAddressBit | 126);
  ASSERT_EQ(rig.pctx.bus.choice.size(), 1u);
  EXPECT_EQ(rig.pctx.bus.choice[0].text.substr(0, 8), "0x0000 (");
  EXPECT_EQ(rig.pctx.bus.table[0].identifier, (std::vector<uint8_t>{'I', '1', '0', '0'}));
  // The bisection narrows seven levels down to the one address.
  EXPECT_GE(rig.device.counters().range_queries, 2 * 7);
}

// Modules at 126 and 125 both answer 'Y', so the downward walk passes them and stops at 124, the
// first silent address.
TEST(RangeSearch, TheOwnAddressIsBelowTheModulesAtTheTop) {
  BusRig rig(SPackage(), {Module(126, 190, GroupFamilyImage(190, "1.00", 2, 16), 1),
                          Module(125, 190, GroupFamilyImage(190, "1.00", 3, 16), 1)});
  ExpanderServices x = rig.Services();
  rig.OpenLine();
  ASSERT_EQ(ExpanderDiscover(x), DiscoveryResult::kChosen);
  EXPECT_EQ(rig.pctx.bus.BroadcastAddress, kOwnAddressBit | 124);
  EXPECT_EQ(Occupied(rig.pctx.bus.table), (std::vector<uint16_t>{125, 126}));
}

// The unaddressed module answers at no address, so the search finds nobody. A probe then finds a
// bootloader, and it is placed at kLoneModuleAddress, 0x7F = 127.
TEST(ExpanderDiscover, AnEmptySBusYields127WhenTheProbeFindsABootloader) {
  BusModuleSetup lone = Module(0, 190, GroupFamilyImage(190, "1.00", 2, 16), 1);
  lone.unaddressed = true;
  BusRig rig(SPackage(), {lone});
  ExpanderServices x = rig.Services();
  rig.OpenLine();
  ASSERT_EQ(ExpanderDiscover(x), DiscoveryResult::kChosen);
  EXPECT_EQ(Occupied(rig.pctx.bus.table), (std::vector<uint16_t>{127}));
  EXPECT_EQ(rig.pctx.bus.table[127].type, 190);
}

// Runs an empty bus in both families. The operator says yes once and then no, so the question is
// asked twice; the declined retry sets AbortFlag and RetryDeclined, and the choice is never put to
// the operator.
TEST(ExpanderDiscover, NobodyFoundAsksAndEndsWhenTheOperatorDeclines) {
  struct Case {
    const char* name;
    std::vector<PackageBlock> package;
  };
  const Case cases[] = {{"word-sum", WordSumPackage()}, {"'S'", SPackage()}};
  for (const Case& c : cases) {
    BusRig rig(c.package, {});
    rig.run.Unattended = false;
    rig.op.yes_no_answers = {true, false};  // once more, then no
    ExpanderServices x = rig.Services();
    rig.OpenLine();
    EXPECT_EQ(ExpanderDiscover(x), DiscoveryResult::kAborted) << c.name;
    EXPECT_EQ(rig.op.EventsStartingWith("ask: No one was found.").size(), 2u) << c.name;
    EXPECT_TRUE(rig.state.AbortFlag && rig.run.RetryDeclined) << c.name;
    EXPECT_TRUE(rig.op.expander_requests.empty()) << c.name;
  }
}

// The rig requests Stop at 3000. The elapsed time must stay below 3500, so the search ends soon
// after the stop instead of finishing its levels, and no choice is requested.
TEST(ExpanderDiscover, StopDuringTheSearchEndsItAtOnce) {
  BusRig rig(WordSumPackage(), {Module(5, 193, AddressFamilyImage(193, "5.50", 2))});
  rig.StopAfter(3000);
  ExpanderServices x = rig.Services();
  rig.OpenLine();
  EXPECT_EQ(ExpanderDiscover(x), DiscoveryResult::kAborted);
  EXPECT_TRUE(rig.state.StopRequested);
  EXPECT_LT(rig.Elapsed(), 3500u);
  EXPECT_TRUE(rig.op.expander_requests.empty());
}

}  // namespace
}  // namespace isp::sim::testing
