// Whole programming runs in-process, from the Program command to the exit code, against the
// simulated device of the firmware's type on the virtual clock.
#include "procedure/programming.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/device_catalogue.h"
#include "procedure/testing/run_rig.h"

namespace isp {
namespace {

using Bytes = std::vector<uint8_t>;
using sim::FamilySetup;
using sim::testing::FirmwareImage;
using sim::testing::Joined;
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
    EXPECT_EQ(f.options.LinkChoice, usb ? 0 : 2);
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

// The session start before the erase loses all its confirmations: the attempt goes on (the
// device took the session all the same), and the run ends updated instead of ending silently.
TEST(Programowanie, ASessionStartWithoutItsConfirmationDoesNotEndTheAttempt) {
  Fixture f(17, "1.10", "1.02");
  // The device's answers fall silent as the decision is shown, before the attempt's session
  // start, and come back as the erase begins.
  struct Silencer : StatusListener {
    sim::FaultInjector& answers;
    bool silenced = false, spoken_again = false;
    explicit Silencer(sim::FaultInjector& a) : answers(a) {}
    void OnLine(std::string_view text, bool new_line) override {
      if (silenced && !spoken_again && new_line && text.rfind("Erasing", 0) == 0) {
        spoken_again = true;
        answers.SetSilent(false);
      }
    }
    void OnMark(std::string_view mark, uint8_t) override {
      if (!silenced && mark.find("new") != std::string_view::npos) {
        silenced = true;
        answers.SetSilent(true);
      }
    }
  } silencer(f.pipe.faults(sim::Direction::kDeviceToTool));
  f.status.add_listener(&silencer);
  IprogramClick(f.pctx);
  f.status.remove_listener(&silencer);
  EXPECT_TRUE(silencer.spoken_again) << sim::testing::Joined(f.Lines());
  EXPECT_EQ(f.proc.ExitCode, 6) << sim::testing::Joined(f.Lines());
  EXPECT_TRUE(f.FlashHoldsImage());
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


// The line of the firmware choice that names `code`, by the display name of its type.
int LineNaming(const DeviceChoiceRequest& request, uint16_t code) {
  const std::string name(CatalogueLookup(code).display_name);
  for (size_t i = 0; i < request.items.size(); ++i) {
    if (request.items[i].text.find(name) != std::string::npos) return int(i);
  }
  return -1;
}

// The flash unlock that fixing the three-byte options needs is sent once per run, and every run
// sends it again: the device locked its flash when it restarted after the run before.
TEST(Programowanie, EveryRunUnlocksTheFlashForTheOptionRegisters) {
  for (const int profile : {3, 11}) {
    SCOPED_TRACE("profile " + std::to_string(profile));
    FamilySetup setup = FamilySetup::ForCode(17);
    setup.bootloader.options = sim::OptionModel::Kind::kThreeByte;
    RunRig f(setup, {FirmwareImage(17, profile, "1.10", 21)},
             FirmwareImage(17, profile, "1.02", 22), profile);
    const uint8_t third = profile == 11 ? 0xFC : 0xF8;
    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      // The device left the factory with a wrong first option byte, each time.
      f.device.bootloader().set_third_byte_default(third);
      f.device.bootloader().set_options({0x00, 0xF8, third});
      f.automation.AutoMode = true;
      IprogramClick(f.pctx);
      EXPECT_EQ(f.proc.ExitCode, 6) << Joined(f.Lines());
      EXPECT_FALSE(f.Shows("Error - try again ?")) << Joined(f.Lines());
    }
  }
}

// The firmware the operator chooses is the one loaded, in any order of the package's blocks,
// whether its type has a slot or not, and whether or not the set has a default firmware.
TEST(FirmwareChoice, LoadsTheFirmwareOfTheChosenLine) {
  struct Case {
    const char* name;
    std::vector<uint16_t> package;
    uint16_t chosen;
  };
  const Case cases[] = {
      {"expander firmwares in falling order", {200, 199}, 199},
      {"the other of two expander firmwares", {200, 199}, 200},
      {"two firmwares of which the set loads 190 by default", {189, 190}, 189},
      {"types without a slot", {17, 12, 57}, 12},
      {"a type without a slot beside the default firmware", {190, 17}, 17},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> images;
    for (uint16_t type : c.package) images.push_back(FirmwareImage(type, kProfile, "1.10", type));
    RunRig f(FamilySetup::ForCode(17), images, FirmwareImage(17, kProfile, "1.02", 1), kProfile);
    f.automation.AutoMode = true;  // bounded waits; the scripted operator still answers
    f.port_options.CBman = true;
    f.pipe.faults(sim::Direction::kDeviceToTool).SetSilent(true);  // the run ends at its entry
    // The first confirmation has nothing selected: the dialog comes again.
    f.op.device_answers = {{.confirmed = true, .selected = -1}, {.confirmed = true}};
    // The second answer selects the line of the chosen firmware.
    const size_t chosen_block =
        size_t(std::find(c.package.begin(), c.package.end(), c.chosen) - c.package.begin()) + 1;
    f.op.device_answers[1].selected = int(chosen_block - 1);  // listed in block order
    IprogramClick(f.pctx);

    ASSERT_EQ(f.op.device_requests.size(), 2u) << Joined(f.op.events);
    const DeviceChoiceRequest& request = f.op.device_requests[0];
    EXPECT_EQ(request.caption, "Choose firmware");
    EXPECT_EQ(request.info, "File contains several firmwares. Please choose firmware to use.");
    ASSERT_EQ(request.items.size(), c.package.size());
    for (size_t i = 0; i < request.items.size(); ++i) {
      EXPECT_EQ(request.items[i].text, f.set.SetListing[i]);
      EXPECT_EQ(request.items[i].value, i + 1) << "a line carries its block number";
    }
    EXPECT_EQ(LineNaming(request, c.chosen), int(chosen_block - 1));
    EXPECT_EQ(f.proc.ChosenBlock, chosen_block);
    EXPECT_EQ(f.set.DeviceTypeCode, c.chosen) << Joined(f.Lines());
    EXPECT_EQ(f.op.EventsStartingWith("hide info").size(), 1u);
  }
}

// The choice among the firmwares of a package that is not a fixed set: offered with the manual
// choice box or when the device comes back by a restart, once for the program's life.
TEST(FirmwareChoice, OfferedForTwoFirmwaresThatAreNoFixedSet) {
  struct Case {
    const char* name;
    std::vector<uint16_t> package;
    bool manual, restart;
    bool offered;
  };
  const Case cases[] = {
      {"two types without a slot, manual choice", {17, 52}, true, false, true},
      {"two types without a slot, restart entry", {17, 52}, false, true, true},
      {"neither box", {17, 52}, false, false, false},
      {"one firmware", {17}, true, false, false},
      {"a fixed set (wireless controllers)", {157, 158, 256, 257}, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> images;
    for (uint16_t type : c.package) images.push_back(FirmwareImage(type, kProfile, "1.10", type));
    RunRig f(FamilySetup::ForCode(17), images, FirmwareImage(17, kProfile, "1.02", 1), kProfile);
    f.automation.AutoMode = true;
    f.port_options.CBman = c.manual;
    f.port_options.CBrst = c.restart;
    f.pipe.faults(sim::Direction::kDeviceToTool).SetSilent(true);
    IprogramClick(f.pctx);  // no answer queued: the choice is cancelled
    EXPECT_EQ(f.op.EventsStartingWith("choose: Choose firmware").size(), c.offered ? 1u : 0u)
        << Joined(f.op.events);
    EXPECT_EQ(f.Sent().empty(), c.offered) << "a cancelled choice ends the run before the device";
  }
}

// A package of two firmwares on a device of the second: the chosen firmware is written and the
// choice holds for the next run; a firmware chosen for another device is not replaced by the
// next one of the package.
TEST(FirmwareChoice, TheChosenFirmwareIsTheOneWritten) {
  for (const bool second_first : {false, true}) {
    SCOPED_TRACE(second_first ? "blocks 17, 12" : "blocks 12, 17");
    const std::vector<uint16_t> package =
        second_first ? std::vector<uint16_t>{17, 12} : std::vector<uint16_t>{12, 17};
    const int block_of_17 = second_first ? 1 : 2;
    for (const uint16_t chosen : {uint16_t(17), uint16_t(12)}) {
      SCOPED_TRACE("chosen " + std::to_string(chosen));
      std::vector<Bytes> images;
      for (uint16_t type : package) images.push_back(FirmwareImage(type, kProfile, "1.10", type));
      RunRig f(FamilySetup::ForCode(17), images, FirmwareImage(17, kProfile, "1.02", 1), kProfile);
      f.automation.AutoMode = true;
      f.port_options.CBman = true;
      const int line = chosen == 17 ? block_of_17 - 1 : 2 - block_of_17;
      f.op.device_answers = {{.confirmed = true, .selected = line}};
      IprogramClick(f.pctx);
      const Bytes& flash = f.device.bootloader().flash();
      const Bytes image = FirmwareImage(17, kProfile, "1.10", 17);
      const bool written = std::equal(image.begin(), image.begin() + 193 * 128, flash.begin());
      if (chosen == 17) {
        EXPECT_EQ(f.proc.ExitCode, 6) << Joined(f.Lines());
        EXPECT_TRUE(written);
        f.automation.AutoMode = true;
        IprogramClick(f.pctx);
        EXPECT_EQ(f.proc.ExitCode, 5) << Joined(f.Lines());
        EXPECT_EQ(f.op.device_requests.size(), 1u) << "the choice is asked for once";
      } else {
        EXPECT_EQ(f.proc.ExitCode, 3) << Joined(f.Lines());
        EXPECT_FALSE(written) << "the other firmware of the package was not tried instead";
        EXPECT_EQ(f.set.DeviceTypeCode, 12);
      }
    }
  }
}

}  // namespace
}  // namespace isp
