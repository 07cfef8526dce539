// The start-up sequence with a recording screen: what it shows, when the Program command runs
// and with which port and automation flags, what a package without firmware does, and where the
// current directory ends up.
#include "ui/startup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "procedure/testing/entry_rig.h"
#include "tools/isp-pack/package_writer.h"
#include "tools/isp-pack/testing/images.h"

namespace isp {
namespace {

namespace fs = std::filesystem;

constexpr uint16_t kCode = 17;

// Every step the screen is asked for, written into the operator's own event list so that the
// two interleave as they happened.
class RecordingScreen : public StartupScreen {
 public:
  RecordingScreen(ProcedureContext& ctx, std::vector<std::string>& log) : ctx_(ctx), log_(log) {}
  void Show() override { log_.push_back("show"); }
  void HideOpenCommand() override { log_.push_back("hide open"); }
  void NoFirmware() override { log_.push_back("no firmware"); }
  void DisableMainWindow() override { log_.push_back("disable main window"); }
  void RunProgram() override {
    const Automation& a = ctx_.automation;
    log_.push_back("program on " + ctx_.e.port.SelectedPort + " auto " +
                   std::to_string(a.AutoMode) + " full " + std::to_string(a.FullAutoMode) +
                   " defaults " + std::to_string(a.AutoDefaults));
    options_seen = a;
    ctx_.proc.ExitCode = 6;  // what the run leaves is the program's exit code
  }
  void Idle() override { log_.push_back("idle"); }
  Automation options_seen;  // the flags the Program command ran with
  void RunMessageLoop() override {
    log_.push_back("loop, port '" + ctx_.e.port.SelectedPort + "'");
  }

 private:
  ProcedureContext& ctx_;
  std::vector<std::string>& log_;
};

struct Startup : sim::testing::EntryRig {
  explicit Startup(bool with_firmware) : EntryRig(kCode) {
    folder_ = fs::temp_directory_path() / ("isp-startup-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
    std::vector<uint8_t> package;
    if (with_firmware) {
      const pack::PackageBlock block{0, pack::testing::FirmwareImage(kCode, 1, "1.10", 5)};
      std::string error;
      EXPECT_TRUE(pack::BuildPackage({}, {&block, 1}, &package, &error)) << error;
    }
    std::ofstream(folder_ / "isp", std::ios::binary)
        .write(reinterpret_cast<const char*>(package.data()), std::streamsize(package.size()));
    set.LoadedTypes.reset();
    loader.set_source({(folder_ / "isp").string(), nullptr, false});
    port.SelectedPort.clear();
  }
  ~Startup() {
    fs::current_path(cwd_);
    fs::remove_all(folder_);
  }

  int Run(std::vector<std::string> args) {
    const CommandLine command_line = ParseCommandLine(std::move(args));
    pctx.arguments = command_line.args;
    RecordingScreen screen(pctx, op.events);
    return RunStartup(pctx, command_line, (folder_ / "isp").string(), screen);
  }
  // The steps, without the captions and the Info command that the loader shows.
  std::vector<std::string> Steps() const {
    std::vector<std::string> steps;
    for (const std::string& e : op.events) {
      if (e.rfind("caption: ", 0) != 0 && e != "info") steps.push_back(e);
    }
    return steps;
  }

  fs::path folder_;
  fs::path cwd_ = fs::current_path();
};

using Steps = std::vector<std::string>;

TEST(RunStartup, PortOnTheCommandLineRunsTheProgramCommandAtOnce) {
  struct Case {
    std::vector<std::string> args;
    Steps steps;
  };
  const std::string unattended = "disable main window";
  const Case cases[] = {
      // One argument: the run starts, the window stays usable.
      {{"7"}, {"show", "hide open", "enable", "program on COM7 auto 0 full 0 defaults 0",
               "loop, port ''"}},
      {{"7", "auto"},
       {"show", "hide open", "enable", unattended, "program on COM7 auto 1 full 0 defaults 0",
        "loop, port ''"}},
      // An unknown word is an unattended run like AUTO.
      {{"12", "soon"},
       {"show", "hide open", "enable", unattended, "program on COM12 auto 1 full 0 defaults 0",
        "loop, port ''"}},
      {{"7", "fullautodefault"},
       {"show", "hide open", "enable", unattended, "program on COM7 auto 1 full 1 defaults 1",
        "loop, port ''"}},
      {{"256", "AUTODEFAULT"},
       {"show", "hide open", "enable", unattended, "program on COM256 auto 1 full 0 defaults 1",
        "loop, port ''"}},
      // No valid port: interactive, whatever follows.
      {{}, {"show", "hide open", "enable", "idle", "loop, port ''"}},
      {{"0", "FULLAUTO"}, {"show", "hide open", "enable", "idle", "loop, port ''"}},
      {{"257"}, {"show", "hide open", "enable", "idle", "loop, port ''"}},
      {{"COM7", "AUTO"}, {"show", "hide open", "enable", "idle", "loop, port ''"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Startup s(/*with_firmware=*/true);
    const int exit_code = s.Run(c.args);
    EXPECT_EQ(s.Steps(), c.steps);
    const bool ran = std::any_of(c.steps.begin(), c.steps.end(), [](const std::string& step) {
      return step.rfind("program", 0) == 0;
    });
    EXPECT_EQ(exit_code, ran ? 6 : 0);
    EXPECT_EQ(s.set.DeviceTypeCode, kCode);  // the default firmware was loaded
  }
}

// The program's own options are set before the start-up, which clears the command line's flags:
// they must reach the run.
TEST(RunStartup, TheProgramsOwnOptionsReachTheRun) {
  Startup s(/*with_firmware=*/true);
  s.automation.WaitLimitMs = 45'000;
  s.automation.BusLink = true;
  s.automation.FileServer = true;
  s.automation.AutoMode = true;  // a flag of the command line: cleared, then set from it
  const CommandLine command_line = ParseCommandLine({"7"});
  RecordingScreen screen(s.pctx, s.op.events);
  RunStartup(s.pctx, command_line, (s.folder_ / "isp").string(), screen);
  EXPECT_EQ(screen.options_seen.WaitLimitMs, 45'000u);
  EXPECT_TRUE(screen.options_seen.BusLink);
  EXPECT_TRUE(screen.options_seen.FileServer);
  EXPECT_FALSE(screen.options_seen.AutoMode);
}

TEST(RunStartup, PackageWithoutFirmwareExitsWithOne) {
  struct Case {
    std::vector<std::string> args;
    bool ends;  // the message loop ends as soon as it starts
  };
  const Case cases[] = {
      {{"7", "FULLAUTO"}, true},
      {{"7", "fullautodefault"}, true},
      {{"7", "AUTO"}, false},  // the window stays open showing the loader's message
      {{"7"}, false},
      {{}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Startup s(/*with_firmware=*/false);
    EXPECT_EQ(s.Run(c.args), 1);
    Steps expected = {"show", "hide open", "disable window", "no firmware"};
    if (c.ends) expected.push_back("end");
    expected.push_back("loop, port ''");
    EXPECT_EQ(s.Steps(), expected);
  }
}

TEST(RunStartup, CurrentDirectoryIsTheProgramsFolder) {
  Startup s(/*with_firmware=*/true);
  s.Run({});
  EXPECT_EQ(fs::canonical(fs::current_path()), fs::canonical(s.folder_));
}

}  // namespace
}  // namespace isp
