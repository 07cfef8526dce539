/*
 * Runs the start-up on the screen in a fixed order: show, reset automation, read the firmware set,
 * load the default firmware, then follow the plan PlanStartup makes from the command line. Without
 * usable commands the window is disabled and the plan's exit code kept; otherwise a planned run
 * goes at once, else the screen idles. The exit code is read only after the message loop ends.
 * WindowWanted decides whether a display is there by looking for the X or Wayland socket.
 */
#include "app/startup.h"

#include <filesystem>
#include <string_view>

#include "transport/serial_port.h"
#include "ui/operator.h"

namespace isp {

int RunStartup(ProcedureContext& ctx, const CommandLine& command_line,
               const std::string& executable_path, StartupScreen& screen) {
  ProcedureState& proc = ctx.proc;
  FirmwareSet& set = ctx.set;
  Operator& op = ctx.e.op;
  SerialPort& port = ctx.e.port;

  screen.Show();
  proc.ExitCode = 0;
  // The flags start cleared; the wait limit is the program's own option, set before.
  const uint32_t wait_limit_ms = ctx.automation.WaitLimitMs;
  // Resetting the whole struct would drop the wait limit, so it is saved before and put back
  // after.
  ctx.automation = Automation{};
  ctx.automation.WaitLimitMs = wait_limit_ms;
  screen.HideOpenCommand();

  ctx.loader.ReadFiles();
  proc.ChosenBlock = 0;
  set.RequestedBlock = 1;
  ctx.loader.OpenFile("", 0, 0);  // the default firmware

  // The plan sees whether a firmware file name got loaded and whether the set asked to end.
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
    // Cleared after RunProgram returns, so the command line's port is not kept for the operator's
    // later runs.
    port.SelectedPort.clear();
  }

  // Failures land in `ec` and are ignored: when the folder cannot be found or entered, the current
  // directory stays as it was.
  std::error_code ec;
  std::filesystem::current_path(
      std::filesystem::absolute(executable_path, ec).parent_path(), ec);
  screen.RunMessageLoop();
  return proc.ExitCode;
}

namespace {

bool IsSet(const char* value) { return value != nullptr && *value != '\0'; }

bool Exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// For ":0.1" the host is empty and the number "0", so socket_dir/X0 is looked for; "host:0" is
// remote and counts as there.
bool XDisplayThere(std::string_view display, const std::string& socket_dir) {
  const size_t colon = display.rfind(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view host = display.substr(0, colon);
  if (!host.empty() && host != "unix") return true;  // a remote display: only Qt can tell
  std::string_view number = display.substr(colon + 1);
  number = number.substr(0, number.find('.'));
  if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  return Exists(std::filesystem::path(socket_dir) / ("X" + std::string(number)));
}

// A relative name is looked for only under the runtime folder, and only when that is set.
bool WaylandDisplayThere(std::string_view display, const char* runtime_dir) {
  const std::filesystem::path socket(display);
  if (socket.is_absolute()) return Exists(socket);
  return IsSet(runtime_dir) && Exists(std::filesystem::path(runtime_dir) / socket);
}

}  // namespace

bool WindowWanted(const DisplayEnvironment& env) {
  // Only the exact value "1" turns the window off; "0" or "yes" do not.
  if (env.headless != nullptr && std::string_view(env.headless) == "1") return false;
  return (IsSet(env.display) && XDisplayThere(env.display, env.x11_socket_dir)) ||
         (IsSet(env.wayland_display) && WaylandDisplayThere(env.wayland_display, env.runtime_dir));
}

}  // namespace isp
