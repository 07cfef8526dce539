// The program's start-up, written once for the window and for the console: the screen is shown,
// the firmware set is read and its default firmware loaded, the commands are enabled, a port
// given on the command line starts the Program command at once, and then the message loop runs
// until the application ends. The screen supplies what differs between the window and the
// console; the order of the steps is kept here.
#pragma once

#include <string>

#include "ui/command_line.h"
#include "ui/display_probe.h"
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

// The environment that decides whether the program opens its window; null for a variable that is
// not set.
struct DisplayEnvironment {
  const char* display = nullptr;          // DISPLAY
  const char* wayland_display = nullptr;  // WAYLAND_DISPLAY
  const char* runtime_dir = nullptr;      // XDG_RUNTIME_DIR, where a Wayland display's socket is
  const char* headless = nullptr;         // ISP_HEADLESS
  std::string x11_socket_dir = "/tmp/.X11-unix";  // where a local X display's socket is
  // X display n over TCP listens on this port + n.
  int x11_tcp_base = 6000;
  // How long a display's server has to accept a connection.
  int connect_limit_ms = 1000;
};

// Whether the program opens its window: ISP_HEADLESS is not "1" and a display is there, which
// is when its server accepts a connection within the limit:
//   X ":n", "unix:n"   the Unix socket <x11_socket_dir>/X<n>, or the same name as an abstract
//                      socket (Linux);
//   X "host:n"         TCP port <x11_tcp_base> + n of host;
//   Wayland            the socket $XDG_RUNTIME_DIR/$WAYLAND_DISPLAY, or WAYLAND_DISPLAY itself
//                      when it is an absolute path.
// A display that refuses, does not answer in time, or that a stale variable names is not there:
// the window system would end the program before it runs, so it runs on the console instead.
//
// With `hold`, the connection that found the display is left open in it. Keep it until the
// window has its own connection: an X server started without -noreset resets when its last
// client leaves, and would refuse the window while it resets if this check were that client.
bool WindowWanted(const DisplayEnvironment& environment, DisplayConnection* hold = nullptr);

}  // namespace isp
