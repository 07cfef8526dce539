/*
 * Runs a table of start-up cases: each parses its arguments, plans the start with its firmware and
 * set flags, and compares every parsed and planned field with its Expected. The command-enable
 * flag has no expected value of its own; it is derived from the case's two flags.
 */
#include "ui/command_line.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace isp {
namespace {

// Defaults describe an interactive start with usable firmware: nothing given, nothing run, exit
// code 0.
struct Expected {
  bool port_given = false;
  int port_number = 0;
  bool overwrite = false;
  int exit_code = 0;
  bool run_program = false;
  bool window_disabled = false;
  bool AutoMode = false;
  bool AutoDefaults = false;
  bool FullAutoMode = false;
  std::string selected_port = {};
  bool end_application = false;
};

// One case: its label names the test, and the two flags go straight to PlanStartup.
struct StartupCase {
  std::string label;
  std::vector<std::string> args;
  bool firmware_loaded;
  bool set_unusable;
  Expected expected;
};

// Makes gtest print a case by its label in failure messages instead of raw bytes.
void PrintTo(const StartupCase& c, std::ostream* os) { *os << c.label; }

// An attended run on COM7: the window stays usable.
const Expected kAttended7{
    .port_given = true, .port_number = 7, .run_program = true, .selected_port = "COM7"};
// An unattended run on COM7; only the two automation flags vary with the word.
Expected Unattended7(bool defaults, bool full) {
  return {.port_given = true,
          .port_number = 7,
          .run_program = true,
          .window_disabled = true,
          .AutoMode = true,
          .AutoDefaults = defaults,
          .FullAutoMode = full,
          .selected_port = "COM7"};
}
// No arguments or an unusable port with firmware: nothing runs and the exit code is 0.
const Expected kInteractive{};
// No firmware and no port: only the exit code changes.
const Expected kNoFirmware{.exit_code = 1};

class CommandLineStartupTest : public ::testing::TestWithParam<StartupCase> {};

TEST_P(CommandLineStartupTest, PlansTheStart) {
  const StartupCase& c = GetParam();
  const Expected& e = c.expected;
  const CommandLine cl = ParseCommandLine(c.args);
  // The arguments are kept exactly as given, including empty and mixed-case ones.
  EXPECT_EQ(cl.args, c.args);
  EXPECT_EQ(cl.port_given, e.port_given);
  // The number is compared only when a port was accepted.
  if (e.port_given) {
    EXPECT_EQ(cl.port_number, e.port_number);
  }
  EXPECT_EQ(cl.overwrite, e.overwrite);

  const StartupPlan plan = PlanStartup(cl, c.firmware_loaded, c.set_unusable);
  EXPECT_EQ(plan.exit_code, e.exit_code);
  // Commands are enabled only with firmware loaded and a usable set.
  EXPECT_EQ(plan.commands_enabled, c.firmware_loaded && !c.set_unusable);
  EXPECT_EQ(plan.run_program, e.run_program);
  EXPECT_EQ(plan.window_disabled, e.window_disabled);
  EXPECT_EQ(plan.AutoMode, e.AutoMode);
  EXPECT_EQ(plan.AutoDefaults, e.AutoDefaults);
  EXPECT_EQ(plan.FullAutoMode, e.FullAutoMode);
  EXPECT_EQ(plan.selected_port, e.selected_port);
  EXPECT_EQ(plan.end_application, e.end_application);
}

// The cases cover the accepted word forms in any case, first arguments that are not a port (zero,
// 257, a name, an empty string, a sign, a leading space, a huge number), the bounds 256 and "007",
// OVERWRITE, and starts without firmware or with an unusable set. The last lambda turns each label
// into the test's name, so labels must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, CommandLineStartupTest,
    ::testing::Values(
        StartupCase{"NoArguments", {}, true, false, kInteractive},
        StartupCase{"PortAlone", {"7"}, true, false, kAttended7},
        // Any second word locks the operator out; only the listed words add more.
        StartupCase{"Auto", {"7", "auto"}, true, false, Unattended7(false, false)},
        StartupCase{"UnknownWord", {"7", "anything"}, true, false, Unattended7(false, false)},
        StartupCase{"DefaultAlone", {"7", "DEFAULT"}, true, false, Unattended7(false, false)},
        StartupCase{"EmptyWord", {"7", ""}, true, false, Unattended7(false, false)},
        StartupCase{"AutoDefault", {"7", "AUTODEFAULT"}, true, false, Unattended7(true, false)},
        StartupCase{"FullAuto", {"7", "FULLAUTO"}, true, false, Unattended7(false, true)},
        StartupCase{"FullAutoDefaultLowerCase",
                    {"7", "fullautodefault"},
                    true,
                    false,
                    Unattended7(true, true)},
        StartupCase{"MixedCase", {"7", "FullAuto"}, true, false, Unattended7(false, true)},
        // Not a port: interactive use, the second word is ignored.
        StartupCase{"PortZero", {"0", "FULLAUTO"}, true, false, kInteractive},
        StartupCase{"Port257", {"257", "AUTO"}, true, false, kInteractive},
        StartupCase{"PortName", {"COM7", "AUTO"}, true, false, kInteractive},
        StartupCase{"EmptyFirst", {"", "AUTO"}, true, false, kInteractive},
        StartupCase{"PlusSign", {"+7", "AUTO"}, true, false, kInteractive},
        StartupCase{"LeadingSpace", {" 7"}, true, false, kInteractive},
        StartupCase{"Negative", {"-7", "AUTO"}, true, false, kInteractive},
        StartupCase{"Huge", {"99999999999999999999", "AUTO"}, true, false, kInteractive},
        StartupCase{"HighestPort",
                    {"256"},
                    true,
                    false,
                    {.port_given = true,
                     .port_number = 256,
                     .run_program = true,
                     .selected_port = "COM256"}},
        StartupCase{"LeadingZeros", {"007"}, true, false, kAttended7},
        StartupCase{"Overwrite", {"OVERWRITE"}, true, false, {.overwrite = true}},
        StartupCase{"OverwriteLowerCase", {"overwrite", "AUTO"}, true, false, {.overwrite = true}},
        // No firmware: no run; only a full-automatic start ends at once.
        StartupCase{
            "NoFirmwareFullAuto",
            {"7", "FULLAUTO"},
            false,
            false,
            {.port_given = true, .port_number = 7, .exit_code = 1, .end_application = true}},
        StartupCase{
            "NoFirmwareFullAutoDefaultLowerCase",
            {"7", "fullautodefault"},
            false,
            false,
            {.port_given = true, .port_number = 7, .exit_code = 1, .end_application = true}},
        StartupCase{"NoFirmwareAuto",
                    {"7", "AUTO"},
                    false,
                    false,
                    {.port_given = true, .port_number = 7, .exit_code = 1}},
        StartupCase{"NoFirmwarePortAlone",
                    {"7"},
                    false,
                    false,
                    {.port_given = true, .port_number = 7, .exit_code = 1}},
        StartupCase{"NoFirmwareNoPort", {"0", "FULLAUTO"}, false, false, kNoFirmware},
        StartupCase{"NoFirmwareInteractive", {}, false, false, kNoFirmware},
        // A set that raised a fatal error is no set, and the application ends.
        StartupCase{
            "UnusableSetAuto",
            {"7", "AUTO"},
            true,
            true,
            {.port_given = true, .port_number = 7, .exit_code = 1, .end_application = true}},
        StartupCase{
            "UnusableSetInteractive", {}, true, true, {.exit_code = 1, .end_application = true}}),
    [](const auto& info) { return info.param.label; });

}  // namespace
}  // namespace isp
