// Whole bus runs in-process: the Program command on a simulated RS-485 line, from the discovery
// to the summary and the exit code.
#include "procedure/bus_run.h"

#include <gtest/gtest.h>

#include "procedure/testing/bus_rig.h"

namespace isp::sim::testing {
namespace {

using pack::PackageBlock;

// Built once and shared: the package's firmware, version 6.00, for type 193.
const std::vector<uint8_t>& New193() {
  static const std::vector<uint8_t> image = AddressFamilyImage(193, "6.00", 1);
  return image;
}

// The modules are listed at addresses 12, 3 and 7, so module(0) is 12, module(1) is 3 and
// module(2) is 7. The run must still serve 3 before 12.
TEST(BusRun, ServesTheChosenAddressesInIncreasingOrderAndSumsUp) {
  BusRig rig({{0, New193()}},
             {Module(12, 193, AddressFamilyImage(193, "5.50", 2)),
              Module(3, 193, AddressFamilyImage(193, "5.50", 3)), Module(7, 193, New193())});
  rig.Run();
  EXPECT_TRUE(rig.device.module(0).Holds(New193()));
  EXPECT_TRUE(rig.device.module(1).Holds(New193()));
  // 7 holds the package's firmware: it comes unticked and is left alone.
  EXPECT_EQ(rig.device.module(2).bootloader()->pages_written(), 0);
  EXPECT_EQ(rig.Boxes("error"), std::vector<std::string>{});
  EXPECT_EQ(rig.Boxes("information"),
            (std::vector<std::string>{"0x0003: Bus expander 193 - updated\r\n"
                                      "0x000C: Bus expander 193 - updated\r\n"}));
  EXPECT_EQ(rig.ExitLow(), kExitUpdated);
  // The status of address 3 in the expander table is what the summary turned into its "updated"
  // line.
  EXPECT_EQ(rig.pctx.bus.table[3].status, kModuleWritten);
  // Each module served gets its line; 3 before 12.
  const int at3 = rig.transcript.Find("0x0003: Bus expander 193");
  const int at12 = rig.transcript.Find("0x000C: Bus expander 193");
  ASSERT_GE(at3, 0);
  EXPECT_GT(at12, at3);
  EXPECT_EQ(rig.transcript.Find("0x0007: Bus expander 193"), -1);
}

TEST(BusRun, ModulesAllUpToDateStillEndWithSix) {
  BusRig rig({{0, New193()}}, {Module(3, 193, New193()), Module(4, 193, New193())});
  // The operator ticks both modules even though both already hold the package's firmware.
  rig.op.expander_answers.push_back(std::vector<bool>{true, true});
  rig.Run();
  EXPECT_EQ(rig.Boxes("information"),
            (std::vector<std::string>{"0x0003: Bus expander 193 - the same\r\n"
                                      "0x0004: Bus expander 193 - the same\r\n"}));
  EXPECT_EQ(rig.ExitLow(), kExitUpdated);
}

// The operator unticks the only module. The summary sees no chosen line, so no box appears and the
// exit is kExitNotUpdated.
TEST(BusRun, NoModuleTickedEndsWithFourAndNoSummary) {
  BusRig rig({{0, New193()}}, {Module(3, 193, AddressFamilyImage(193, "5.50", 2))});
  rig.op.expander_answers.push_back(std::vector<bool>{false});
  rig.Run();
  EXPECT_TRUE(rig.Boxes("information").empty());
  EXPECT_TRUE(rig.Boxes("error").empty());
  EXPECT_EQ(rig.ExitLow(), kExitNotUpdated);
  EXPECT_EQ(rig.device.module(0).bootloader()->pages_written(), 0);
}

TEST(BusRun, AFailedModuleIsAnErrorLineAndTheOthersAreStillServed) {
  BusRig rig({{0, New193()}}, {Module(3, 193, AddressFamilyImage(193, "5.50", 2)),
                               Module(5, 193, AddressFamilyImage(193, "5.50", 3))});
  // Module 3 is found and chosen, then says nothing more.
  rig.on_pump = [&] {
    // Once the choice has been asked, module 0 (address 3) falls silent after the answers it has
    // already given. Its pass times out, BusNextDevice clears AbortFlag, and address 5 is served
    // anyway.
    if (!rig.op.expander_requests.empty() && rig.device.module(0).setup().silent_after == 0) {
      rig.device.module(0).set_silent_after(rig.device.module(0).answers());
    }
  };
  rig.Run();
  EXPECT_EQ(rig.Boxes("error"),
            (std::vector<std::string>{"0x0003: Bus expander 193 - error, not updated\r\n"}));
  EXPECT_EQ(rig.Boxes("information"),
            (std::vector<std::string>{"0x0005: Bus expander 193 - updated\r\n"}));
  EXPECT_TRUE(rig.device.module(1).Holds(New193()));
  EXPECT_EQ(rig.ExitLow(), kExitNotUpdated);
}

// Both group modules are written by one group update, and the summary names them as Module 190.
TEST(BusRun, GroupFamiliesAreUpdatedAtOnceAndSummedUp) {
  const std::vector<uint8_t> image = GroupFamilyImage(190, "2.00", 1, 16);
  BusRig rig({{1, image}}, {Module(2, 190, GroupFamilyImage(190, "1.00", 2, 16), 1),
                            Module(6, 190, GroupFamilyImage(190, "1.00", 3, 16), 1)});
  rig.Run();
  EXPECT_TRUE(rig.device.module(0).Holds(image));
  EXPECT_TRUE(rig.device.module(1).Holds(image));
  EXPECT_EQ(rig.Boxes("information"),
            (std::vector<std::string>{"0x0002: Module 190 - updated\r\n"
                                      "0x0006: Module 190 - updated\r\n"}));
  EXPECT_EQ(rig.ExitLow(), kExitUpdated);
}

// Type 225 at address 127 takes the lone-module path, which reports a success line rather than a
// summary.
TEST(BusRun, TheLoneModuleAt127EndsWithTheSuccessLine) {
  const std::vector<uint8_t> image = GroupFamilyImage(225, "2.00", 1, 16);
  BusRig rig({{1, image}}, {Module(127, 225, GroupFamilyImage(225, "1.00", 2, 16), 1)});
  rig.Run();
  EXPECT_TRUE(rig.device.module(0).Holds(image));
  EXPECT_TRUE(rig.Shows("firmware successfully updated"));
  EXPECT_EQ(rig.ExitLow(), kExitUpdated);
}

// Discovery finds the same version, so the run ends at once with kExitSameVersion and nothing is
// written.
TEST(BusRun, TheLoneModuleFoundTheSameEndsWithFive) {
  const std::vector<uint8_t> image = GroupFamilyImage(225, "2.00", 1, 16);
  BusRig rig({{1, image}}, {Module(127, 225, image, 1)});
  rig.Run();
  EXPECT_TRUE(rig.Shows("the same"));
  EXPECT_EQ(rig.ExitLow(), kExitSameVersion);
  EXPECT_EQ(rig.device.counters().block_writes, 0);
}

TEST(BusRun, StopDuringTheRunSkipsTheSummary) {
  BusRig rig({{0, New193()}}, {Module(3, 193, AddressFamilyImage(193, "5.50", 2)),
                               Module(5, 193, AddressFamilyImage(193, "5.50", 3))});
  // Stop is pressed as soon as address 3 has a page written. BusPassMayEnd then refuses to
  // advance, and Summary returns before any box.
  rig.on_pump = [&] {
    if (rig.device.module(0).bootloader()->pages_written() > 0 && !rig.state.StopRequested) {
      rig.link.Stop();
    }
  };
  rig.Run();
  EXPECT_TRUE(rig.Boxes("information").empty());
  EXPECT_TRUE(rig.Boxes("error").empty());
  EXPECT_NE(rig.ExitLow(), kExitUpdated);
  EXPECT_EQ(rig.device.module(1).bootloader()->pages_written(), 0) << "the next is not served";
}

// With the bus link turned off, the device is not served by the bus run, so no choice is requested
// and no mask query is seen.
TEST(BusRun, WithoutAChosenLinkABusModuleIsServedAsOneDevice) {
  BusRig rig({{0, New193()}}, {Module(3, 193, AddressFamilyImage(193, "5.50", 2))});
  rig.automation.BusLink = false;
  rig.Run();
  EXPECT_TRUE(rig.op.expander_requests.empty());
  EXPECT_EQ(rig.device.counters().mask_queries, 0);
}

}  // namespace
}  // namespace isp::sim::testing
