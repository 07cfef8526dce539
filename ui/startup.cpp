#include "ui/startup.h"

#include <filesystem>
#include <string_view>
#include <utility>

#include "ui/display_probe.h"
#include "transport/serial_port.h"
#include "base/operator.h"

namespace isp {

int RunStartup(ProcedureContext& ctx, const CommandLine& command_line,
               const std::string& executable_path, StartupScreen& screen) {
  ProcedureState& proc = ctx.proc;
  FirmwareSet& set = ctx.set;
  Operator& op = ctx.e.op;
  SerialPort& port = ctx.e.port;

  screen.Show();
  proc.ExitCode = 0;
  // The run's flags start cleared and come from the command line below; the rest (the wait
  // limit, the bus and USB links, the file server) are the program's own options, set before.
  ctx.automation.AutoMode = false;
  ctx.automation.FullAutoMode = false;
  ctx.automation.AutoDefaults = false;
  screen.HideOpenCommand();

  ctx.loader.ReadFiles();
  proc.ChosenBlock = 0;
  set.RequestedBlock = 1;
  ctx.loader.OpenFile("", 0, 0);  // the default firmware

  const StartupPlan plan =
      PlanStartup(command_line, !set.FirmwareFileName.empty(), set.EndRequested);
  if (!plan.commands_enabled) {
    op.AllDisable(/*whole_window=*/true);
    screen.NoFirmware();
    proc.ExitCode = plan.exit_code;
    if (plan.end_application) op.RequestApplicationEnd();
  } else {
    op.AllEnable();
    if (plan.run_program) {
      if (plan.window_disabled) {
        screen.DisableMainWindow();
        ctx.automation.AutoMode = plan.AutoMode;
        ctx.automation.AutoDefaults = plan.AutoDefaults;
        ctx.automation.FullAutoMode = plan.FullAutoMode;
      }
      port.SelectedPort = plan.selected_port;  // the run opens exactly this port
      screen.RunProgram();
    } else {
      screen.Idle();
    }
    // The selector back to its first entry, whatever the run left there.
    port.RadioClick(0);
    port.SelectedPort.clear();
  }

  std::error_code ec;
  std::filesystem::current_path(
      std::filesystem::absolute(executable_path, ec).parent_path(), ec);
  screen.RunMessageLoop();
  return proc.ExitCode;
}

namespace {

bool IsSet(const char* value) { return value != nullptr && *value != '\0'; }

// The display number of an X display's "n" or "n.screen"; -1 when it is not one.
int DisplayNumber(std::string_view text) {
  text = text.substr(0, text.find('.'));
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != text.npos) {
    return -1;
  }
  return std::stoi(std::string(text));
}

DisplayConnection ConnectX(std::string_view display, const DisplayEnvironment& env) {
  const size_t colon = display.rfind(':');
  if (colon == std::string_view::npos) return DisplayConnection();
  const int number = DisplayNumber(display.substr(colon + 1));
  if (number < 0) return DisplayConnection();
  std::string_view host = display.substr(0, colon);
  if (host.empty() || host == "unix") {
    const std::string socket = env.x11_socket_dir + "/X" + std::to_string(number);
    DisplayConnection c = ConnectUnixSocket(socket, /*abstract=*/false, env.connect_limit_ms);
    if (c.open()) return c;
    return ConnectUnixSocket(socket, /*abstract=*/true, env.connect_limit_ms);
  }
  // An IPv6 address may come in brackets.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return ConnectTcpPort(std::string(host), env.x11_tcp_base + number, env.connect_limit_ms);
}

DisplayConnection ConnectWayland(std::string_view display, const DisplayEnvironment& env) {
  std::filesystem::path socket(display);
  if (!socket.is_absolute()) {
    if (!IsSet(env.runtime_dir)) return DisplayConnection();
    socket = std::filesystem::path(env.runtime_dir) / socket;
  }
  return ConnectUnixSocket(socket.string(), /*abstract=*/false, env.connect_limit_ms);
}

}  // namespace

bool WindowWanted(const DisplayEnvironment& env, DisplayConnection* hold) {
  if (env.headless != nullptr && std::string_view(env.headless) == "1") return false;
  DisplayConnection c;
  if (IsSet(env.display)) c = ConnectX(env.display, env);
  if (!c.open() && IsSet(env.wayland_display)) c = ConnectWayland(env.wayland_display, env);
  const bool there = c.open();
  if (hold != nullptr) *hold = std::move(c);
  return there;
}

}  // namespace isp
