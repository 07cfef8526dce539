#include "app/program_options.h"

#include <gtest/gtest.h>

#include "procedure/procedure_context.h"

namespace isp {
namespace {

TEST(ProgramOptions, OwnOptionsAreTakenOutAndTheRestKeepsItsOrder) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> positional;
    std::string results;
    std::optional<uint32_t> wait_limit;
    std::string error;
    bool bus = false;
  };
  const Case cases[] = {
      {{"7", "FULLAUTO"}, {"7", "FULLAUTO"}, "", {}, ""},
      {{"--results", "r.jsonl", "7", "AUTO"}, {"7", "AUTO"}, "r.jsonl", {}, ""},
      {{"7", "--results=r.jsonl", "FULLAUTO"}, {"7", "FULLAUTO"}, "r.jsonl", {}, ""},
      {{"--wait-limit", "0", "7"}, {"7"}, "", 0u, ""},
      {{"7", "AUTO", "--wait-limit=45", "SetSN=12"}, {"7", "AUTO", "SetSN=12"}, "", 45u, ""},
      // A single dash is no option of ours: the positional line decides.
      {{"-1"}, {"-1"}, "", {}, ""},
      // After "--" everything is positional.
      {{"--", "--help"}, {"--help"}, "", {}, ""},
      {{"--frobnicate", "7"}, {"7"}, "", {}, "unknown option --frobnicate"},
      {{"7", "--wait-limit"}, {"7"}, "", {}, "--wait-limit needs a value"},
      {{"--wait-limit", "-5"}, {}, "", {}, "--wait-limit takes whole seconds"},
      {{"--wait-limit", "99999999999"}, {}, "", {}, "--wait-limit takes whole seconds"},
      {{"--results="}, {}, "", {}, "--results needs a file name"},
      {{"--help=yes"}, {}, "", {}, "--help takes no value"},
      // --bus marks the port of the positional line, wherever it stands.
      {{"--bus", "7", "FULLAUTO"}, {"7", "FULLAUTO"}, "", {}, "", true},
      {{"7", "FULLAUTO", "--bus"}, {"7", "FULLAUTO"}, "", {}, "", true},
      {{"--bus=1", "7"}, {"7"}, "", {}, "--bus takes no value", true},
      // Without a port there is no bus: not a port number, or no argument 1 at all.
      {{"--bus"}, {}, "", {}, "--bus needs a COM port number", true},
      {{"--bus", "COM7", "AUTO"}, {"COM7", "AUTO"}, "", {}, "--bus needs a COM port", true},
      {{"--bus", "257"}, {"257"}, "", {}, "--bus needs a COM port", true},
      {{"--bus", "OVERWRITE"}, {"OVERWRITE"}, "", {}, "--bus needs a COM port", true},
      // Printing the usage needs no port.
      {{"--bus", "--help"}, {}, "", {}, "", true},
      {{"--", "--bus", "7"}, {"--bus", "7"}, "", {}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ProgramOptions o = ReadProgramOptions(c.args);
    EXPECT_EQ(o.positional, c.positional);
    EXPECT_EQ(o.results_path, c.results);
    EXPECT_EQ(o.wait_limit_s, c.wait_limit);
    EXPECT_EQ(o.bus, c.bus);
    if (c.error.empty()) {
      EXPECT_EQ(o.error, "");
    } else {
      EXPECT_EQ(o.error.rfind(c.error, 0), 0u) << o.error;
    }
  }
}

// What the options set for the run; what they leave out keeps the run's own default.
TEST(ProgramOptions, OptionsReachTheAutomationFlags) {
  struct Case {
    std::vector<std::string> args;
    bool bus_link;
    uint32_t wait_limit_ms;
  };
  const Case cases[] = {
      {{"7", "FULLAUTO"}, false, Automation{}.WaitLimitMs},
      {{"--bus", "7", "FULLAUTO"}, true, Automation{}.WaitLimitMs},
      {{"--wait-limit=45", "--bus", "7"}, true, 45'000},
      {{"--wait-limit", "0", "7"}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ProgramOptions o = ReadProgramOptions(c.args);
    ASSERT_EQ(o.error, "");
    Automation automation;
    ApplyProgramOptions(o, automation);
    EXPECT_EQ(automation.BusLink, c.bus_link);
    EXPECT_EQ(automation.WaitLimitMs, c.wait_limit_ms);
    EXPECT_FALSE(automation.AutoMode);  // the positional line's to set
  }
}

// A command line, the positional line it leaves, or the start of its usage error.
struct LinkOptionCase {
  std::vector<std::string> args;
  std::vector<std::string> positional;
  std::string error;
};

// Each case reads as given; a good one sets the automation flag `flag`.
void ExpectLinkOptions(const std::vector<LinkOptionCase>& cases, bool Automation::*flag) {
  for (const LinkOptionCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ProgramOptions o = ReadProgramOptions(c.args);
    if (c.error.empty()) {
      EXPECT_EQ(o.error, "");
      EXPECT_EQ(o.positional, c.positional);
      Automation automation;
      ApplyProgramOptions(o, automation);
      EXPECT_TRUE(automation.*flag);
    } else {
      EXPECT_EQ(o.error.rfind(c.error, 0), 0u) << o.error;
    }
  }
}

// --file-server N stands for the whole command line: the port and an unattended run that ends
// the program.
TEST(ProgramOptions, TheFileServerTakesItsPortAndNothingElse) {
  ExpectLinkOptions(
      {
          {{"--file-server", "9"}, {"9", "FULLAUTO"}, ""},
          {{"--file-server=256"}, {"256", "FULLAUTO"}, ""},
          {{"--results", "r.jsonl", "--file-server", "1"}, {"1", "FULLAUTO"}, ""},
          {{"--file-server"}, {}, "--file-server needs a value"},
          {{"--file-server", "0"}, {}, "--file-server takes a COM port number"},
          {{"--file-server", "COM9"}, {}, "--file-server takes a COM port number"},
          {{"--file-server", "257"}, {}, "--file-server takes a COM port number"},
          {{"--file-server", "9", "7"}, {"7"}, "--file-server takes no port"},
          {{"--file-server", "9", "--bus"}, {}, "--file-server takes no port"},
      },
      &Automation::FileServer);
}

// --usb needs no port: a run starts as on one, whose number is never opened; a port given stays.
TEST(ProgramOptions, UsbNeedsNoPort) {
  ExpectLinkOptions(
      {
          {{"--usb", "FULLAUTO"}, {"1", "FULLAUTO"}, ""},
          {{"--usb", "7", "AUTO"}, {"7", "AUTO"}, ""},
          {{"--usb"}, {}, ""},  // the window, with USB for the module that can go either way
          {{"--usb", "OVERWRITE"}, {"OVERWRITE"}, ""},
          {{"--usb", "--bus", "7"}, {}, "--usb goes with neither"},
          {{"--usb", "--file-server", "7"}, {}, "--usb goes with neither"},
      },
      &Automation::UsbLink);
}

TEST(ProgramOptions, UsageNamesEveryOption) {
  const std::string usage = UsageText("isp");
  for (const char* option : {"--help", "--version", "--list-ports", "--results", "--wait-limit",
                             "--bus", "--usb", "--file-server"}) {
    EXPECT_NE(usage.find(std::string("  ") + option + " "), std::string::npos) << option;
  }
}

TEST(ProgramOptions, UnknownAutomationWordsAreNamed) {
  EXPECT_EQ(UnknownWordWarning({"7", "fullauto"}), "");
  EXPECT_EQ(UnknownWordWarning({"7"}), "");
  EXPECT_EQ(UnknownWordWarning({"7", "FOO"}), "unknown word \"FOO\" taken as AUTO");
}

TEST(ProgramOptions, ExitMeaningsFollowTheLowByte) {
  EXPECT_EQ(ExitMeaning(6), "updated");
  EXPECT_EQ(ExitMeaning('W' * 256 + 5), "the same firmware is already in the device");
  EXPECT_EQ(ExitMeaning(2), "the port could not be opened");
  EXPECT_EQ(ExitMeaning(99), "unknown result");
}

}  // namespace
}  // namespace isp
