// Whole unattended runs, from the Program command to the exit code, against the simulated device
// of every entry style and of every way a self-programming device shows the end of its own
// programming; then the service steps after the update (serial number, default settings), the
// keypad region, a device that never finishes, and a second run that finds the same firmware.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "procedure/follow_up.h"
#include "procedure/programming.h"
#include "procedure/testing/run_rig.h"

namespace isp {
namespace {

using Bytes = std::vector<uint8_t>;
using sim::FamilySetup;
using sim::testing::FirmwareImage;
using sim::testing::Joined;
using sim::testing::RunRig;

constexpr int kProfile = 1;         // a quick memory
constexpr int kPagesWritten = 193;  // the pages of its programming table
// Above the lowest version of every device that has one.
constexpr char kFileVersion[] = "7.10";
constexpr char kDeviceVersion[] = "7.02";
constexpr char kSuccess[] = "firmware successfully updated";
constexpr char kFollowUpLine[] = "Waiting for end of programming";

// The expectations are written out here, device by device, not taken from the system's own code
// sets: a wrong row there makes a run here fail.

// The devices of these tests that come into their bootloader by a restart: those that only ever
// restart into it, and those that a fully automatic run restarts.
constexpr uint16_t kRestartedDevices[] = {28,  34,  53,  81,  95,  101, 102, 103, 109, 116, 117,
                                          118, 135, 151, 176, 179, 196, 208, 210, 217, 227, 240};
bool Restarted(uint16_t code) { return std::ranges::count(kRestartedDevices, code) > 0; }

// The keypads whose bootloader keeps the memory below page 24: it is never written.
constexpr uint16_t kBootloaderBelowPage24[] = {28, 38, 176, 230};

// Whether a device programs itself from the written image after its restart, and who waits for
// the end of it: the run, on its "Waiting for end of programming" line, or the entry that follows.
enum class Programs : uint8_t { kNone, kWaitedFor, kEntryWaits };

struct FamilyRun : RunRig {
  explicit FamilyRun(FamilySetup setup)
      : RunRig(setup, {FirmwareImage(setup.code, kProfile, kFileVersion, 21)},
               FirmwareImage(setup.code, kProfile, kDeviceVersion, 22), kProfile),
        image(FirmwareImage(setup.code, kProfile, kFileVersion, 21)) {
    automation.AutoMode = true;
    automation.FullAutoMode = true;
    pctx.arguments = {"7", "FULLAUTO"};
  }
  explicit FamilyRun(uint16_t code) : FamilyRun(FamilySetup::ForCode(code, Restarted(code))) {}

  // The pages the tool writes hold the image (the keypads' memory below page 24 is their
  // bootloader's and is never written).
  bool FlashHoldsImage() {
    const Bytes& flash = device.bootloader().flash();
    const size_t first =
        std::ranges::count(kBootloaderBelowPage24, device.setup().code) > 0 ? 24 * kPageSize : 0;
    const size_t end = size_t(kPagesWritten) * kPageSize;
    return flash.size() >= end &&
           std::equal(image.begin() + first, image.begin() + end, flash.begin() + first);
  }
  std::string Report() { return Joined(Lines()) + " | device: " + Joined(device.mismatches()); }

