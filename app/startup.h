// The program's start-up, written once for the window and for the console: the screen is shown,
// the firmware set is read and its default firmware loaded, the commands are enabled, a port
// given on the command line starts the Program command at once, and then the message loop runs
// until the application ends. The screen supplies what differs between the window and the
// console; the order of the steps is kept here.
#pragma once

#include <string>

#include "app/command_line.h"
#include "procedure/procedure_context.h"

namespace isp {

class StartupScreen {
 public:
  virtual ~StartupScreen() = default;
  // The windows exist; the status display is initialised with its 10-point font, cleared, and
  // the main window is shown and painted, so that it is seen while the firmware set is read.
  virtual void Show() = 0;
  // The Open command's button is hidden for the whole run of the program.
  virtual void HideOpenCommand() = 0;
  // No firmware could be loaded and the commands are all disabled (AllDisable with Stop): input
  // to the application's top-level window is enabled again, and where the firmware caption does
  // not show the loader's message, the screen says it.
  virtual void NoFirmware() = 0;
  // An unattended run: no mouse or keyboard input reaches the main window.
  virtual void DisableMainWindow() = 0;
  // The Program command, synchronously; the procedure pumps events while it waits.
  virtual void RunProgram() = 0;
  // The commands are enabled and no run starts: the operator drives the program from here.
  virtual void Idle() = 0;
  // Runs the message loop until the application ends (at once when the end was requested).
  virtual void RunMessageLoop() = 0;
};

// Runs the start-up on `ctx` and returns the process exit code once the message loop has ended.
// `executable_path` is the program's own file: its folder becomes the current directory.
int RunStartup(ProcedureContext& ctx, const CommandLine& command_line,
               const std::string& executable_path, StartupScreen& screen);

// Whether the program opens its window: a display is there (DISPLAY or WAYLAND_DISPLAY is set and
// not empty) and ISP_HEADLESS is not "1". The arguments are the variables' values or null.
bool WindowWanted(const char* display, const char* wayland_display, const char* headless);

}  // namespace isp
