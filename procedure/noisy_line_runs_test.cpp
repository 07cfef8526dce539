// Whole runs, from the Program command to the exit code, on a line that loses or changes a byte
// just where a run used to end for nothing: in the ready request or the banner, in the first
// identification of a scrambled session, and in a burst of noise that spoils a whole round of
// page writes. An unattended run does what a person would have done (asks for the banner again,
// starts a new session, answers "Error - try again ?" Yes) and ends updated; a run with a person
// at the window ends as it did, or asks the person. A device that never confirms again still ends
// an unattended run, after its bounded Yes answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "procedure/programming.h"
#include "procedure/testing/run_rig.h"

namespace isp {
namespace {

using Bytes = std::vector<uint8_t>;
using sim::Direction;
using sim::FamilySetup;
using sim::testing::FirmwareImage;
using sim::testing::Joined;
using sim::testing::RunRig;

constexpr uint16_t kDevice = 17;    // scrambles its link; enters by its phrase at 57600 bps
constexpr int kProfile = 1;         // a quick memory
constexpr int kPagesWritten = 193;  // the pages of its programming table
constexpr char kSuccess[] = "firmware successfully updated";
constexpr char kTryAgain[] = "Error - try again ?";

struct NoisyRun : RunRig {
  explicit NoisyRun(bool unattended)
      : RunRig(FamilySetup::ForCode(kDevice), {FirmwareImage(kDevice, kProfile, "1.10", 41)},
               FirmwareImage(kDevice, kProfile, "1.02", 42), kProfile),
        image(FirmwareImage(kDevice, kProfile, "1.10", 41)) {
    automation.AutoMode = unattended;
    automation.FullAutoMode = unattended;
    if (unattended) pctx.arguments = {"7", "FULLAUTO"};
  }

  // Runs `fault` at every idle step from now on until it says it has done its work: it watches
  // the device and spoils the line at the moment it means.
  void FaultWhen(std::function<bool(NoisyRun&)> fault) {
    on_pump = [this, previous = std::move(on_pump), fault = std::move(fault),
               done = false]() mutable {
      if (previous) previous();
      if (!done) done = fault(*this);
    };
  }
  sim::FaultInjector& ToDevice() { return pipe.faults(Direction::kToolToDevice); }

  bool FlashHoldsImage() {
    const Bytes& flash = device.bootloader().flash();
    const size_t end = size_t(kPagesWritten) * 128;
    return flash.size() >= end && std::equal(image.begin(), image.begin() + end, flash.begin());
  }
  std::string Report() { return Joined(Lines()) + " | device: " + Joined(device.mismatches()); }

