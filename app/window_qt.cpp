// The program with its window: the main window and its dialogs over the program's records, the
// window's operator, and Qt's message loop.
//
// The core's headers come before Qt's: Qt's `slots` keyword macro would eat the firmware set's
// member of that name.
#include "app/program_world.h"
#include "app/signal_stop.h"
#include "ui/startup.h"
#include "app/window.h"
// Then the window's.
#include "window/isp_form.h"
#include "window/qt_operator.h"
#include "window/window_screen.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

namespace isp {

namespace {
// How often the window looks for a signal from outside; it runs inside a run's waits too.
constexpr int kSignalCheckMs = 100;
}  // namespace

std::optional<int> RunWithWindow(int& argc, char** argv, const CommandLine& command_line,
                                 const std::string& executable_path, const ProgramOptions& options,
                                 const WorldOptions& world_options) {
  QApplication app(argc, argv);
  TispFORM form;  // FormCreate
  QtOperator op(form);
  ProgramWorld world(op, form.Info1->model(), command_line, executable_path, world_options);
  if (!world.results_error.empty()) {
    std::fprintf(stderr, "isp: %s\n", world.results_error.c_str());
    return kExitUsage;
  }
  ApplyProgramOptions(options, world.automation);
  form.CreateDialogs(world.port);
  form.Attach(world.ctx, &world.comm_log);
  form.AttachUsb(&world.hid_link, world.hid_backend->EventFd());
  // An unattended run (a port and an automation word) locks the operator out: nothing may wait
  // for an answer on a production line, display or not.
  op.set_unattended([&world] { return world.ctx.automation.AutoMode; });
  // SIGINT and SIGTERM are the Stop command; then the window closes as soon as it may (not while
  // an operation runs). The timer runs inside a run's waits as well as in the message loop.
  bool close_wanted = false;
  QTimer signal_check;
  QObject::connect(&signal_check, &QTimer::timeout, [&] {
    if (StopOnSignal(world.ctx)) close_wanted = true;
    if (close_wanted) form.close();
  });
  signal_check.start(kSignalCheckMs);
  WindowScreen screen(form, op, &world.comm_log);
  const int result = RunStartup(world.ctx, command_line, executable_path, screen);
  form.AttachUsb(nullptr, -1);  // the HID link and its backend go with the world, first
  return result;
}

}  // namespace isp
