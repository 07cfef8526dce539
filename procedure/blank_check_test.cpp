// The blank check's wait against the simulated bootloader: the position its marks reach, the
// verdicts, and the waits of the slow devices.
#include "procedure/blank_check.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "procedure/testing/memory_rig.h"

namespace isp {
namespace {

using sim::BootloaderSetup;
using sim::testing::Bytes;
using sim::testing::DeviceSetup;
using sim::testing::ImageOfProfile;
using sim::testing::kDevice;
using sim::testing::MemoryRig;

// Each case sets how many progress marks the simulated bootloader sends and the verdict that
// follows, then checks the result and the position the marks reach. Profile 5 moves 35 per mark,
// so two marks give 70, four give 140 and one gives 35. Profile 16 moves 2, so three marks give 6.
TEST(BlankCheck, MovesByTheProfileStepAndEndsOnTheVerdict) {
  struct Case {
    const char* name;
    int profile;
    int modules;
    int relay;
    int dots;
    std::optional<int> verdict;  // none: by the memory, which is erased
    BlankCheckResult result;
    uint32_t position;
  };
  constexpr int kNone = BootloaderSetup::kNoVerdict;
  // Under profile 13 the step depends on the module count and the relay: two marks reach 256 on
  // relay 0 of two modules, 4 on relay 1, and 128 with one module. Profile 12 reaches 128 with a
  // single mark on relay 1.
  const Case cases[] = {
      {"'.', '.', '+' under profile 5", 5, 1, 0, 2, std::nullopt, BlankCheckResult::kBlank, 70},
      {"'-' after the marks", 5, 1, 0, 4, '-', BlankCheckResult::kFailed, 140},
      {"no answer at all", 5, 1, 0, 0, kNone, BlankCheckResult::kFailed, 0},
      {"marks, then silence", 16, 1, 0, 3, kNone, BlankCheckResult::kFailed, 6},
      {"another answer at once passes", 5, 1, 0, 0, 'x', BlankCheckResult::kBlank, 0},
      {"another answer after a mark does not", 5, 1, 0, 1, 'x', BlankCheckResult::kFailed, 35},
      {"profile 13, first of two modules", 13, 2, 0, 2, std::nullopt, BlankCheckResult::kBlank,
       256},
      {"profile 13, second of two modules", 13, 2, 1, 2, std::nullopt, BlankCheckResult::kBlank, 4},
      {"profile 13, one module", 13, 1, 0, 2, std::nullopt, BlankCheckResult::kBlank, 128},
      {"profile 12 with two modules", 12, 2, 1, 1, std::nullopt, BlankCheckResult::kBlank, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The memory holds 0xFF bytes, as many as the image has; the cases without a verdict rely on
    // it counting as erased.
    const Bytes image = ImageOfProfile(c.profile, 71);
    BootloaderSetup setup =
        DeviceSetup(kDevice, c.profile, true, Bytes(image.size(), 0xFF), c.modules);
    setup.blank_dots = c.dots;
    setup.blank_verdict = c.verdict;
    MemoryRig rig(std::move(setup));
    rig.PutImage(image, kDevice);
    rig.proc.ModuleCount = c.modules;
    const BlankCheckOutcome outcome = CheckModuleBlank(rig.pctx, rig.Job(true), c.relay);
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.position, c.position);
    // Exactly one blank check is sent, and it goes to the relay's module.
    EXPECT_EQ(rig.device.blank_checks(c.relay), 1);
    // Whatever the verdict, no timer is left running to abort what comes next.
    EXPECT_FALSE(rig.state.AbortFlag);
    // Two hundred idle steps give any leftover timer time to expire and raise AbortFlag.
    for (int i = 0; i < 200; ++i) rig.link.LinkIdle();
    EXPECT_FALSE(rig.state.AbortFlag);
  }
}

TEST(BlankCheck, WaitsLongerForTheSlowDevices) {
  EXPECT_EQ(BlankCheckWaitMs(166), 20000u);
  EXPECT_EQ(BlankCheckWaitMs(168), 20000u);
  EXPECT_EQ(BlankCheckWaitMs(208), 13000u);
  EXPECT_EQ(BlankCheckWaitMs(235), 13000u);
  EXPECT_EQ(BlankCheckWaitMs(300), 13000u);
  EXPECT_EQ(BlankCheckWaitMs(kDevice), 3200u);
  // A device that marks its progress every 12 s passes only where the wait allows it.
  for (uint16_t type : {uint16_t(208), kDevice}) {
    SCOPED_TRACE(type);
    const Bytes image = ImageOfProfile(5, 72);
    BootloaderSetup setup = DeviceSetup(type, 5, true, Bytes(image.size(), 0xFF));
    setup.blank_dot_ms = 12000;
    MemoryRig rig(std::move(setup));
    rig.PutImage(image, type);
    EXPECT_EQ(CheckModuleBlank(rig.pctx, rig.Job(true), 0).result,
              type == 208 ? BlankCheckResult::kBlank : BlankCheckResult::kFailed);
  }
}

}  // namespace
}  // namespace isp
