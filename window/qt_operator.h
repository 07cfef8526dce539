// The Operator of the window: the procedure's questions become message boxes and the window's
// dialogs, the firmware caption and the command states go to the main window, and every idle step
// of a wait processes the window's pending events, so that the window stays alive, the 100 ms
// timer runs and Stop can be pressed in the middle of a run.
#pragma once

#include <QObject>
#include <chrono>
#include <cstdint>
#include <functional>

#include "base/operator.h"
#include "window/isp_form.h"
#include "ui/unattended_answers.h"

namespace isp {

class QtOperator : public Operator {
 public:
  using Clock = std::chrono::steady_clock;

  // The form must outlive the operator; its dialogs are created before the first one is shown.
  explicit QtOperator(TispFORM& form) : form_(form) {
    unattended_answers_.set_status(&form.Info1->model());
  }

  // While this says so (an unattended run that locked the operator out), questions take their
  // safe answers and messages go to standard error: nothing waits for a person.
  void set_unattended(std::function<bool()> unattended) { unattended_ = std::move(unattended); }

  void PumpEvents() override;
  void ShowError(std::string_view text) override;
  void ShowWarning(std::string_view text) override;
  void ShowInformation(std::string_view text) override;
  bool AskYesNo(std::string_view question) override;
  // Noted as the unattended answers note theirs (only an unattended run answers by itself).
  void NoteAnswerTaken(std::string_view question, std::string_view answer,
                       std::string_view count) override {
    unattended_answers_.NoteAnswerTaken(question, answer, count);
  }
  DialogAnswer ChooseDevice(const DeviceChoiceRequest& request) override;
  void SetFirmwareCaption(std::string_view caption) override;
  void ShowInfoCommand() override;
  void HideInfoCommand() override;
  void HideCommunicationLog() override;
  void RequestApplicationEnd() override;
  DialogAnswer ChooseAddress(const AddressChoiceRequest& request) override;
  bool ShowPortDialog(PortDialogRequest& request) override;
  bool ChooseExpanders(ExpanderChoiceRequest& request) override;
  std::optional<std::string> InputText(std::string_view caption, std::string_view prompt,
                                       std::string_view initial) override;
  void AllDisable(bool whole_window) override { form_.AllDisable(whole_window); }
  void AllEnable() override { form_.AllEnable(); }
  void EnableWindow() override;
  void SetStatusBarText(std::string_view text) override { form_.SetLinkText(text); }
  void ShowFailureReason(std::string_view reason) override { form_.ShowFailureText(reason); }
  void ShowFileServerLayout(bool serving) override { form_.ShowFileServerLayout(serving); }
  void ShowUsbDeviceList(bool shown) override { form_.ShowUsbDeviceList(shown); }

  // The end of the application was asked for: the message loop does not start, or has been told
  // to end.
  bool end_requested() const { return end_requested_; }

  // Runs after the events of every PumpEvents (a test moves its simulated device from here).
  void set_on_pump(std::function<void()> on_pump) { on_pump_ = std::move(on_pump); }

  // How long the window went without its events being processed during a run: the longest time,
  // on the steady clock, from the end of one PumpEvents to the start of the next. The time a
  // modal dialog or message box is open does not count (its own loop processes the events).
  struct PumpGaps {
    Clock::duration longest{};
    int64_t pumps = 0;
  };
  const PumpGaps& pump_gaps() const { return gaps_; }
  void ResetPumpGaps();

 private:
  // A modal window has just closed: the events were processed all the while.
  void ModalEnded();

  bool Unattended() const { return unattended_ && unattended_(); }

  TispFORM& form_;
  std::function<bool()> unattended_;
  UnattendedAnswers unattended_answers_;
  bool end_requested_ = false;
  std::function<void()> on_pump_;
  PumpGaps gaps_;
  bool pumped_ = false;
  Clock::time_point last_pump_end_{};
};

}  // namespace isp
