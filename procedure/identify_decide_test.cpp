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

// Fixed seeds (7 for the package, 8 for the device) keep images of the same type and version apart
// unless a case shares one buffer.
Bytes Image(uint16_t type, const std::string& version, uint64_t seed) {
  return pack::testing::FirmwareImage(type, kProfile, version, seed);
}

// Each case builds its own rig: a simulated serial bootloader behind the procedure context, so no
// state carries across cases.
struct Fixture : sim::testing::ProcedureRig<sim::SerialBootloader> {
  Fixture(uint16_t code, BootloaderSetup setup) : ProcedureRig(code, std::move(setup)) {
    port.RSinit(1, 'N');
    proc.ExitCode = 3;  // as the entry into ISP mode leaves it
  }
  // Counts the operator questions recorded as "ask: " events. Automatic runs and remembered
  // answers leave this at 0.
  int Asked() const { return int(op.EventsStartingWith("ask: ").size()); }
  bool HasLine(const std::string& text) const { return isp::testing::DisplayShows(status, text); }
};

// By default the bootloader answers the 'Y' identification with version "1.23", which
// IspModuleVersionOf turns into "123".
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
  // Trace of "older file, yes": Ordered("1.30") > Ordered("1.24") sets Downgrade, so the
  // older-file question is asked. The later continue question is skipped because Downgrade is set,
  // which gives asked = 1.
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
    // For "same firmware" the device flash is the very package image, so Compare_uP finds no
    // difference and the result is kSame with exit 5.
    const Bytes hardware = c.same_bytes ? file : Image(kPanel, c.hardware_version, 8);
    Fixture f(kPanel, Device(kPanel, hardware));
    f.PutImage(file, kPanel);
    f.automation.AutoMode = c.auto_mode;
    // Answers are used in order, one per question. An empty list suits cases where no question may
    // be asked.
    f.op.yes_no_answers.assign(c.answers.begin(), c.answers.end());
    EXPECT_EQ(IdentifyAndDecide(f.pctx), c.decision);
    // Exit 4 is set before the continue question, so a No still leaves 4. kSame replaces it with
    // 5.
    EXPECT_EQ(f.pctx.ExitLow(), c.exit_low);
    EXPECT_EQ(f.Asked(), c.asked);
    EXPECT_EQ(f.proc.IspModuleVersion, "123");
    EXPECT_EQ(f.device.refused(), 0);
    // One read of the version record means ReadHardwareVersion succeeded on its first try.
    EXPECT_EQ(f.device.memory().version_reads(), 1);
  }
}

// While the operator thinks about the older-file question, KeepAliveWhileAsking must keep the
// bootloader alive with 'Y' frames. It must stop once AskWithDeviceWaiting returns.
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
  // Only frames sent during the simulated ten seconds are collected. The test expects exactly two
  // keep-alive identifications.
  EXPECT_EQ(while_thinking, (std::vector<Bytes>{{'Y'}, {'Y'}}));
  EXPECT_EQ(f.state.KeepAliveCounter, 0) << "off once the question is answered";
  const size_t after = f.device.frames().size();
  // Ticks after the question has been answered must send nothing more.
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
  // "another device type": 241 against 242 has no FitRow and the codes differ, so it is kConflict.
  // Without OVERWRITE the result is kRestart, and exit stays 3. No restart is sent here because
  // kRestart leaves that to the caller.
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
    // An automatic run answers every Confirmed question with Yes, so only rules and conflicts can
    // stop programming.
    f.automation.AutoMode = true;
    EXPECT_EQ(IdentifyAndDecide(f.pctx), c.decision);
    EXPECT_EQ(f.pctx.ExitLow(), c.exit_low);
    if (!c.line.empty()) {
      EXPECT_TRUE(f.HasLine(c.line));
    }
    // Only the paths that end the run themselves call SendRestart. kRestart decisions leave the
    // device untouched here.
    EXPECT_EQ(f.device.restarted(), c.restarted);
  }
}

// A firmware image whose header is of `format` (5: "d.dd", 6: the long form "d.dd.ddd").
Bytes HeaderImage(uint16_t type, int format, const std::string& version, const std::string& date,
                  uint64_t seed) {
  return pack::testing::ImageOfProfile(
      kProfile, seed,
      pack::HeaderFields{
          .format = format, .type = type, .version = version, .date = date, .name = "Test"});
}

