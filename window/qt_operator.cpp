/*
 * Connects the core's Operator calls to the Qt main window: messages and questions become message
 * boxes, choices go to the form's dialogs, and each idle step processes pending window events.
 * While the unattended predicate holds, every call is handed to the unattended answers instead and
 * no modal window opens. Each call that shows a modal window calls ModalEnded once it closes, so
 * the time it was open is not counted as a gap between pumps. PumpEvents keeps the longest such
 * gap and a pump count, and ResetPumpGaps starts a fresh measurement.
 */
#include "window/qt_operator.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <algorithm>

namespace isp {
namespace {

constexpr char kBoxTitle[] = "ISP";

// Texts of the core are byte strings with CR LF line ends.
QString BoxText(std::string_view text) {
  // Every CR is removed, so each CR LF pair becomes a single LF line break in the box.
  QString out = DialogText(text);
  out.remove(QLatin1Char('\r'));
  return out;
}

}  // namespace

void QtOperator::PumpEvents() {
  const Clock::time_point start = Clock::now();
  // The first pump after a reset has no earlier end to measure from. After that, an end at 10 ms
  // and a next start at 250 ms record a 240 ms gap, unless a longer gap was already seen.
  if (pumped_) gaps_.longest = std::max(gaps_.longest, start - last_pump_end_);
  ++gaps_.pumps;
  QCoreApplication::processEvents();
  // The hook runs inside the pump, and last_pump_end_ is taken after it, so the hook's own time
  // never counts as a gap.
  if (on_pump_) on_pump_();
  pumped_ = true;
  last_pump_end_ = Clock::now();
}

void QtOperator::ResetPumpGaps() {
  gaps_ = PumpGaps{};
  pumped_ = false;
}

// Restarting the gap at the close leaves out the time the window was open, because its own loop
// was processing events meanwhile.
void QtOperator::ModalEnded() { last_pump_end_ = Clock::now(); }

void QtOperator::ShowError(std::string_view text) {
  if (Unattended()) return unattended_answers_.Message("Error", text);
  QMessageBox::critical(&form_, QString::fromLatin1(kBoxTitle), BoxText(text));
  ModalEnded();
}

void QtOperator::ShowWarning(std::string_view text) {
  if (Unattended()) return unattended_answers_.Message("Warning", text);
  QMessageBox::warning(&form_, QString::fromLatin1(kBoxTitle), BoxText(text));
  ModalEnded();
}

void QtOperator::ShowInformation(std::string_view text) {
  if (Unattended()) return unattended_answers_.Message("", text);
  QMessageBox::information(&form_, QString::fromLatin1(kBoxTitle), BoxText(text));
  ModalEnded();
}

bool QtOperator::AskYesNo(std::string_view question) {
  if (Unattended()) return unattended_answers_.AskYesNo(question);
  const QMessageBox::StandardButton answer =
      QMessageBox::question(&form_, QString::fromLatin1(kBoxTitle), BoxText(question),
                            QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
  ModalEnded();
  return answer == QMessageBox::Yes;
}

DialogAnswer QtOperator::ChooseDevice(const DeviceChoiceRequest& request) {
  if (Unattended()) return unattended_answers_.ChooseDevice(request);
  // Without that dialog an empty answer is returned; nothing was shown, so there is no ModalEnded.
  if (form_.ISP_CH == nullptr) return DialogAnswer{};
  const DialogAnswer answer = form_.ISP_CH->Run(request);
  ModalEnded();
  return answer;
}

DialogAnswer QtOperator::ChooseAddress(const AddressChoiceRequest& request) {
  if (Unattended()) return unattended_answers_.ChooseAddress(request);
  if (form_.ISP_ADR == nullptr) return DialogAnswer{};
  const DialogAnswer answer = form_.ISP_ADR->Run(request);
  ModalEnded();
  return answer;
}

bool QtOperator::ChooseExpanders(ExpanderChoiceRequest& request) {
  if (Unattended()) return unattended_answers_.ChooseExpanders(request);
  if (form_.ISP_EXP == nullptr) return false;
  const bool ok = form_.ISP_EXP->Run(request);
  ModalEnded();
  return ok;
}

bool QtOperator::ShowPortDialog(PortDialogRequest& request) {
  if (Unattended()) return unattended_answers_.ShowPortDialog(request);
  if (form_.ISP_RS == nullptr) return false;
  form_.HideLogControls();
  const bool ok = form_.ISP_RS->Run(request);
  ModalEnded();
  return ok;
}

std::optional<std::string> QtOperator::InputText(std::string_view caption, std::string_view prompt,
                                                 std::string_view initial) {
  // The initial text is not passed on, so an unattended answer does not depend on it.
  if (Unattended()) return unattended_answers_.InputText(caption, prompt);
  std::optional<std::string> text = InputBox(&form_, caption, prompt, initial);
  ModalEnded();
  return text;
}

void QtOperator::SetFirmwareCaption(std::string_view caption) { form_.SetCaption(caption); }

void QtOperator::ShowInfoCommand() { form_.Iinfo->show(); }

void QtOperator::HideInfoCommand() { form_.Iinfo->hide(); }

void QtOperator::HideCommunicationLog() { form_.Mlog->hide(); }

void QtOperator::RequestApplicationEnd() {
  // The flag is set even when quit is not called, so the start-up can see it through
  // end_requested() and not start the loop at all.
  end_requested_ = true;
  // Before the message loop runs there is nothing to end: the loop is not started at all.
  if (QThread::currentThread()->loopLevel() > 0) QCoreApplication::quit();
}

void QtOperator::EnableWindow() {
  form_.SetMainWindowEnabled(true);
  form_.SetApplicationInputEnabled(true);
}

}  // namespace isp
