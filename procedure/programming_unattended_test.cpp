// What an unattended run owes the production line that reads its exit code: no wait without an
// end (a device that never comes up ends the run after the wait limit, with exit code 3 and the
// reason), and no exit code 0 or one left by an earlier run. Whole runs from the Program command
// on, against the simulated device on the virtual clock; the rig presses Stop after ten virtual
// minutes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "procedure/programming.h"
#include "procedure/testing/run_rig.h"

namespace isp {
namespace {

using sim::FamilySetup;
using sim::testing::FirmwareImage;
using sim::testing::Joined;
using sim::testing::RunRig;

constexpr int kProfile = 1;
constexpr uint32_t kLimitMs = 5000;
constexpr char kNoAnswer[] = "no device answered on COM7 within 5 s: is it powered and connected?";
constexpr uint32_t kTenMinutesMs = 600'000;

// A device of `code` whose line stays silent: it never prompts, never answers.
struct SilentRun : RunRig {
  explicit SilentRun(uint16_t code)
      : RunRig(FamilySetup::ForCode(code), {FirmwareImage(code, kProfile, "2.10", 21)},
               FirmwareImage(code, kProfile, "2.02", 22), kProfile) {
    pipe.faults(sim::Direction::kDeviceToTool).SetSilent(true);
  }
  // Runs the Program command; the virtual time it took.
  uint32_t Program() {
    const uint32_t start = clock.NowMs();
    IprogramClick(pctx);
    return clock.NowMs() - start;
  }
};

// Families whose wait for the device is open under IspReentry: a prompt awaited without a
// time-out, or identification asked until the device answers.
struct OpenWaitCase {
  uint16_t code;
  const char* what;
};
const OpenWaitCase kOpenWaits[] = {
    {99, "entry command family, restarted by the fully automatic run: the prompt at 19200"},
    {68, "restart-only service-function family: the prompt at 115200"},
    {101, "restart-only keyed family: the prompt at 9600, already in its bootloader"},
    {227, "bus slot, restarted by the fully automatic run: the prompt, then the banner"},
    {210, "restart-only, power-cycled: identification asked until it answers"},
    {166, "CRC-32 panel restarted by the operator: identification and the unlock challenge"},
};

// The run is started as `isp 7 FULLAUTO` starts it. The CRC-32 panel is not restarted by the
// fully automatic run: it waits for its restart when the "Restart" box asks for it.
void Unattended(SilentRun& f, uint16_t code, uint32_t limit_ms) {
  f.automation.AutoMode = true;
  f.automation.FullAutoMode = true;
  f.automation.WaitLimitMs = limit_ms;
  f.pctx.arguments = {"7", "FULLAUTO"};
  f.port_options.CBrst = code == 166;
}

TEST(UnattendedProgram, OpenWaitEndsAfterTheWaitLimitWithExitCodeThree) {
  for (const OpenWaitCase& c : kOpenWaits) {
    SCOPED_TRACE(std::to_string(c.code) + ": " + c.what);
    SilentRun f(c.code);
    Unattended(f, c.code, kLimitMs);
    const uint32_t took = f.Program();
    EXPECT_EQ(f.proc.ExitCode, kExitNotIdentified) << Joined(f.Lines());
    EXPECT_EQ(f.run.FailureReason, kNoAnswer);
    EXPECT_FALSE(f.state.StopRequested);
    EXPECT_EQ(f.LastMark(), "?");
    EXPECT_TRUE(f.op.end_requested);
    // The limit, and the little that follows it: the rest of a try, the ready banner's 1.4 s.
    EXPECT_GE(took, kLimitMs);
    EXPECT_LE(took, kLimitMs + 3000) << Joined(f.Lines());
  }
}

// A package of two firmwares: the first one's device never comes up and its wait ends at the
// limit; the second one's device is on the line and is updated. The run is a success, and no
// reason of a failure stays with it.
TEST(UnattendedProgram, ReasonOfAFirmwareTriedBeforeDoesNotOutliveTheUpdate) {
  // 53 is restarted by the fully automatic run: its prompt is awaited without a time-out.
  RunRig f(FamilySetup::ForCode(17),
           {FirmwareImage(53, kProfile, "2.10", 21), FirmwareImage(17, kProfile, "2.10", 23)},
           FirmwareImage(17, kProfile, "2.02", 22), kProfile);
  f.automation = {.AutoMode = true, .FullAutoMode = true, .WaitLimitMs = kLimitMs};
  const uint32_t start = f.clock.NowMs();
  IprogramClick(f.pctx);
  EXPECT_EQ(f.proc.ExitCode, kExitUpdated) << Joined(f.Lines());
  EXPECT_EQ(f.set.DeviceTypeCode, 17);
  EXPECT_GE(f.clock.NowMs() - start, kLimitMs) << "the first firmware's wait ran its limit";
  EXPECT_EQ(f.run.FailureReason, "");
}

// At the bench the operator restarts the device when he is ready: the wait stays open until he
// presses Stop, whatever the wait-limit option says. So it does unattended with a limit of 0.
TEST(UnattendedProgram, WaitStaysOpenAtTheBenchAndWithoutALimit) {
  for (const bool unattended : {false, true}) {
    SCOPED_TRACE(unattended ? "unattended, limit 0" : "attended, limit option 5 s");
    for (const OpenWaitCase& c : kOpenWaits) {
      SCOPED_TRACE(std::to_string(c.code) + ": " + c.what);
      SilentRun f(c.code);
      if (unattended) {
        Unattended(f, c.code, 0);
      } else {
        f.automation.WaitLimitMs = kLimitMs;
        f.port_options.CBrst = true;  // the operator restarts the device
      }
      const uint32_t took = f.Program();
      EXPECT_TRUE(f.state.StopRequested) << "only the rig's Stop ended it: " << Joined(f.Lines());
      EXPECT_GE(took, kTenMinutesMs - 1000);
      EXPECT_EQ(f.run.WaitLimitMs, 0u);
      EXPECT_EQ(f.run.FailureReason, "");
      EXPECT_EQ(f.proc.ExitCode, kExitNotIdentified);
    }
  }
}

// Runs that end before their entry, without a code of their own. Unattended they end with 3 and
// say why; at the bench the code stays as it was.
TEST(UnattendedProgram, EndBeforeEntryGivesExitCodeThreeAndTheReason) {
  struct Case {
    const char* name;
    std::vector<uint16_t> package;  // the first is the device's type
    void (*arrange)(RunRig&);
    const char* reason;
  };
  const Case cases[] = {
      {"a USB device where USB devices cannot be reached", {131}, [](RunRig&) {},
       "USB devices cannot be reached: no HID access"},
      {"no port on the command line: the port dialog is cancelled",
       {17},
       [](RunRig& f) { f.port.SelectedPort.clear(); },
       "no port was chosen: the port dialog was cancelled or could not be answered"},
      {"the choice among two firmwares is cancelled",
       {244, 245},
       [](RunRig& f) { f.port_options.CBman = true; },
       "no firmware was chosen: the choice among the package's firmwares was cancelled or could "
       "not be answered"},
      {"the card address is cancelled",
       {14},
       [](RunRig& f) { f.op.address_answers.push_back({.confirmed = false}); },
       "no card address was chosen: the address dialog was cancelled"},
  };
  for (const Case& c : cases) {
    for (const bool unattended : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (unattended ? ", unattended" : ", attended"));
      const uint16_t code = c.package.front();
      std::vector<std::vector<uint8_t>> images;
      for (uint16_t type : c.package) images.push_back(FirmwareImage(type, kProfile, "2.10", 21));
      RunRig f(FamilySetup::ForCode(code), images, FirmwareImage(code, kProfile, "2.02", 22),
               kProfile);
      f.automation.AutoMode = unattended;
      c.arrange(f);
      IprogramClick(f.pctx);
      EXPECT_EQ(f.proc.ExitCode, unattended ? kExitNotIdentified : 0) << Joined(f.Lines());
      EXPECT_EQ(f.run.FailureReason, c.reason);
      EXPECT_TRUE(f.Sent().empty()) << "nothing reached the device";
      EXPECT_EQ(f.LastMark(), "?");
    }
  }
}

// An unattended run that ends before its entry does not report what the run before it achieved.
TEST(UnattendedProgram, CodeOfAnEarlierRunIsNotTakenForItsOwn) {
  RunRig f(FamilySetup::ForCode(17), {FirmwareImage(17, kProfile, "2.10", 21)},
           FirmwareImage(17, kProfile, "2.02", 22), kProfile);
  f.automation.AutoMode = true;
  IprogramClick(f.pctx);
  ASSERT_EQ(f.proc.ExitCode, kExitUpdated) << Joined(f.Lines());
  EXPECT_EQ(f.run.FailureReason, "");

  f.automation.AutoMode = true;
  f.port.SelectedPort.clear();  // the next run has no port
  IprogramClick(f.pctx);
  EXPECT_EQ(f.proc.ExitCode, kExitNotIdentified);
  EXPECT_EQ(f.run.FailureReason,
            "no port was chosen: the port dialog was cancelled or could not be answered");
}

}  // namespace
}  // namespace isp
