// The core's headers come before Qt's: Qt's `slots` keyword macro would eat the firmware set's
// member of that name.
#include "ui/comm_log.h"
#include "ui/console_status.h"
// Then the window's.
#include "window/window_screen.h"

#include <QApplication>

#include "window/isp_form.h"
#include "window/qt_operator.h"

namespace isp {

void WindowScreen::Show() {
  form_.Info1->ZQinit();
  form_.Info1->SetFontPointSize(kStatusPointSize);
  form_.Info1->model().ZQclear();
  form_.show();
  form_.repaint();
  QCoreApplication::processEvents();
}

void WindowScreen::HideOpenCommand() { form_.Iopen->hide(); }

void WindowScreen::NoFirmware() {
  // The main window stays as it is; the loader's message is in the firmware caption.
  form_.SetApplicationInputEnabled(true);
}

void WindowScreen::DisableMainWindow() { form_.SetMainWindowEnabled(false); }

void WindowScreen::RunProgram() {
  // A production line logs the run from standard output with or without a display.
  ConsoleStatus console_status;
  StatusDisplay& status = form_.Info1->model();
  status.add_listener(&console_status);
  form_.IprogramClick();
  console_status.Flush();
  status.remove_listener(&console_status);
}

void WindowScreen::RunMessageLoop() {
  if (!op_.end_requested()) QApplication::exec();
  if (comm_log_) comm_log_->Flush();
}

}  // namespace isp
