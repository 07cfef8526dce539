// isp: the firmware updater. It carries its firmware package in its own executable file.
//
//   isp                       lists the package and says how to start an update
//   isp <port>                updates the device on COM<port> at once
//   isp <port> <word>         an unattended update: AUTO, AUTODEFAULT, FULLAUTO, FULLAUTODEFAULT
//
// Without a window, every status line and mark of a run is printed to standard output, and a
// question that no one can answer takes its safe answer. The exit code is the run's result.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "firmware/catalogue.h"
#include "link/engine_context.h"
#include "link/exchange.h"
#include "procedure/procedure_context.h"
#include "procedure/programming.h"
#include "transport/clock.h"
#include "transport/serial_backend.h"
#include "transport/serial_port.h"
#include "ui/console_operator.h"
#include "ui/console_status.h"
#include "ui/status_display.h"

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

}  // namespace

int main(int argc, char** argv) {
  using namespace isp;
  const CommandLine command_line = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  const std::string exe = ExecutablePath(argv[0]);

  // The process-wide records, owned here and handed down by reference.
  RealClock clock;
  ConsoleOperator op;
  StatusDisplay status;
  status.SetGeometry(kConsoleColumns * 8, kConsoleRows * 16, 8, 16);
  status.ZQclear();
  ConsoleStatus console_status;
  op.set_status(&status);

  std::unique_ptr<SerialBackend> backend = MakePlatformSerialBackend();
  SerialPort port(*backend, clock, op);
  LinkState state;
  LinkOptions options;
  RunState run;
  Link link(state, options, port, clock, op, nullptr, &status);
  EngineContext engines{link, state, options, port, clock, op, status, run};

  FirmwareSet set;
  CompiledResources resources;
  FirmwareLoader loader(set, {exe, &resources, command_line.overwrite}, op);
  Automation automation;
  PortOptions port_options;
  ProcedureState proc;
  ProcedureContext ctx{engines, set, loader, automation, port_options, proc, command_line.args};

  loader.ReadFiles();
  proc.ChosenBlock = 0;
  set.RequestedBlock = 1;
  loader.OpenFile("", 0, 0);  // the default firmware

  const StartupPlan plan =
      PlanStartup(command_line, !set.FirmwareFileName.empty(), set.EndRequested);
  proc.ExitCode = plan.exit_code;
  if (plan.exit_code != 0) {
    std::fprintf(stderr, "isp: this program carries no usable firmware set\n");
  } else if (plan.run_program) {
    automation.AutoMode = plan.AutoMode;
    automation.AutoDefaults = plan.AutoDefaults;
    automation.FullAutoMode = plan.FullAutoMode;
    port.SelectedPort = plan.selected_port;
    std::printf("Firmware: %s\n", OneLine(set.Caption).c_str());
    status.add_listener(&console_status);
    IprogramClick(ctx);
    console_status.Flush();
    status.remove_listener(&console_status);
  } else {
    std::printf("Firmware: %s\n", set.Caption.empty() ? "(none)" : OneLine(set.Caption).c_str());
    for (const std::string& line : set.SetListing) std::printf("%s\n", line.c_str());
    std::printf("To update a device unattended: %s <COM port number> FULLAUTO\n", argv[0]);
  }
  port.SelectedPort.clear();

  std::error_code ec;
  std::filesystem::current_path(std::filesystem::path(exe).parent_path(), ec);
  // The low byte is the result; RegionCode rides in the high byte where the system keeps it
  // (a POSIX exit status keeps the low byte only).
  return proc.ExitCode;
}
