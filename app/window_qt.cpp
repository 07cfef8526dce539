// The program with its window: the main window and its dialogs over the program's records, the
// window's operator, and Qt's message loop.
//
// The core's headers come before Qt's: Qt's `slots` keyword macro would eat the firmware set's
// member of that name.
#include "app/program_world.h"
#include "app/startup.h"
#include "app/window.h"
// Then the window's.
#include "ui/qt/isp_form.h"
#include "ui/qt/qt_operator.h"
#include "ui/qt/window_screen.h"

#include <QApplication>

namespace isp {

std::optional<int> RunWithWindow(int& argc, char** argv, const CommandLine& command_line,
                                 const std::string& executable_path) {
  QApplication app(argc, argv);
  TispFORM form;  // FormCreate
  QtOperator op(form);
  ProgramWorld world(op, form.Info1->model(), command_line, executable_path);
  form.CreateDialogs(world.port);
  form.Attach(world.ctx, &world.comm_log);
  // An unattended run (a port and an automation word) locks the operator out: nothing may wait
  // for an answer on a production line, display or not.
  op.set_unattended([&world] { return world.ctx.automation.AutoMode; });
  WindowScreen screen(form, op, &world.comm_log);
  return RunStartup(world.ctx, command_line, executable_path, screen);
}

}  // namespace isp
