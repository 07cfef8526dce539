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
  ctx.automation = Automation{};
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

bool WindowWanted(const char* display, const char* wayland_display, const char* headless) {
  const auto set = [](const char* value) { return value != nullptr && *value != '\0'; };
  if (headless != nullptr && std::string_view(headless) == "1") return false;
  return set(display) || set(wayland_display);
}

}  // namespace isp
