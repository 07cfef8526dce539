// isp: the firmware updater. It carries its firmware package in its own executable file.
//
//   isp [--options] <port> [<word>] ...   updates the device on COM<port>; with an automation
//                                         word (AUTO, AUTODEFAULT, FULLAUTO, FULLAUTODEFAULT)
//                                         unattended
//   isp --help | --version | --list-ports   (--list-ports: with udev rules for the USB adapters)
//
// With a display (DISPLAY or WAYLAND_DISPLAY naming one that answers, ISP_HEADLESS not 1) the
// program opens its window. Without one, every status line and mark of a run is printed to
// standard output, and a question that no one can answer takes its safe answer. The exit code is
// the run's result. ISP_COMM_LOG=<file> writes the communication log to that file.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ui/command_line.h"
#include "app/program_options.h"
#include "app/program_world.h"
#include "link/product_vendor_id.h"
#include "app/signal_stop.h"
#include "ui/startup.h"
#include "app/stop_signals.h"
#include "app/window.h"
#include "procedure/programming.h"
#include "transport/port_info.h"
#include "ui/console_operator.h"
#include "ui/console_status.h"
#include "base/status_display.h"

namespace isp {
namespace {

// The absolute path of the running program's own file.
std::string ExecutablePath(const char* argv0) {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) return self.string();
  return std::filesystem::absolute(argv0, ec).string();
}

// The status display of a console: wide enough for the longest status line and its mark.
constexpr int kConsoleColumns = 80;
constexpr int kConsoleRows = 40;

// The package as the Info command lists it.
void PrintPackage(std::FILE* out, const FirmwareSet& set) {
  const std::string& caption = set.Caption;
  std::fprintf(out, "Firmware: %s\n", caption.empty() ? "(none)" : OneLine(caption).c_str());
  for (const std::string& line : set.SetListing) std::fprintf(out, "%s\n", line.c_str());
}

// The console: a run's status lines go to standard output, there is no message loop.
class ConsoleScreen : public StartupScreen {
 public:
  ConsoleScreen(ProgramWorld& world, StatusDisplay& status, const char* program_name)
      : world_(world), status_(status), program_name_(program_name) {}

  void Show() override {
    status_.SetGeometry(kConsoleColumns * 8, kConsoleRows * 16, 8, 16);
    status_.ZQclear();
  }
  void HideOpenCommand() override {}
  void NoFirmware() override {
    std::fprintf(stderr, "isp: this program carries no usable firmware set\n");
  }
  void DisableMainWindow() override {}
  void RunProgram() override {
    std::printf("Firmware: %s\n", OneLine(world_.set.Caption).c_str());
    std::fflush(stdout);
    ConsoleStatus console_status(stdout, /*live=*/isatty(fileno(stdout)) != 0);
    status_.add_listener(&console_status);
    IprogramClick(world_.ctx);
    console_status.Flush();
    status_.remove_listener(&console_status);
  }
  // Without a window no one can drive the program: a run needs its port on the command line.
  void Idle() override {
    std::fprintf(stderr, "isp: argument 1 must be a COM port number 1..%d\n\n%s", kMaxPortNumber,
                 UsageText(program_name_).c_str());
    world_.proc.ExitCode = kExitPortNotOpened;
  }
  void RunMessageLoop() override { world_.comm_log.Flush(); }

 private:
  ProgramWorld& world_;
  StatusDisplay& status_;
  const char* program_name_;
};

int RunWithConsole(const CommandLine& command_line, const std::string& exe,
                   const char* program_name, const ProgramOptions& options,
                   const WorldOptions& world_options) {
  ConsoleOperator op;
  StatusDisplay status;
  op.set_status(&status);
  ProgramWorld world(op, status, command_line, exe, world_options);
  if (!world.results_error.empty()) {
    std::fprintf(stderr, "isp: %s\n", world.results_error.c_str());
    return kExitUsage;
  }
  ApplyProgramOptions(options, world.automation);
  world.report.set_closing_line(stdout);
  op.set_on_pump([&world] { StopOnSignal(world.ctx); });
  ConsoleScreen screen(world, status, program_name);
  return RunStartup(world.ctx, command_line, exe, screen);
}

// --help, --version and --list-ports: what they print, with the package read as a run reads it.
int RunInformation(const ProgramOptions& options, const std::string& exe, const char* program) {
  if (options.list_ports) {
    std::unique_ptr<SerialBackend> backend = MakePlatformSerialBackend();
    const std::vector<PortInfo> ports = DescribePorts(*backend);
    std::fputs((PortListingText(ports) + PortRuleText(ports)).c_str(), stdout);
    return 0;
  }
  ConsoleOperator op;
  StatusDisplay status;
  WorldOptions world_options;
  world_options.usb_devices = false;  // nothing here talks to a device
  ProgramWorld world(op, status, CommandLine{}, exe, world_options);
  world.loader.ReadFiles();
  world.set.RequestedBlock = 1;
  world.loader.OpenFile("", 0, 0);
  if (options.help) {
    std::fputs(UsageText(program).c_str(), stdout);
    std::fputs("\n", stdout);
    PrintPackage(stdout, world.set);
  } else {
    std::printf("%s\npackage: %s\n", ProgramVersion().c_str(), PackageSummary(world.set).c_str());
    std::printf("USB vendor ID: %s\n", VendorIdInForceText().c_str());
  }
  return 0;
}

}  // namespace
}  // namespace isp

int main(int argc, char** argv) {
  using namespace isp;
  InstallStopSignals();
  // Every line reaches a pipe or a file as soon as it is printed: a run that is killed leaves
  // its log up to that moment.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  const char* program = argv[0];
  const std::vector<std::string> given(argv + 1, argv + argc);
  const ProgramOptions options = ReadProgramOptions(given);
  if (!options.error.empty()) {
    std::fprintf(stderr, "isp: %s\nTry '%s --help'.\n", options.error.c_str(), program);
    return kExitUsage;
  }
  const std::string exe = ExecutablePath(argv[0]);
  if (options.help || options.version || options.list_ports) {
    return RunInformation(options, exe, program);
  }
  const CommandLine command_line = ParseCommandLine(options.positional);
  if (command_line.port_given) {
    const std::string warning = UnknownWordWarning(options.positional);
    if (!warning.empty()) std::fprintf(stderr, "isp: %s\n", warning.c_str());
  }
  WorldOptions world_options{options.results_path, given};
  // The low byte is the result; RegionCode rides in the high byte where the system keeps it
  // (a POSIX exit status keeps the low byte only).
  DisplayEnvironment display;
  display.display = std::getenv("DISPLAY");
  display.wayland_display = std::getenv("WAYLAND_DISPLAY");
  display.runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  display.headless = std::getenv("ISP_HEADLESS");
  DisplayConnection display_check;  // held to the end, see WindowWanted
  if (WindowWanted(display, &display_check)) {
    if (const std::optional<int> code =
            RunWithWindow(argc, argv, command_line, exe, options, world_options)) {
      return *code;
    }
  }
  return RunWithConsole(command_line, exe, program, options, world_options);
}