// Which file may go into which hardware: the pairs of types, the two forms of version record
// and OVERWRITE, in an automatic run (no questions).
TEST(IdentifyAndDecide, CompatibilityOfFileAndHardware) {
  struct Record {
    uint16_t type;
    int format;
    std::string version, date;
  };
  struct Case {
    const char* name;
    Record hardware, file;
    bool overwrite;
    Decision decision;
    int exit_low;
  };
  constexpr uint16_t kLongFormOnly = 131;
  // "late pair under OVERWRITE": 76 into 111 is kLateConflict. OVERWRITE skips only the immediate
  // conflict check, and the late check after Compare_uP still returns kRestart with exit 3.
  const Case cases[] = {
      {"another type", {242, 5, "1.00", "2020-01-01"}, {kPanel, 5, "1.24", "2020-01-01"}, false,
       Decision::kRestart, 3},
      {"another type under OVERWRITE", {242, 5, "1.00", "2020-01-01"},
       {kPanel, 5, "1.24", "2020-01-01"}, true, Decision::kProgram, 4},
      {"late pair", {111, 5, "1.00", "2020-01-01"}, {76, 5, "1.24", "2020-01-01"}, false,
       Decision::kRestart, 3},
      {"late pair under OVERWRITE", {111, 5, "1.00", "2020-01-01"},
       {76, 5, "1.24", "2020-01-01"}, true, Decision::kRestart, 3},
      {"late pair the other way under OVERWRITE", {44, 5, "1.00", "2020-01-01"},
       {110, 5, "1.24", "2020-01-01"}, true, Decision::kRestart, 3},
      // Code 131 below 1.09 of 2017-09-18 stays out of hardware of the long form.
      {"131 older on long form", {kLongFormOnly, 6, "1.20.001", "2020-01-01"},
       {kLongFormOnly, 5, "1.08", "2018-01-01"}, false, Decision::kRestart, 3},
      {"131 a day older on long form", {kLongFormOnly, 6, "1.20.001", "2020-01-01"},
       {kLongFormOnly, 5, "1.09", "2017-09-17"}, false, Decision::kRestart, 3},
      {"131 older of the long form on long form", {kLongFormOnly, 6, "1.20.001", "2020-01-01"},
       {kLongFormOnly, 6, "1.08.001", "2018-01-01"}, false, Decision::kRestart, 3},
      {"131 older on long form under OVERWRITE", {kLongFormOnly, 6, "1.20.001", "2020-01-01"},
       {kLongFormOnly, 5, "1.08", "2018-01-01"}, true, Decision::kProgram, 4},
      {"131 of that day on long form", {kLongFormOnly, 6, "1.20.001", "2020-01-01"},
       {kLongFormOnly, 5, "1.09", "2017-09-18"}, false, Decision::kProgram, 4},
      {"131 older on short form", {kLongFormOnly, 5, "1.20", "2020-01-01"},
       {kLongFormOnly, 5, "1.08", "2018-01-01"}, false, Decision::kProgram, 4},
      {"another type older on long form", {kPanel, 6, "1.20.001", "2020-01-01"},
       {kPanel, 5, "1.08", "2018-01-01"}, false, Decision::kProgram, 4},
      // Two records of the long form carry the same marker (their third version part).
      {"long forms, same marker", {kPanel, 6, "1.23.007", "2020-01-01"},
       {kPanel, 6, "1.24.007", "2021-01-01"}, false, Decision::kProgram, 4},
      {"long forms, other marker", {kPanel, 6, "1.23.007", "2020-01-01"},
       {kPanel, 6, "1.24.008", "2021-01-01"}, false, Decision::kRestart, 3},
      {"long form file on short form hardware", {kPanel, 5, "1.23", "2020-01-01"},
       {kPanel, 6, "1.24.008", "2021-01-01"}, false, Decision::kProgram, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The link and the device's frames are those of the panel; the device names its own type.
    Fixture f(kPanel, Device(kPanel, HeaderImage(c.hardware.type, c.hardware.format,
                                                 c.hardware.version, c.hardware.date, 8)));
    // The device reports the case's hardware type while the link stays that of the panel. FitOf
    // and the form rules therefore see the real pair.
    f.device.SetIdentity({.form = IdentForm::kY, .version = "1.23", .type = c.hardware.type});
    f.PutImage(HeaderImage(c.file.type, c.file.format, c.file.version, c.file.date, 7), kPanel);
    // PutImage stored the file as kPanel, so the package type is overwritten with the case's file
    // type.
    f.set.DeviceTypeCode = c.file.type;
    f.set.Overwrite = c.overwrite;
    f.automation.AutoMode = true;
    EXPECT_EQ(IdentifyAndDecide(f.pctx), c.decision);
    EXPECT_EQ(f.pctx.ExitLow(), c.exit_low);
    // In an automatic run every kRestart here comes from a conflict, so the conflict line and
    // kRestart must appear together.
    EXPECT_EQ(f.HasLine("Versions conflict !!!"), c.decision == Decision::kRestart);
  }
}

// The version lines show the version and the date of either form whole.
TEST(IdentifyAndDecide, VersionLinesShowVersionAndDate) {
  struct Case {
    int format;
    std::string version, date, shown;
  };
  const Case cases[] = {
      {5, "1.23", "2012-03-01", "1.23 2012-03-01"},
      {6, "1.23.456", "2023-09-12", "1.23.456 2023-09-12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    Fixture f(kPanel, Device(kPanel, HeaderImage(kPanel, c.format, c.version, c.date, 8)));
    f.PutImage(HeaderImage(kPanel, c.format, c.version, c.date, 7), kPanel);
    f.automation.AutoMode = true;
    IdentifyAndDecide(f.pctx);
    int lines = 0;
    // Status lines are numbered from 1 up to CurrentLine.
    for (int i = 1; i <= f.status.CurrentLine(); ++i) {
      const std::string& text = f.status.line(i).text;
      if (!text.starts_with("Firmware version in ")) continue;
      ++lines;
      // Shown keeps 15 characters of a short-form record and 19 of a long-form one, so the date
      // follows the version in full.
      EXPECT_TRUE(text.ends_with("  " + c.shown)) << text;
    }
    // Exactly two lines are expected, one for the hardware record and one for the file record.
    EXPECT_EQ(lines, 2);
  }
}

// A package of two or more expander firmwares (193 to 207, 199 and 200 among them) asks the
// expander kinds of the questions.
TEST(IdentifyAndDecide, ExpanderPackagesAskTheirOwnKindOfQuestion) {
  // These values mirror QuestionKind, the indexes into AnswerMemory.
  enum { kContinue = 1, kOlder = 2, kExpanderContinue = 3, kExpanderOlder = 4 };
  struct Case {
    const char* name;
    std::vector<uint16_t> package;
    std::string file_version;  // the device holds 1.23
    int kind;
  };
  const Case cases[] = {
      {"199 and 200", {kPanel, 199, 200}, "1.24", kExpanderContinue},
      {"193 and 199", {kPanel, 193, 199}, "1.24", kExpanderContinue},
      {"207 and 200, older", {kPanel, 207, 200}, "1.22", kExpanderOlder},
      {"one expander firmware", {kPanel, 200}, "1.24", kContinue},
      {"one expander firmware, older", {kPanel, 199}, "1.22", kOlder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(kPanel, Device(kPanel, Image(kPanel, "1.23", 8)));
    f.PutImage(Image(kPanel, c.file_version, 7), kPanel);
    // ExpanderFirmwares counts slots whose type is of the expander family. Two or more switch to
    // the expander kinds, and a single one keeps the ordinary kinds.
    for (uint16_t type : c.package) f.set.slots.push_back({.type = type});
    f.op.yes_no_answers = {true};
    EXPECT_EQ(IdentifyAndDecide(f.pctx), Decision::kProgram);
    EXPECT_EQ(f.Asked(), 1);
    for (int kind : {kContinue, kOlder, kExpanderContinue, kExpanderOlder}) {
      // Confirmed records a Yes only under the kind it asked, so exactly one entry of AnswerMemory
      // is set. An older file asks only the older kind, since Downgrade skips the continue
      // question.
      EXPECT_EQ(f.proc.AnswerMemory[size_t(kind)], kind == c.kind) << "kind " << kind;
    }
  }
}

TEST(IdentifyAndDecide, SilentDeviceIsNotIdentified) {
  Fixture f(kPanel, Device(kPanel, Image(kPanel, "1.00", 8)));
  // The device never answers, so every identification attempt fails.
  f.device.set_silent_frames(sim::BootloaderResponder::kForever);
  f.PutImage(Image(kPanel, "1.24", 7), kPanel);
  EXPECT_EQ(IdentifyAndDecide(f.pctx), Decision::kNextDevice);
  EXPECT_EQ(f.pctx.ExitLow(), 3);
  // The last line is still the identification step, with no later step begun.
  EXPECT_EQ(f.status.LastText().substr(0, 18), "ISP module version");
}

TEST(IdentifyAndDecide, TwoModuleDeviceIdentifiesItsSecondModuleThroughTheRelay) {
  BootloaderSetup setup = Device(kPanel, Image(kPanel, "1.23", 8));
  // Extra byte 243 is one of the IsTwoModuleInfo values, so ModuleCount becomes 2 and the second
  // module is identified on relay 1.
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
  // The second identification needs kSecondModuleRepeats (3) equal answers, so at least three
  // frames longer than one byte start with 0xE1.
  EXPECT_GE(relayed, 3);  // three equal answers of the second module
}

TEST(RegionMaskArgument, ShortcutsAndFullForm) {
  EXPECT_EQ(RegionMaskArgument("REG=W="), "0100000000000000");
  EXPECT_EQ(RegionMaskArgument("REG=Y="), "00000000F8FF7F00");
  EXPECT_EQ(RegionMaskArgument("REG=0100000000000000="), RegionMaskArgument("REG=W="));
  EXPECT_EQ(RegionMaskArgument("REG=fefF030000000000="), "FEFF030000000000");
  // Rejected, in order: an unknown shortcut letter, 15 digits, 17 characters without the closing
  // '=', a non-hex 'G', a lowercase prefix, and no prefix at all.
  for (const char* bad : {"REG=X=", "REG=010000000000000=", "REG=01000000000000000",
                          "REG=01000000000000G0=", "reg=W=", "SetSN"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(RegionMaskArgument(bad).has_value());
  }
}

TEST(IspModuleVersionOf, TakesTheVersionDigitsOfTheReply) {
  EXPECT_EQ(IspModuleVersionOf("Y5.02ab"), "502");
  // "Y5.02ab" yields characters 1, 3 and 4, which are '5', '0' and '2'. "v1.2" has fewer than 5
  // characters, so the result is "000".
  EXPECT_EQ(IspModuleVersionOf("v1.2"), "000");
  EXPECT_EQ(DottedVersion("502"), "5.02");
}

}  // namespace
}  // namespace isp
