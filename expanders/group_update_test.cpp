// The group engine on a simulated bus: every chosen module ends holding its group's firmware and
// marked 6, or marked 4 when it could not be verified; lost blocks are sent again, exactly those;
// the gap between block writes follows the slow mode.
#include "expanders/group_update.h"

#include <gtest/gtest.h>

#include "procedure/testing/bus_rig.h"

namespace isp::sim::testing {
namespace {

using pack::PackageBlock;

constexpr uint32_t kBlocks = 24;

// A rig whose discovery has run (the choice taken as it came), ready for the engine.
struct GroupRig : BusRig {
  GroupRig(const std::vector<PackageBlock>& package, std::vector<BusModuleSetup> modules)
      : BusRig(package, std::move(modules)) {}
  ExpanderServices Discovered() {
    ExpanderServices x = Services();
    OpenLine();
    EXPECT_EQ(ExpanderDiscover(x), DiscoveryResult::kChosen);
    return x;
  }
  uint32_t StatusAt(uint16_t address) const { return pctx.bus.table[address].status; }
};

// The firmware of type 190 that the package carries, and a module of that type at `address`
// holding an older one (`seed` makes each module's bytes its own).
std::vector<uint8_t> NewImage() { return GroupFamilyImage(190, "2.00", 1, kBlocks); }
BusModuleSetup OldModule(uint16_t address, uint64_t seed) {
  return Module(address, 190, GroupFamilyImage(190, "1.00", seed, kBlocks), 1);
}

TEST(GroupUpdate, UpdatesTwoTypesInTwoGroupsEachWithItsOwnFirmware) {
  const std::vector<uint8_t> new190 = GroupFamilyImage(190, "2.00", 1, kBlocks);
  const std::vector<uint8_t> new217 = GroupFamilyImage(217, "2.10", 2, kBlocks + 5);
  GroupRig rig({{1, new190}, {1, new217}},
               {OldModule(4, 3), Module(20, 217, GroupFamilyImage(217, "1.00", 4, kBlocks + 5), 1),
                OldModule(33, 5)});
  ExpanderServices x = rig.Discovered();
  GroupUpdate(x);
  ASSERT_FALSE(rig.state.AbortFlag);
  EXPECT_TRUE(rig.device.module(0).Holds(new190));
  EXPECT_TRUE(rig.device.module(2).Holds(new190));
  EXPECT_TRUE(rig.device.module(1).Holds(new217));
  for (uint16_t a : {4, 20, 33}) EXPECT_EQ(rig.StatusAt(a), kModuleWritten) << a;
  // Each group's blocks travel once for all its modules.
  EXPECT_EQ(rig.device.counters().block_writes,
            int(rig.device.module(0).blocks() + rig.device.module(1).blocks()));
  EXPECT_TRUE(rig.Shows("Preparing"));
  EXPECT_TRUE(rig.Shows("Writing to memory"));
  EXPECT_TRUE(rig.Shows("Verifying"));
}

TEST(GroupUpdate, AModuleCompleteRightAfterTheEraseGetsNoBlocks) {
  const std::vector<uint8_t> image = NewImage();
  BusModuleSetup done = Module(8, 190, image, 1);
  done.miss_erase = true;  // keeps the firmware it already holds
  GroupRig rig({{1, image}}, {done});
  // The package's list shows it up to date, so it comes unticked: tick it by hand.
  rig.op.expander_answers.push_back(std::vector<bool>{true});
  ExpanderServices x = rig.Discovered();
  GroupUpdate(x);
  EXPECT_EQ(rig.StatusAt(8), kModuleWritten);
  EXPECT_EQ(rig.device.counters().block_writes, 0);
}

TEST(GroupUpdate, LostBlocksAreSentAgainAndOnlyThose) {
  const std::vector<uint8_t> image = NewImage();
  BusModuleSetup lossy = OldModule(8, 2);
  lossy.lose_blocks = {3, 17};
  GroupRig rig({{1, image}}, {lossy, OldModule(9, 3)});
  ExpanderServices x = rig.Discovered();
  GroupUpdate(x);
  EXPECT_TRUE(rig.device.module(0).Holds(image));
  EXPECT_TRUE(rig.device.module(1).Holds(image));
  EXPECT_EQ(rig.device.module(0).asked_again(), (std::vector<int>{3, 17}));
  EXPECT_EQ(rig.device.counters().block_writes, int(rig.device.module(0).blocks()) + 2);
}

TEST(GroupUpdate, AModuleThatNeverSaysWhatItMissesFailsAndTheOthersGoOn) {
  const std::vector<uint8_t> image = NewImage();
  BusModuleSetup mute = OldModule(8, 2);
  mute.mute_missing_query = true;
  GroupRig rig({{1, image}}, {mute, OldModule(9, 3)});
  ExpanderServices x = rig.Discovered();
  GroupUpdate(x);
  EXPECT_FALSE(rig.state.AbortFlag);
  EXPECT_EQ(rig.StatusAt(8), kModuleFailed);
  EXPECT_EQ(rig.StatusAt(9), kModuleWritten);
  EXPECT_TRUE(rig.device.module(1).Holds(image));
}

TEST(GroupUpdate, AModuleThatNeverKeepsABlockFailsInsteadOfBeingSentToWithoutEnd) {
  const std::vector<uint8_t> image = NewImage();
  BusModuleSetup damaged = OldModule(8, 2);
  damaged.bad_block = 5;
  GroupRig rig({{1, image}}, {damaged, OldModule(9, 3)});
  ExpanderServices x = rig.Discovered();
  GroupUpdate(x);
  EXPECT_FALSE(rig.state.AbortFlag);
  EXPECT_EQ(rig.StatusAt(8), kModuleFailed);
  EXPECT_EQ(rig.StatusAt(9), kModuleWritten);
  EXPECT_TRUE(rig.device.module(1).Holds(image));
  // Block 5 went out again and again, but not without end.
  const uint32_t bound = kBroadcastRoundsPerModule * rig.device.module(0).blocks() +
                         kBroadcastSlackBlocks + rig.device.module(0).blocks();
  EXPECT_LT(uint32_t(rig.device.counters().block_writes), bound);
}

TEST(GroupUpdate, AModuleThatStopsAnsweringFailsItsVerification) {
  const std::vector<uint8_t> image = NewImage();
  GroupRig rig({{1, image}}, {OldModule(8, 2), OldModule(9, 3)});
  ExpanderServices x = rig.Discovered();
  // Module 8 goes quiet once it has every block, before it can be verified.
  rig.on_pump = [&] {
    if (rig.StatusAt(8) == kModuleWritten) {
      rig.device.module(0).set_silent_after(rig.device.module(0).answers());
    }
  };
  GroupUpdate(x);
  EXPECT_EQ(rig.StatusAt(8), kModuleFailed);
  EXPECT_EQ(rig.StatusAt(9), kModuleWritten);
}

TEST(GroupUpdate, AModuleThatMissedTheRestartIsStillVerifiedByWhatItHolds) {
  const std::vector<uint8_t> image = NewImage();
  BusModuleSetup deaf = OldModule(8, 2);
  deaf.miss_restart = true;
  GroupRig rig({{1, image}}, {deaf, OldModule(9, 3)});
  ExpanderServices x = rig.Discovered();
  GroupUpdate(x);
  // Its bootloader still runs, but the firmware it holds is the new one, and says so.
  EXPECT_EQ(rig.device.module(0).restarts(), 0);
  EXPECT_TRUE(rig.device.module(0).Holds(image));
  EXPECT_EQ(rig.StatusAt(8), kModuleWritten);
  EXPECT_EQ(rig.StatusAt(9), kModuleWritten);
}

TEST(GroupUpdate, BlocksBeyond8191AreSent) {
  constexpr uint32_t kMany = 8200;
  const std::vector<uint8_t> image = GroupFamilyImage(190, "2.00", 1, kMany);
  BusModuleSetup big = Module(8, 190, GroupFamilyImage(190, "1.00", 2, kMany), 1);
  big.missing_run = 255;
  GroupRig rig({{1, image}}, {big});
  ExpanderServices x = rig.Discovered();
  GroupUpdate(x);
  EXPECT_TRUE(rig.device.module(0).Holds(image));
  EXPECT_EQ(rig.StatusAt(8), kModuleWritten);
  EXPECT_EQ(rig.device.counters().block_writes, int(rig.device.module(0).blocks()));
  EXPECT_GT(rig.device.module(0).blocks(), 8192u);
}

TEST(GroupUpdate, TheSlowModeWidensTheGapBetweenBlockWrites) {
  uint32_t written_in[2] = {};
  for (bool slow : {false, true}) {
    const std::vector<uint8_t> image = NewImage();
    GroupRig rig({{1, image}}, {OldModule(8, 2)});
    rig.port_options.CBslow = slow;
    ExpanderServices x = rig.Discovered();
    uint32_t first = 0, last = 0;
    int seen = 0;
    rig.on_pump = [&] {
      const int writes = rig.device.counters().block_writes;
      if (writes == 1 && seen == 0) first = rig.clock.NowMs();
      if (writes > seen && writes > 1) last = rig.clock.NowMs();
      seen = writes;
    };
    GroupUpdate(x);
    ASSERT_GT(seen, int(kBlocks) - 1);
    written_in[slow] = (last - first) / uint32_t(seen - 1);
  }
  // The time from one block write to the next.
  EXPECT_NEAR(double(written_in[0]), 250.0, 15.0);
  EXPECT_NEAR(double(written_in[1]), 320.0, 15.0);
}

TEST(GroupUpdate, TheLoneModuleIsNotPreparedAndIsVerifiedByComparison) {
  const std::vector<uint8_t> image = GroupFamilyImage(225, "2.00", 1, kBlocks);
  GroupRig rig({{1, image}}, {Module(127, 225, GroupFamilyImage(225, "1.00", 2, kBlocks), 1)});
  rig.run.Unattended = true;  // "Continue ?" is answered Yes
  ExpanderServices x = rig.Discovered();
  GroupUpdate(x);
  EXPECT_FALSE(rig.state.AbortFlag);
  EXPECT_FALSE(rig.device.module(0).prepared());
  EXPECT_TRUE(rig.device.module(0).Holds(image));
  EXPECT_EQ(rig.StatusAt(127), kModuleWritten);
  EXPECT_FALSE(rig.Shows("Preparing"));
}

TEST(GroupUpdate, StopInTheWriteLoopLeavesWhatWasWritten) {
  const std::vector<uint8_t> image = NewImage();
  GroupRig rig({{1, image}}, {OldModule(8, 2)});
  ExpanderServices x = rig.Discovered();
  rig.on_pump = [&] {
    if (rig.device.counters().block_writes == 5) rig.link.Stop();
  };
  GroupUpdate(x);
  EXPECT_TRUE(rig.state.StopRequested);
  EXPECT_EQ(rig.StatusAt(8), 0u);
  EXPECT_FALSE(rig.device.module(0).complete());
  EXPECT_FALSE(rig.Shows("Restarting"));
}

TEST(GroupBlockCount, FollowsTheImageGeometryOfEachKind) {
  std::vector<uint8_t> kind2(256, 0);
  kind2[0] = 0x00;
  kind2[1] = 0x10;  // 4096 bytes: 32 blocks
  kind2[4] = 3;     // and three more
  EXPECT_EQ(GroupBlockCount(BlockKind::kDeviceLayout, 260, kind2), 35u);
  EXPECT_EQ(GroupBlockCount(BlockKind::kHeaderAtEnd, 24 * 128 + 72, {}), 24u);
  EXPECT_EQ(GroupBlockCount(BlockKind::kHeaderAtEnd, 10, {}), 0u);
  EXPECT_EQ(GroupBlockCount(BlockKind::kSizeClass, 4096, kind2), 0u);
}

}  // namespace
}  // namespace isp::sim::testing
