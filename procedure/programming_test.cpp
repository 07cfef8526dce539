// Whole programming runs in-process, from the Program command to the exit code, against the
// simulated device of the firmware's type on the virtual clock.
#include "procedure/programming.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "procedure/testing/run_rig.h"

namespace isp {
namespace {

using Bytes = std::vector<uint8_t>;
using sim::FamilySetup;
using sim::testing::FirmwareImage;
using sim::testing::RunRig;

constexpr int kProfile = 1;  // 193 pages: a quick memory

struct Fixture : RunRig {
  Fixture(uint16_t code, const std::string& file_version, const std::string& device_version,
          bool same_bytes = false)
      : RunRig(FamilySetup::ForCode(code), {FirmwareImage(code, kProfile, file_version, 21)},
               same_bytes ? FirmwareImage(code, kProfile, file_version, 21)
                          : FirmwareImage(code, kProfile, device_version, 22),
               kProfile),
        image(FirmwareImage(code, kProfile, file_version, 21)) {
    automation.AutoMode = true;
    automation.FullAutoMode = true;
  }
  // The pages the profile writes (193 of 128 bytes) hold the image.
  bool FlashHoldsImage() {
    const Bytes& flash = device.bootloader().flash();
    const size_t written = 193 * 128;
    return flash.size() >= written &&
           std::equal(image.begin(), image.begin() + written, flash.begin());
  }
  Bytes image;
};

TEST(Programowanie, UpdatesADeviceAndFindsItTheSameNextTime) {
  Fixture f(17, "1.10", "1.02");
  IprogramClick(f.pctx);
  EXPECT_EQ(f.proc.ExitCode, 6) << sim::testing::Joined(f.Lines());
  EXPECT_TRUE(f.FlashHoldsImage());
  for (const char* line : {"Starting ISP mode", "ISP module version", "Firmware version in hardware",
                           "Firmware version in file", "Comparing", "Erasing", "Blank checking",
                           "Programming", "Verifying", "Restarting",
                           "firmware successfully updated"}) {
    EXPECT_TRUE(f.Shows(line)) << line << ": " << sim::testing::Joined(f.Lines());
  }
  EXPECT_TRUE(f.device.mismatches().empty()) << sim::testing::Joined(f.device.mismatches());
  EXPECT_TRUE(f.op.end_requested);

  // The device is back in its application with the new firmware: the next run enters it again
  // and finds the same version.
  f.op.end_requested = false;
  f.automation.AutoMode = true;
  IprogramClick(f.pctx);
  EXPECT_EQ(f.proc.ExitCode, 5) << sim::testing::Joined(f.Lines());
  EXPECT_TRUE(f.Shows("the same"));
  EXPECT_EQ(f.proc.HardwareVersion.text().substr(0, 4), "1.10");  // it reports what it now runs
  EXPECT_FALSE(f.Shows("Erasing"));
  EXPECT_FALSE(f.Shows("firmware successfully updated"));
}

TEST(Programowanie, ExitCodesOfRunsThatEndEarly) {
  struct Case {
    const char* name;
    void (*spoil)(Fixture&);
    int exit_code;
  };
  const Case cases[] = {
      {"the port is not there", [](Fixture& f) { f.port.SelectedPort = "COM9"; }, 2},
      {"the device never answers", [](Fixture& f) { f.pipe.faults(sim::Direction::kDeviceToTool)
                                                        .SetSilent(true); }, 3},
      {"its blank check always fails",
       [](Fixture& f) { f.device.bootloader().set_blank_verdict('-'); }, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(17, "1.10", "1.02");
    c.spoil(f);
    IprogramClick(f.pctx);
    EXPECT_EQ(f.proc.ExitCode, c.exit_code) << sim::testing::Joined(f.Lines());
    EXPECT_EQ(f.LastMark(), "?");
    EXPECT_FALSE(f.Shows("firmware successfully updated"));
  }
}

// Every mark a run writes, with the line it ends and its attribute.
struct MarkLog : StatusListener {
  struct Mark {
    std::string line, mark;
    int attribute;
  };
  void OnLine(std::string_view text, bool) override { line = text; }
  void OnMark(std::string_view mark, uint8_t attribute) override {
    marks.push_back({line, std::string(mark), attribute});
  }
  // The attribute of `mark` on the last line that starts with `line`; -1 when there is none.
  int AttributeOf(std::string_view line_start, std::string_view mark) const {
    for (auto it = marks.rbegin(); it != marks.rend(); ++it) {
      if (it->line.starts_with(line_start) && it->mark == mark) return it->attribute;
    }
    return -1;
  }
  std::string Joined() const {
    std::string out;
    for (const Mark& m : marks) out += m.line + " [" + m.mark + "] " + std::to_string(m.attribute) + "\n";
    return out;
  }
  std::string line;
  std::vector<Mark> marks;
};

// The status display's convention: a normal result is drawn plain (0), "ERROR" bold red (9);
// only the success line has a colour of its own (10).
TEST(Programowanie, MarksOfWholeRunsFollowTheDisplaysConvention) {
  struct Expected {
    const char* line;
    const char* mark;
    int attribute;
  };
  struct Case {
    const char* name;
    bool same_bytes;
    void (*spoil)(Fixture&);
    std::vector<Expected> marks;
  };
  const Case cases[] = {
      {"an update",
       false,
       [](Fixture&) {},
       {{"Comparing", "new", 0},
        {"Erasing", "ok", 0},
        {"Verifying", "ok", 0},
        {"", "firmware successfully updated", 10}}},
      {"the same firmware", true, [](Fixture&) {}, {{"Comparing", "the same", 0}, {"", "?", -1}}},
      {"a failed blank check",
       false,
       [](Fixture& f) { f.device.bootloader().set_blank_verdict('-'); },
       {{"Comparing", "new", 0}, {"", "?", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(17, "1.10", "1.02", c.same_bytes);
    c.spoil(f);
    MarkLog log;
    f.status.add_listener(&log);
    IprogramClick(f.pctx);
    f.status.remove_listener(&log);
    for (const Expected& m : c.marks) {
      EXPECT_EQ(log.AttributeOf(m.line, m.mark), m.attribute)
          << m.line << " [" << m.mark << "]\n" << log.Joined();
    }
  }
}

// The module served over USB or a COM port: its extra "&USB" entry is the USB link, not a port of
// that name; a COM port chosen instead serves it on the serial line.
TEST(Programowanie, UsbOrSerialModuleTakesItsUsbEntryAsUsb) {
  for (const char* chosen : {"&USB", "COM7"}) {
    SCOPED_TRACE(chosen);
    Fixture f(159, "1.10", "1.02");
    f.port.SelectedPort.clear();
    f.op.port_answers = {std::string(chosen)};
    IprogramClick(f.pctx);
    const bool usb = std::string(chosen) == "&USB";
    EXPECT_EQ(f.proc.SerialChosen, usb ? 0 : 2);
    EXPECT_EQ(f.Shows("USB devices cannot be updated by this program"), usb)
        << sim::testing::Joined(f.Lines());
    EXPECT_NE(f.proc.ExitCode, 2) << "no port named \"&USB\" was opened";
  }
}

TEST(Programowanie, StopDuringTheWriteEndsWithoutSuccess) {
  Fixture f(17, "1.10", "1.02");
  f.on_pump = [&f, base = f.on_pump] {
    base();
    if (f.device.bootloader().pages_written() >= 20) f.link.Stop();
  };
  IprogramClick(f.pctx);
  EXPECT_EQ(f.proc.ExitCode, 4) << sim::testing::Joined(f.Lines());
  EXPECT_TRUE(f.state.StopRequested);
  EXPECT_FALSE(f.Shows("firmware successfully updated"));
  EXPECT_FALSE(f.FlashHoldsImage());
}

// A package of three firmwares whose first two fit no device on the line: the Program command
// tries them in turn and the third device is programmed; with none fitting, the run ends with
// exit code 3 and the final mark "?".
TEST(IprogramClick, TriesTheFirmwaresOfThePackageInTurn) {
  for (const bool third_answers : {true, false}) {
    SCOPED_TRACE(third_answers ? "the third answers" : "none answers");
    const uint16_t device_code = third_answers ? 12 : 1;
    RunRig f(FamilySetup::ForCode(device_code),
             {FirmwareImage(17, kProfile, "1.10", 21), FirmwareImage(57, kProfile, "1.10", 22),
              FirmwareImage(12, kProfile, "1.10", 23)},
             FirmwareImage(device_code, kProfile, "1.02", 24), kProfile);
    f.automation.AutoMode = true;
    IprogramClick(f.pctx);
    EXPECT_EQ(f.proc.ExitCode, third_answers ? 6 : 3) << sim::testing::Joined(f.Lines());
    EXPECT_EQ(f.set.DeviceTypeCode, 12);  // the last firmware tried
    int entries = 0;
    for (const std::string& line : f.Lines()) entries += line == "Starting ISP mode";
    EXPECT_EQ(entries, 3);
    EXPECT_EQ(f.Shows("firmware successfully updated"), third_answers);
    if (!third_answers) {
      EXPECT_EQ(f.LastMark(), "?");
    }
  }
}

// A two-part device found the same goes on with its companion firmware: the first of 100, 308
// and 39 that the package holds, once per run, and only for the devices that have one.
TEST(Programowanie, CompanionFirmwareOfADeviceFoundTheSame) {
  struct Case {
    const char* name;
    std::vector<uint16_t> package;  // the first is the device's own firmware
    uint16_t companion;             // 0: none is loaded
  };
  const Case cases[] = {
      {"100 before 308 and 39", {41, 39, 308, 100}, 100},
      {"308 before 39", {105, 39, 308}, 308},
      {"39 alone", {307, 39}, 39},
      {"none in the package", {261, 17}, 0},
      {"a device without companion", {100, 39}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> images;
    for (uint16_t type : c.package) images.push_back(FirmwareImage(type, kProfile, "1.10", type));
    RunRig f(FamilySetup::ForCode(17), images, FirmwareImage(17, kProfile, "1.10", 1), kProfile);
    f.loader.OpenFile("", 0, c.package[0]);
    f.state.DeviceTypeCode = f.set.DeviceTypeCode;
    ASSERT_EQ(f.set.DeviceTypeCode, c.package[0]);
    EXPECT_EQ(LoadCompanionFirmware(f.pctx), c.companion != 0);
    EXPECT_EQ(f.proc.CompanionPass, c.companion != 0);
    if (c.companion == 0) continue;
    EXPECT_EQ(f.set.DeviceTypeCode, c.companion);
    EXPECT_EQ(f.state.DeviceTypeCode, c.companion);
    EXPECT_FALSE(f.proc.LoadFirmware) << "the companion is not loaded again at the choice";
    EXPECT_FALSE(LoadCompanionFirmware(f.pctx)) << "one companion pass per run";
  }
}

}  // namespace
}  // namespace isp