  Bytes image;
};

TEST(FamilyRuns, EveryEntryStyleAndFollowUpEndsUpdated) {
  struct Case {
    uint16_t code;
    const char* what;
    Programs programs;
  };
  const Case cases[] = {
      {146, "sealed handshake, keyed entry; 'rdy', then re-entered", Programs::kWaitedFor},
      {157, "entry block, keyed; 'rdy', then re-entered", Programs::kWaitedFor},
      {26, "phrase with a split delay, keyed; 'rdy', then re-entered", Programs::kWaitedFor},
      {232, "phrase, keyed, the port checked; 'rdy', then re-entered", Programs::kWaitedFor},
      {178, "long entry block, keyed; 'rdy', then re-entered", Programs::kWaitedFor},
      {161, "short entry block, keyed at 38400", Programs::kNone},
      {90, "entry block at 4800, reopened, raised to 115200", Programs::kNone},
      {136, "entry block at 4800, reopened; 'run', then entered as at first", Programs::kWaitedFor},
      {199, "direct form of the bus-or-direct module, keyed, raised", Programs::kNone},
      {28, "keyed after a restart, serial number; 'rdy' at 4800, then the keyed entry",
       Programs::kWaitedFor},
      {81, "keyed at 4800 after a restart", Programs::kNone},
      {109, "plain entry block after a restart", Programs::kNone},
      {101, "keyed at 9600 after a restart", Programs::kNone},
      {51, "keyed at 57600, bootloader at 19200", Programs::kNone},
      {149, "keyed at 115200, raised", Programs::kNone},
      {176, "keyed after a restart, serial number; 'rdy' at 4800, then the keyed entry",
       Programs::kWaitedFor},
      {12, "cycling phrase with an entry word", Programs::kNone},
      {29, "cycling phrase with a parameter; '?' at 19200, then the checks after entry",
       Programs::kWaitedFor},
      {17, "fixed phrase", Programs::kNone},
      {21, "entry table at 4800, raised to 6400", Programs::kNone},
      {65, "entry table at 19200", Programs::kNone},
      {35, "entry table at 115200", Programs::kNone},
      {102, "entry table after a restart; 'run', then done", Programs::kWaitedFor},
      {103, "entry table, restarted by the fully automatic run", Programs::kNone},
      {14, "bus slot, card address", Programs::kNone},
      {16, "bus slot, bootloader at 28800", Programs::kNone},
      {227, "bus slot after a restart; '?' at 115200, then the checks after entry",
       Programs::kWaitedFor},
      {166, "identification and the CRC-32 unlock challenge", Programs::kNone},
      {179, "radio module's restart text", Programs::kNone},
      {208, "identification after a power cycle; the entry waits for its programming",
       Programs::kEntryWaits},
      {210, "identification after a power cycle", Programs::kNone},
      {117, "no entry sequence", Programs::kNone},
      {53, "service function, restarted by the fully automatic run", Programs::kNone},
      {119, "service function; 'run', then its bootloader prompts again", Programs::kWaitedFor},
      {118, "service function after a restart, serial number", Programs::kNone},
      {2, "service functions at 38400", Programs::kNone},
      {4, "service function at 9600", Programs::kNone},
      {6, "phrase with random bytes at 4800", Programs::kNone},
      {19, "phrase with a split delay at 4800, keypad region", Programs::kNone},
      {1, "phrase at 4800", Programs::kNone},
      {66, "phrase at 38400", Programs::kNone},
      {67, "double FF and entry block at 1200", Programs::kNone},
      {91, "double FF and entry block at 9600, keyed", Programs::kNone},
      {94, "\"RK\" frames: pre-block, double FF, keyed", Programs::kNone},
      {76, "FF train at 9600", Programs::kNone},
      {239, "FF train; 'run', then entered as at first", Programs::kWaitedFor},
      {50, "entry block then FF bytes", Programs::kNone},
      {95, "\"RK\" restart block, restarted by the fully automatic run", Programs::kNone},
      {24, "hex-text frames", Programs::kNone},
      {86, "hex-text frames", Programs::kNone},
      {3, "phrase at 19200, reopened", Programs::kNone},
      {18, "phrase at 57600, reopened", Programs::kNone},
      {63, "phrase at 115200", Programs::kNone},
      {116, "announcing entry block after a restart; the port goes away and comes back",
       Programs::kWaitedFor},
      {7, "entry request at 4800", Programs::kNone},
      {10, "entry request at 9600, reopened at 19200", Programs::kNone},
      {11, "modem commands, then the phrase", Programs::kNone},
      {34, "entry command, restarted by the fully automatic run; 'rdy' at 19200",
       Programs::kWaitedFor},
      {135, "split block at 19200, restarted by the fully automatic run; '?'",
       Programs::kWaitedFor},
      {240, "entry block at 57600, restarted by the fully automatic run; '?' at 57600",
       Programs::kWaitedFor},
      {43, "restart block; the port comes back as a new USB-serial port", Programs::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + ": " + c.what);
    FamilyRun f(c.code);
    IprogramClick(f.pctx);
    EXPECT_EQ(f.proc.ExitCode & 0xFF, kExitUpdated) << f.Report();
    EXPECT_TRUE(f.FlashHoldsImage());
    EXPECT_EQ(f.MarkOf(""), kSuccess) << f.Report();
    EXPECT_TRUE(f.device.mismatches().empty()) << f.Report();
    if (c.programs != Programs::kNone) {
      // It programmed itself once, and the run saw it finish.
      EXPECT_EQ(f.device.programmings(), 1);
      EXPECT_EQ(f.device.programmings_finished(), 1);
      if (c.programs == Programs::kWaitedFor) {
        EXPECT_EQ(f.MarkOf(kFollowUpLine), "ok") << f.Report();
      }
      if (f.device.setup().programming.port_vanishes) {
        EXPECT_GT(f.pipe.hang_ups(), 0u) << "its port went away meanwhile";
      }
    } else {
      EXPECT_EQ(f.device.programmings(), 0);
    }
  }
}

// The 'S' frames carry the firmware's header, the page checks and the blank check's marks behind
// their data header and '+' as a body of its own: a bus module of that kind shows the version it
// holds, is compared, and is erased, blank-checked and written; after its restart it programs
// itself and is asked again until it answers, and found the same it is updated. A second run
// finds the same firmware the same.
TEST(FamilyRuns, BusModuleOfTheSKindIsComparedAndWritten) {
  constexpr uint16_t kSModule = 217;
  {
    FamilyRun f(kSModule);
    IprogramClick(f.pctx);
    EXPECT_EQ(f.MarkOf("Firmware version in hardware"), std::string(kFileVersion) + " 2026-03-01")
        << "read again after it programmed itself: " << f.Report();
    EXPECT_EQ(f.MarkOf("Erasing"), "ok");
    EXPECT_EQ(f.MarkOf("Blank checking"), "ok");
    EXPECT_EQ(f.MarkOf("Writing to memory"), "ok");
    EXPECT_EQ(f.MarkOf("Comparing"), "the same");
    EXPECT_TRUE(f.FlashHoldsImage());
    EXPECT_EQ(f.device.programmings_finished(), 1);
    EXPECT_EQ(f.proc.ExitCode & 0xFF, kExitUpdated) << f.Report();
    EXPECT_EQ(f.MarkOf(""), kSuccess) << f.Report();
  }
  {
    RunRig f(FamilySetup::ForCode(kSModule),
             {FirmwareImage(kSModule, kProfile, kFileVersion, 21)},
             FirmwareImage(kSModule, kProfile, kFileVersion, 21), kProfile);
    f.automation.AutoMode = true;
    IprogramClick(f.pctx);
    EXPECT_EQ(f.proc.ExitCode & 0xFF, kExitSameVersion) << Joined(f.Lines());
  }
}

TEST(FamilyRuns, SerialNumberGivenOnTheCommandLineIsWrittenAndReadBack) {
  for (uint16_t code : {uint16_t{28}, uint16_t{151}}) {
    SCOPED_TRACE(code);
    FamilyRun f(code);
    f.pctx.arguments.push_back("SetSN=654321");
    IprogramClick(f.pctx);
    EXPECT_EQ(f.proc.ExitCode & 0xFF, kExitUpdated) << f.Report();
    ASSERT_NE(f.device.keypad(), nullptr);
    EXPECT_EQ(f.device.keypad()->writes_taken(), 1);
    EXPECT_EQ(f.device.keypad()->number(), 654321u);
    EXPECT_EQ(f.MarkOf("Writing serial number"), "ok");
    EXPECT_EQ(f.MarkOf("Reading serial number"), "SN = 654321") << f.Report();
    EXPECT_EQ(f.MarkOf(""), kSuccess) << "shown after the serial number";
  }
}

TEST(FamilyRuns, KeypadWithAValidNumberKeepsIt) {
  FamilyRun f(151);
  IprogramClick(f.pctx);
  EXPECT_EQ(f.proc.ExitCode & 0xFF, kExitUpdated) << f.Report();
  EXPECT_EQ(f.device.keypad()->writes_taken(), 0);
  EXPECT_EQ(f.MarkOf("Reading serial number"), "SN = 123456");
  EXPECT_EQ(f.MarkOf("Writing serial number"), "-");
}

TEST(FamilyRuns, DefaultSettingsAreRestoredAfterTheUpdate) {
  // 12 is entered by its phrase; 29 programs itself and comes back with its prompt.
  for (uint16_t code : {uint16_t{12}, uint16_t{29}}) {
    SCOPED_TRACE(code);
    FamilyRun f(code);
    f.automation.AutoDefaults = true;
    IprogramClick(f.pctx);
    EXPECT_EQ(f.proc.ExitCode & 0xFF, kExitUpdated) << f.Report();
    EXPECT_EQ(f.MarkOf("Restoring default settings"), "ok") << f.Report();
    ASSERT_NE(f.device.handshake(), nullptr);
    EXPECT_EQ(f.device.handshake()->second_requests(), 1);
    EXPECT_FALSE(f.automation.AutoDefaults);
    EXPECT_TRUE(f.device.mismatches().empty()) << f.Report();
  }
}

TEST(FamilyRuns, DefaultsOfADeviceThatDoesNotAnswerTheHandshakeFail) {
  FamilySetup setup = FamilySetup::ForCode(12);
  setup.handshake_baud = 1200;  // its application never answers where the tool asks
  FamilyRun f(setup);
  f.automation.AutoDefaults = true;
  IprogramClick(f.pctx);
  EXPECT_EQ(f.MarkOf("Restoring default settings"), "ERROR") << f.Report();
  EXPECT_EQ(f.device.handshake()->second_requests(), 0);
}

TEST(FamilyRuns, KeypadRegionIsChangedAsTheCommandLineAsks) {
  const Bytes kBlue = {0xFE, 0xFF, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00};
  FamilyRun f(19);
  f.pctx.arguments.push_back("REG=B=");
  IprogramClick(f.pctx);
  EXPECT_EQ(f.proc.ExitCode, 'B' * 256 + kExitUpdated) << f.Report();
  EXPECT_EQ(f.device.region(), kBlue);
  EXPECT_TRUE(f.device.mismatches().empty()) << f.Report();

  // The next run finds the region as it was left.
  f.pctx.arguments = {"7", "FULLAUTO"};
  f.automation.AutoMode = true;
  IprogramClick(f.pctx);
  EXPECT_EQ(f.proc.ExitCode, 'B' * 256 + kExitSameVersion) << f.Report();
}

TEST(FamilyRuns, SelfProgrammingDeviceThatNeverFinishesEndsAtItsTimeLimit) {
  FamilySetup setup = FamilySetup::ForCode(157);
  setup.programming_ends = false;
  FamilyRun f(setup);
  uint32_t restarted_at = 0;
  f.on_pump = [&f, &restarted_at, base = f.on_pump] {
    base();
    if (restarted_at == 0 && f.device.programmings() == 1) restarted_at = f.clock.NowMs();
  };
  IprogramClick(f.pctx);
  EXPECT_EQ(f.proc.ExitCode, kExitNotUpdated) << f.Report();
  // The waiting line keeps its last percentage; the run's "?" follows on a line of its own.
  EXPECT_EQ(f.MarkOf(kFollowUpLine), "99%") << f.Report();
  EXPECT_EQ(f.MarkOf(""), "?");
  EXPECT_FALSE(f.Shows(kSuccess));
  ASSERT_NE(restarted_at, 0u);
  // The wait ran its whole limit (after the pause that follows the restart), not longer.
  const uint32_t waited = f.clock.NowMs() - restarted_at;
  EXPECT_GE(waited, FollowUpTimeLimit(157) - 200);
  EXPECT_LE(waited, FollowUpTimeLimit(157) + 5000);
  EXPECT_FALSE(f.state.StopRequested);
}

TEST(FamilyRuns, SecondRunOfASelfProgrammingDeviceFindsTheSameFirmware) {
  // 119 and 136 are left in their bootloader after the follow-up pass, without a restart.
  for (uint16_t code : {157, 29, 28, 119, 136}) {
    SCOPED_TRACE(code);
    FamilyRun f(code);
    IprogramClick(f.pctx);
    ASSERT_EQ(f.proc.ExitCode & 0xFF, kExitUpdated) << f.Report();

    f.automation.AutoMode = true;
    IprogramClick(f.pctx);
    EXPECT_EQ(f.proc.ExitCode & 0xFF, kExitSameVersion) << f.Report();
    EXPECT_EQ(f.MarkOf("Comparing"), "the same");
    EXPECT_EQ(f.MarkOf("Writing to memory"), "-");
    EXPECT_EQ(f.MarkOf(kFollowUpLine), "-");
    EXPECT_FALSE(f.Shows(kSuccess));
    EXPECT_EQ(f.device.programmings(), 1) << "nothing written, nothing to program";
    EXPECT_TRUE(f.FlashHoldsImage());
    EXPECT_TRUE(f.device.mismatches().empty()) << f.Report();
  }
}

// A bus module on a COM port is served with the package's firmware of the type it reports, found
// by loading the blocks in turn; a package without one ends the run without writing.
TEST(FamilyRuns, ABusModuleTakesThePackagesFirmwareOfItsOwnType) {
  struct Case {
    const char* name;
    std::vector<uint16_t> package;  // the types of the package's blocks, in order
    int exit_code;
  };
  const Case cases[] = {
      {"its type second", {193, 196}, kExitUpdated},
      {"its type first", {196, 193}, kExitUpdated},
      {"not in the package", {193, 194}, kExitNotIdentified},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> images;
    for (uint16_t type : c.package) images.push_back(FirmwareImage(type, kProfile, kFileVersion, 21));
    const Bytes own = FirmwareImage(196, kProfile, kFileVersion, 21);
    RunRig f(FamilySetup::ForCode(196, Restarted(196)), images,
             FirmwareImage(196, kProfile, kDeviceVersion, 22), kProfile);
    f.automation.AutoMode = true;
    f.automation.FullAutoMode = true;
    f.pctx.arguments = {"7", "FULLAUTO"};
    IprogramClick(f.pctx);
    EXPECT_EQ(f.proc.ExitCode & 0xFF, c.exit_code) << Joined(f.Lines());
    EXPECT_FALSE(f.Shows("Versions conflict !!!")) << Joined(f.Lines());
    const Bytes& flash = f.device.bootloader().flash();
    const size_t end = size_t(kPagesWritten) * kPageSize;
    const bool holds = flash.size() >= end && std::equal(own.begin(), own.begin() + end, flash.begin());
    EXPECT_EQ(holds, c.exit_code == kExitUpdated);
    if (c.exit_code != kExitUpdated) {
      EXPECT_FALSE(f.Shows("Erasing"));
      EXPECT_EQ(f.run.FailureReason, "the package holds no firmware for the module's type 196");
    }
  }
}

}  // namespace
}  // namespace isp