  Bytes image;
};

// A burst of noise: the next `bytes` bytes towards the device are lost.
void LoseNext(sim::FaultInjector& line, uint64_t bytes) {
  sim::FaultPlan plan;
  for (uint64_t i = 0; i < bytes; ++i) plan.drop_at.push_back(line.bytes_seen() + i);
  line.SetPlan(std::move(plan));
}

TEST(NoisyLineRuns, OneSpoiledPlaceNoLongerEndsAnUnattendedRun) {
  struct Case {
    const char* name;
    std::function<void(NoisyRun&)> spoil;
    // The line of the unattended run's own step; none where it answers the question instead.
    const char* recovery_line;
    // A whole round of an acknowledged command failed: "Error - try again ?" comes, and a person
    // at the window (who answers every question Yes) updates the device too. Otherwise an
    // attended run ends as it did, not identified.
    bool round_failed;
  };
  const Case cases[] = {
      {"the ready request loses a byte",
       [](NoisyRun& r) {
         // What the tool sends after the device's prompt is its ready request.
         r.FaultWhen([](NoisyRun& r) {
           if (r.pipe.faults(Direction::kDeviceToTool).bytes_seen() == 0) return false;
           r.ToDevice().SetPlan({.drop_at = {r.ToDevice().bytes_seen() + 5}});
           return true;
         });
       },
       "Ready request again (unattended, 1 of 3)", false},
      {"the banner loses a byte",
       [](NoisyRun& r) {
         // The device's first bytes are its prompt '?' and then its banner.
         r.pipe.faults(Direction::kDeviceToTool).SetPlan({.drop_at = {4}});
       },
       "Ready request again (unattended, 1 of 3)", false},
      {"the first identification of the session changes a byte",
       [](NoisyRun& r) {
         r.FaultWhen([](NoisyRun& r) {
           sim::SerialBootloader& boot = r.device.bootloader();
           if (boot.sessions_confirmed() == 0 || boot.identify_requests() > 0) return false;
           // 00 00 00, the length, then the scrambled 'Y'.
           r.ToDevice().SetPlan({.corrupt_at = {{r.ToDevice().bytes_seen() + 4, 0x01}}});
           return true;
         });
       },
       "New session (unattended, 1 of 3)", false},
      {"a burst of noise spoils a whole round of page writes",
       [](NoisyRun& r) {
         r.FaultWhen([](NoisyRun& r) {
           if (r.device.bootloader().pages_written() < 10) return false;
           LoseNext(r.ToDevice(), 1500);
           return true;
         });
       },
       nullptr, true},
  };
  for (const Case& c : cases) {
    for (const bool unattended : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (unattended ? ", unattended" : ", attended"));
      NoisyRun r(unattended);
      // The person answers "Continue ?" and "Error - try again ?" Yes; an unattended run's
      // operator answers every question No, as the unattended answers do.
      if (!unattended) r.op.yes_no_answers = {true, true};
      c.spoil(r);
      IprogramClick(r.pctx);
      EXPECT_FALSE(r.state.StopRequested) << r.Report();
      const bool updated = unattended || c.round_failed;
      EXPECT_EQ(r.proc.ExitCode, updated ? kExitUpdated : kExitNotIdentified) << r.Report();
      EXPECT_EQ(r.Shows(kSuccess), updated) << r.Report();
      EXPECT_EQ(r.FlashHoldsImage(), updated);
      if (c.recovery_line != nullptr) {
        const std::vector<std::string> lines = r.Lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), c.recovery_line), int(unattended))
            << r.Report();
      }
      // The question after the round that failed: the person's, or answered by the unattended
      // run itself.
      const std::vector<std::string> taken = {std::string("taken: ") + kTryAgain +
                                              " -> Yes, 1 of 3"};
      EXPECT_EQ(r.op.EventsStartingWith("taken: "),
                unattended && c.round_failed ? taken : std::vector<std::string>{});
      EXPECT_EQ(r.op.EventsStartingWith(std::string("ask: ") + kTryAgain).size(),
                size_t(!unattended && c.round_failed));
    }
  }
}

// A device that stops hearing the tool in the middle of its programming: the unattended run
// answers "Error - try again ?" Yes three times, then its operator's No ends it, not updated and
// long before the rig's ten-minute Stop.
TEST(NoisyLineRuns, ADeviceThatNeverConfirmsEndsTheRunAfterTheBoundedYesAnswers) {
  NoisyRun r(/*unattended=*/true);
  r.FaultWhen([](NoisyRun& r) {
    if (r.device.bootloader().pages_written() < 10) return false;
    r.ToDevice().SetSilent(true);
    return true;
  });
  IprogramClick(r.pctx);
  EXPECT_FALSE(r.state.StopRequested) << r.Report();
  EXPECT_EQ(r.proc.ExitCode, kExitNotUpdated) << r.Report();
  EXPECT_EQ(r.op.EventsStartingWith("taken: ").size(), 3u);
  // The fourth question is left to the operator, whose unattended answer is No.
  EXPECT_EQ(r.op.EventsStartingWith("ask: "),
            std::vector<std::string>{std::string("ask: ") + kTryAgain});
  EXPECT_TRUE(r.run.RetryDeclined);
  EXPECT_FALSE(r.Shows(kSuccess));
  EXPECT_FALSE(r.FlashHoldsImage());
  EXPECT_EQ(r.LastMark(), "?");
  EXPECT_TRUE(r.op.end_requested);
}

}  // namespace
}  // namespace isp
