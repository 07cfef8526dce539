// isp: the firmware updater. It carries its firmware package in its own executable file.
//
//   isp                       the window; without a display, lists the package and says how to
//                             start an update
//   isp <port>                updates the device on COM<port> at once
//   isp <port> <word>         an unattended update: AUTO, AUTODEFAULT, FULLAUTO, FULLAUTODEFAULT
//
// With a display (DISPLAY or WAYLAND_DISPLAY naming one that is there, ISP_HEADLESS not 1) the
// program opens its window. Without one, every status line and mark of a run is printed to standard output, and a
// question that no one can answer takes its safe answer. The exit code is the run's result.
// ISP_COMM_LOG=<file> writes the communication log to that file.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/program_world.h"
#include "app/startup.h"
#include "app/window.h"
#include "procedure/programming.h"
#include "ui/console_operator.h"
#include "ui/console_status.h"
#include "ui/status_display.h"

namespace isp {
namespace {

// The firmware caption on one line.
std::string OneLine(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') continue;
    out += c == '\r' ? ' ' : c;
  }
  return out;
}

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
    ConsoleStatus console_status(stdout, /*live=*/isatty(fileno(stdout)) != 0);
    status_.add_listener(&console_status);
    IprogramClick(world_.ctx);
    console_status.Flush();
    status_.remove_listener(&console_status);
  }
  void Idle() override {
    const std::string& caption = world_.set.Caption;
    std::printf("Firmware: %s\n", caption.empty() ? "(none)" : OneLine(caption).c_str());
    for (const std::string& line : world_.set.SetListing) std::printf("%s\n", line.c_str());
    std::printf("To update a device unattended: %s <COM port number> FULLAUTO\n", program_name_);
  }
  void RunMessageLoop() override { world_.comm_log.Flush(); }

 private:
  ProgramWorld& world_;
  StatusDisplay& status_;
  const char* program_name_;
};

int RunWithConsole(const CommandLine& command_line, const std::string& exe,
                   const char* program_name) {
  ConsoleOperator op;
  StatusDisplay status;
  op.set_status(&status);
  ProgramWorld world(op, status, command_line, exe);
  ConsoleScreen screen(world, status, program_name);
  return RunStartup(world.ctx, command_line, exe, screen);
}

}  // namespace
}  // namespace isp

int main(int argc, char** argv) {
  using namespace isp;
  const CommandLine command_line =
      ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  const std::string exe = ExecutablePath(argv[0]);
  // The low byte is the result; RegionCode rides in the high byte where the system keeps it
  // (a POSIX exit status keeps the low byte only).
  DisplayEnvironment display;
  display.display = std::getenv("DISPLAY");
  display.wayland_display = std::getenv("WAYLAND_DISPLAY");
  display.runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  display.headless = std::getenv("ISP_HEADLESS");
  DisplayConnection display_check;  // held to the end, see WindowWanted
  if (WindowWanted(display, &display_check)) {
    if (const std::optional<int> code = RunWithWindow(argc, argv, command_line, exe)) {
      return *code;
    }
  }
  return RunWithConsole(command_line, exe, argv[0]);
}
