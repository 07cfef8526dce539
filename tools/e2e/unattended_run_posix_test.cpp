// The real program updates a simulated device unattended, as a production line runs it: a package
// that isp-pack builds from its images, isp-sim playing the device on a pseudo-terminal linked as
// COM7 in a fresh device folder, and the packaged isp started as "isp 7 FULLAUTO" with
// ISP_DEVICE_DIR naming that folder. Each case checks the exit code, the status lines that isp
// prints, and that the device saw nothing it did not expect. The three programs come from the
// folder named by ISP_TOOLS_DIR; without it the tests are skipped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/e2e/testing/e2e_rig.h"

namespace isp {
namespace {

using e2e::IspRun;
using e2e::ReadText;
using UnattendedRun = e2e::RunRig;

// ---- Runs that end early ----

TEST_F(UnattendedRun, TheProgramWithoutFirmwareEndsAtOnceWithoutTouchingThePort) {
  ASSERT_TRUE(StartDevice(17, ""));
  const IspRun run = RunIsp(Tool("isp"), "isp");
  EXPECT_EQ(run.exit_code, 1) << run.out;
  EXPECT_EQ(run.Mark("Starting ISP mode"), "(no such line)") << run.out;
  EXPECT_NE(StopDevice().find("bytes to device 0, to tool 0,"), std::string::npos);
}

TEST_F(UnattendedRun, APortThatIsNotThereGivesExitCode2) {
  const std::string program = Package(Image(17, "1.10", 11));
  const IspRun run = RunIsp(program, "isp");  // nothing is linked as COM7
  EXPECT_EQ(run.exit_code, 2) << run.out;
  EXPECT_EQ(run.Mark("Starting ISP mode"), "(no such line)") << run.out;
  EXPECT_EQ(run.LastMark(), "?") << run.out;
}

TEST_F(UnattendedRun, ADeviceThatFailsGivesItsExitCodeAndNoSuccess) {
  struct Case {
    const char* name;
    std::vector<std::string> device_options;
    int exit_code;
    const char* entry_mark;  // on "Starting ISP mode"
    int erase_attempts;
  };
  const Case cases[] = {
      {"never answers", {"--silent-after", "0"}, 3, "?", 0},
      {"its blank check always fails", {"--blank-fails"}, 4, "ok", 3},
  };
  const std::string old_image = Image(17, "1.02", 12);
  const std::string program = Package(Image(17, "1.10", 11));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(StartDevice(17, old_image, c.device_options));
    const IspRun run = RunIsp(program, "isp");
    EXPECT_EQ(run.exit_code, c.exit_code) << run.out;
    EXPECT_EQ(run.Mark("Starting ISP mode"), c.entry_mark) << run.out;
    EXPECT_EQ(run.Count("Erasing"), c.erase_attempts) << run.out;
    EXPECT_EQ(run.Mark("Programming"), "(no such line)") << run.out;
    EXPECT_EQ(run.Mark("firmware successfully updated"), "(no such line)") << run.out;
    EXPECT_EQ(run.LastMark(), "?") << run.out;
    const std::string report = StopDevice();
    EXPECT_EQ(report.find("unexpected"), std::string::npos) << report;
  }
}

// A bus module on a COM port reports its own type: the package's firmware of that type is found
// among the blocks and written, and the next run finds it the same.
TEST_F(UnattendedRun, ABusModuleIsServedWithThePackagesFirmwareOfItsType) {
  const std::string program =
      Package(std::vector<std::string>{Image(193, "7.10", 11), Image(196, "7.10", 13)});
  ASSERT_TRUE(StartDevice(196, Image(196, "7.02", 14), {"--restarted"}));
  const IspRun first = RunIsp(program, "first");
  EXPECT_EQ(first.exit_code, 6) << first.out;
  EXPECT_EQ(first.Mark("Versions conflict !!!"), "(no such line)") << first.out;
  const IspRun second = RunIsp(program, "second");
  EXPECT_EQ(second.exit_code, 5) << second.out;
  const std::string report = StopDevice();
  EXPECT_EQ(report.find("unexpected"), std::string::npos) << report;
}

// ---- The service steps after an update ----

// A keypad is given its serial number on the command line; a communicator of the defaults group
// restores its default settings when the automation word asks for it.
TEST_F(UnattendedRun, ServiceStepsAfterTheUpdate) {
  struct Case {
    const char* name;
    uint16_t code;
    std::vector<std::string> device_options;
    std::vector<std::string> words;
    std::vector<std::pair<std::string, std::string>> lines;  // status lines and their marks
  };
  const Case cases[] = {
      {"serial-number keypad",
       151,
       {"--restarted"},
       {"FULLAUTO", "SetSN=4321"},
       {{"Reading serial number", "ok"}, {"Writing serial number", "ok"}}},
      {"defaults restored", 12, {}, {"FULLAUTODEFAULT"}, {{"Restoring default settings", "ok"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string program = Package(Image(c.code, "1.10", 31));
    ASSERT_TRUE(StartDevice(c.code, Image(c.code, "1.02", 32), c.device_options));
    const IspRun run = RunIsp(program, "isp", c.words);
    EXPECT_EQ(run.exit_code, 6) << run.out;
    for (const auto& [label, mark] : c.lines) EXPECT_EQ(run.Mark(label), mark) << run.out;
    EXPECT_EQ(run.Mark("firmware successfully updated"), "") << run.out;
    if (c.code == 151) {
      EXPECT_NE(run.out.find("SN = 4321"), std::string::npos) << run.out;
    }
    const std::string report = StopDevice();
    EXPECT_EQ(report.find("unexpected"), std::string::npos) << report;
  }
}

// ---- Families ----

struct FamilyCase {
  const char* name;
  uint16_t code;
  // The file's version is above the lowest version the family may receive.
  const char* file_version;
  const char* device_version;
  // Status lines of the update and their marks.
  std::vector<std::pair<std::string, std::string>> lines;
  // Notes the device's traffic log must hold.
  std::vector<std::string> traffic;
  std::vector<std::string> device_options{};  // given to isp-sim
  int profile = 1;                            // the memory profile of both images
};

void PrintTo(const FamilyCase& c, std::ostream* os) { *os << c.name; }

class UnattendedFamilyRun : public UnattendedRun, public testing::WithParamInterface<FamilyCase> {};

// The first run updates the device (exit code 6); the device restarts into its new firmware, and
// a second run enters it again and finds the package's firmware in it, page by page (exit code 5).
TEST_P(UnattendedFamilyRun, UpdatesTheDeviceAndThenFindsItTheSame) {
  const FamilyCase& c = GetParam();
  const std::string program = Package(Image(c.code, c.file_version, 21, c.profile));
  ASSERT_TRUE(
      StartDevice(c.code, Image(c.code, c.device_version, 22, c.profile), c.device_options));

  const IspRun first = RunIsp(program, "first");
  EXPECT_EQ(first.exit_code, 6) << first.out;
  EXPECT_EQ(first.Mark("Firmware version in hardware").substr(0, 4), c.device_version) << first.out;
  EXPECT_EQ(first.Mark("Comparing"), "new") << first.out;
  // A bootloader with two ISP modules erases and blank-checks each of them.
  const bool two = !c.device_options.empty() && c.device_options[0] == "--two-modules";
  const std::vector<std::string> phases =
      two ? std::vector<std::string>{"Erasing 1/2", "Erasing 2/2", "Blank checking 1/2",
                                     "Blank checking 2/2", "Programming", "Verifying",
                                     "Restarting"}
          : std::vector<std::string>{"Erasing", "Blank checking", "Programming", "Verifying",
                                     "Restarting"};
  for (const std::string& phase : phases) {
    EXPECT_EQ(first.Mark(phase), "ok") << phase << "\n" << first.out;
  }
  for (const auto& [label, mark] : c.lines) EXPECT_EQ(first.Mark(label), mark) << first.out;
  EXPECT_EQ(first.Mark("firmware successfully updated"), "") << first.out;

  const IspRun second = RunIsp(program, "second");
  EXPECT_EQ(second.exit_code, 5) << second.out;
  EXPECT_EQ(second.Mark("Firmware version in hardware").substr(0, 4), c.file_version) << second.out;
  EXPECT_EQ(second.Mark("Comparing"), "the same") << second.out;
  EXPECT_EQ(second.Mark("Erasing"), "(no such line)") << second.out;
  EXPECT_EQ(second.Mark("firmware successfully updated"), "(no such line)") << second.out;

  const std::string report = StopDevice();
  EXPECT_EQ(report.find("unexpected"), std::string::npos) << report;
  const std::string traffic = ReadText(TrafficLogPath());
  for (const std::string& note : c.traffic) {
    EXPECT_NE(traffic.find(note), std::string::npos) << note;
  }
}

const FamilyCase kFamilies[] = {
    {"fixed_phrase", 17, "1.10", "1.02", {{"Starting ISP mode", "ok"}}, {"(open 57600 N)"}},
    {"keyed", 149, "1.10", "1.02", {{"Starting ISP mode", "ok"}}, {}},
    {"keyed_then_slower_line",
     51,
     "1.10",
     "1.02",
     {{"Starting ISP mode", "ok"}},
     {"(open 57600 N)", "(open 19200 N)"}},
    {"cycling", 12, "1.10", "1.02", {{"Starting ISP mode", "ok"}}, {"(open 19200 N)"}},
    // The entry table's rows have even parity (the pseudo-terminal shows none); the lowest
    // version this device may receive is 1.12.
    {"table_even_parity_raised",
     52,
     "1.20",
     "1.12",
     {{"Starting ISP mode", "ok"}, {"Setting up RS 38400 bps", "ok"}},
     {"(open 4800 N)", "(open 38400 N)"}},
    // Without RS-485: the direct form, keyed at 6400 bps (a rate without a termios constant),
    // then raised; the lowest version it may receive is 2.15.
    {"bus_or_direct_without_rs485",
     199,
     "2.20",
     "2.15",
     {{"Starting ISP mode", "ok"}, {"Setting up RS 19200 bps", "ok"}},
     {"(open 6400 N)", "(open 19200 N)"}},
    // The unattended run takes the card address dialog's preselected "auto": every slot is
    // called until the module in slot 5 answers.
    {"bus_slot_card_address",
     14,
     "1.10",
     "1.02",
     {{"Choose card address", "auto (unattended)"}, {"#5", "ok #5"}},
     {"(open 4800 N)", "(open 57600 N)"}},
    // The unlock challenge restarts the panel as a new port: the link goes away and comes back.
    // Its bootloader has two ISP modules: both are identified, erased and blank-checked.
    {"crc32_panel_unlock_two_modules",
     166,
     "1.10",
     "1.02",
     {{"ISP module version 2/2", "1.23"}},
     {"(the port goes away)", "(the port is back as "},
     {"--two-modules"}},
    // A memory of profile 13 in two modules: the first module takes pages 0 to 1984, the second
    // the pages from 1985 on from its own page 0; the comparison of the second run asks both.
    // The image is large: the line passes bytes at once.
    {"profile_13_two_modules",
     166,
     "1.10",
     "1.02",
     {{"ISP module version 2/2", "1.23"}},
     {},
     {"--two-modules", "--no-uart-timing"},
     13},
};

INSTANTIATE_TEST_SUITE_P(Families, UnattendedFamilyRun, testing::ValuesIn(kFamilies),
                         [](const testing::TestParamInfo<FamilyCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace isp
