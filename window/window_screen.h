// The start-up's screen in the window: the status display is set up in the main window and shown
// before the firmware set is read, a run from the command line is the window's own Program
// command (and prints its status lines too), and the message loop is Qt's.
#pragma once

#include "ui/startup.h"

namespace isp {

class CommLog;
class QtOperator;
class TispFORM;

class WindowScreen : public StartupScreen {
 public:
  static constexpr int kStatusPointSize = 10;

  // `comm_log` may be null. All must outlive the screen.
  WindowScreen(TispFORM& form, QtOperator& op, CommLog* comm_log)
      : form_(form), op_(op), comm_log_(comm_log) {}

  void Show() override;
  void HideOpenCommand() override;
  void NoFirmware() override;
  void DisableMainWindow() override;
  void RunProgram() override;
  void Idle() override {}
  // Runs QApplication::exec unless the end of the application was requested before.
  void RunMessageLoop() override;

 private:
  TispFORM& form_;
  QtOperator& op_;
  CommLog* comm_log_;
};

}  // namespace isp
