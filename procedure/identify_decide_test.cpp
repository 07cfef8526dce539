// Identification and the decision against the whole simulated bootloader, in-process on the
// virtual clock: what the device holds against what the package brings.
#include "procedure/identify_decide.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/size_classes.h"
#include "link/keep_alive.h"
#include "procedure/testing/procedure_rig.h"
#include "sim/serial_bootloader.h"
#include "tools/isp-pack/testing/images.h"
#include "ui/testing/status_text.h"

namespace isp {
namespace {

using Bytes = std::vector<uint8_t>;
using sim::BootloaderSetup;
using sim::IdentForm;

constexpr uint16_t kPanel = 241;  // stuffed frames, no scrambling, no option registers here
constexpr int kProfile = 1;       // a small memory: 192 pages to compare

Bytes Image(uint16_t type, const std::string& version, uint64_t seed) {
  return pack::testing::FirmwareImage(type, kProfile, version, seed);
}

struct Fixture : sim::testing::ProcedureRig<sim::SerialBootloader> {
  Fixture(uint16_t code, BootloaderSetup setup) : ProcedureRig(code, std::move(setup)) {
    port.RSinit(1, 'N');
    proc.ExitCode = 3;  // as the entry into ISP mode leaves it
  }
  int Asked() const { return int(op.EventsStartingWith("ask: ").size()); }
  bool HasLine(const std::string& text) const { return isp::testing::DisplayShows(status, text); }
};

BootloaderSetup Device(uint16_t type, Bytes flash, std::string version = "1.23") {
  return {.type = type,
          .profile = kProfile,
          .identity = {.form = IdentForm::kY, .version = std::move(version)},
          .flash = std::move(flash)};
}

TEST(IdentifyAndDecide, VersionsDecideWhetherAndWhatToAsk) {
  struct Case {
    const char* name;
    std::string hardware_version, file_version;
    bool same_bytes;
    bool auto_mode;
    std::vector<bool> answers;
    Decision decision;
    int exit_low;
    int asked;
  };
  const Case cases[] = {
      {"same firmware", "1.23", "1.23", true, false, {}, Decision::kSame, 5, 0},
      {"newer file, yes", "1.23", "1.24", false, false, {true}, Decision::kProgram, 4, 1},
      {"newer file, no", "1.23", "1.24", false, false, {false}, Decision::kRestart, 4, 1},
      // An older file is asked about once; its Yes stands for the difference too.
      {"older file, yes", "1.30", "1.24", false, false, {true}, Decision::kProgram, 4, 1},
      {"older file, no", "1.30", "1.24", false, false, {false}, Decision::kRestart, 4, 1},
      {"older file, automatic", "1.30", "1.24", false, true, {}, Decision::kProgram, 4, 0},
      {"newer file, automatic", "1.23", "1.24", false, true, {}, Decision::kProgram, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = Image(kPanel, c.file_version, 7);
    const Bytes hardware = c.same_bytes ? file : Image(kPanel, c.hardware_version, 8);
    Fixture f(kPanel, Device(kPanel, hardware));
    f.PutImage(file, kPanel);
    f.automation.AutoMode = c.auto_mode;
    f.op.yes_no_answers.assign(c.answers.begin(), c.answers.end());
    EXPECT_EQ(IdentifyAndDecide(f.pctx), c.decision);
    EXPECT_EQ(f.pctx.ExitLow(), c.exit_low);
    EXPECT_EQ(f.Asked(), c.asked);
    EXPECT_EQ(f.proc.IspModuleVersion, "123");
    EXPECT_EQ(f.device.refused(), 0);
    EXPECT_EQ(f.device.memory().version_reads(), 1);
  }
}

TEST(IdentifyAndDecide, DeviceWaitingForAnAnswerIsKeptAlive) {
  const Bytes file = Image(kPanel, "1.24", 7);
  Fixture f(kPanel, Device(kPanel, Image(kPanel, "1.30", 8)));
  f.PutImage(file, kPanel);
  f.op.yes_no_answers = {true};
  std::vector<Bytes> while_thinking;
  f.op.while_asking = [&] {  // ten seconds of thought under the window's 100 ms timer
    const size_t frames_before = f.device.frames().size();
    for (int i = 0; i < 100; ++i) {
      f.clock.SleepMs(100);
      KeepAliveTick(f.ctx);
    }
    for (size_t i = frames_before; i < f.device.frames().size(); ++i) {
      while_thinking.push_back(f.device.frames()[i].payload);
    }
  };
  EXPECT_EQ(IdentifyAndDecide(f.pctx), Decision::kProgram);
  EXPECT_EQ(while_thinking, (std::vector<Bytes>{{'Y'}, {'Y'}}));
  EXPECT_EQ(f.state.KeepAliveCounter, 0) << "off once the question is answered";
  const size_t after = f.device.frames().size();
  for (int i = 0; i < 100; ++i) KeepAliveTick(f.ctx);
  EXPECT_EQ(f.device.frames().size(), after);
}

TEST(IdentifyAndDecide, ConflictsAndRulesThatEndTheRun) {
  struct Case {
    const char* name;
    uint16_t code;           // the package's firmware type
    uint16_t device_type;    // what the bootloader reports and its firmware names
    std::string isp_version;
    std::string file_version;
    Decision decision;
    int exit_low;
    std::string line;  // a line the display must show
    bool restarted;    // the restart command went out
  };
  const Case cases[] = {
      {"another device type", kPanel, 242, "1.23", "1.24", Decision::kRestart, 3,
       "Versions conflict !!!", false},
      {"below the lowest version", 49, 49, "1.23", "1.10", Decision::kEnded, 3,
       "Firmware for this device can not be downgraded below version 1.14", true},
      {"at the lowest version", 49, 49, "1.23", "1.14", Decision::kProgram, 4, "", false},
      {"new generation, unknown model", kPanel, 999, "5.10", "1.24", Decision::kEnded, 3,
       "5.10 incorrect", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.code, Device(c.device_type, Image(c.device_type, "1.00", 8), c.isp_version));
    f.PutImage(Image(c.code, c.file_version, 7), c.code);
    f.automation.AutoMode = true;
    EXPECT_EQ(IdentifyAndDecide(f.pctx), c.decision);
    EXPECT_EQ(f.pctx.ExitLow(), c.exit_low);
    if (!c.line.empty()) {
      EXPECT_TRUE(f.HasLine(c.line));
    }
    EXPECT_EQ(f.device.restarted(), c.restarted);
  }
}

TEST(IdentifyAndDecide, SilentDeviceIsNotIdentified) {
  Fixture f(kPanel, Device(kPanel, Image(kPanel, "1.00", 8)));
  f.device.set_silent_frames(sim::BootloaderResponder::kForever);
  f.PutImage(Image(kPanel, "1.24", 7), kPanel);
  EXPECT_EQ(IdentifyAndDecide(f.pctx), Decision::kNextDevice);
  EXPECT_EQ(f.pctx.ExitLow(), 3);
  EXPECT_EQ(f.status.LastText().substr(0, 18), "ISP module version");
}

TEST(IdentifyAndDecide, TwoModuleDeviceIdentifiesItsSecondModuleThroughTheRelay) {
  BootloaderSetup setup = Device(kPanel, Image(kPanel, "1.23", 8));
  setup.identity.form = IdentForm::kL;
  setup.identity.extra = 243;  // two ISP modules
  setup.modules = 2;
  Fixture f(kPanel, std::move(setup));
  f.PutImage(Image(kPanel, "1.24", 7), kPanel);
  f.automation.AutoMode = true;
  EXPECT_EQ(IdentifyAndDecide(f.pctx), Decision::kProgram);
  EXPECT_EQ(f.proc.ModuleCount, 2);
  EXPECT_TRUE(f.HasLine("ISP module version 1/2"));
  EXPECT_TRUE(f.HasLine("ISP module version 2/2"));
  int relayed = 0;
  for (const sim::ToolFrame& frame : f.device.frames()) {
    relayed += frame.payload.size() > 1 && frame.payload[0] == 0xE1;
  }
  EXPECT_GE(relayed, 3);  // three equal answers of the second module
}

TEST(RegionMaskArgument, ShortcutsAndFullForm) {
  EXPECT_EQ(RegionMaskArgument("REG=W="), "0100000000000000");
  EXPECT_EQ(RegionMaskArgument("REG=Y="), "00000000F8FF7F00");
  EXPECT_EQ(RegionMaskArgument("REG=0100000000000000="), RegionMaskArgument("REG=W="));
  EXPECT_EQ(RegionMaskArgument("REG=fefF030000000000="), "FEFF030000000000");
  for (const char* bad : {"REG=X=", "REG=010000000000000=", "REG=01000000000000000",
                          "REG=01000000000000G0=", "reg=W=", "SetSN"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(RegionMaskArgument(bad).has_value());
  }
}

TEST(IspModuleVersionOf, TakesTheVersionDigitsOfTheReply) {
  EXPECT_EQ(IspModuleVersionOf("Y5.02ab"), "502");
  EXPECT_EQ(IspModuleVersionOf("v1.2"), "000");
  EXPECT_EQ(DottedVersion("502"), "5.02");
}

}  // namespace
}  // namespace isp
