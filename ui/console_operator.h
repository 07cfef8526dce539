// The Operator of a run without a display: messages go to the standard streams and a question
// that no one can answer takes its safe answer (Cancel), saying so.
#pragma once

#include <cstdio>
#include <functional>

#include "base/operator.h"
#include "base/status_display.h"
#include "ui/unattended_answers.h"

namespace isp {

class ConsoleOperator : public Operator {
 public:
  explicit ConsoleOperator(std::FILE* err = stderr, std::FILE* out = stdout) : answers_(err, out) {}

  void PumpEvents() override {
    if (on_pump_) on_pump_();
  }
  // Runs at every idle step: the console's only events are signals from outside.
  void set_on_pump(std::function<void()> on_pump) { on_pump_ = std::move(on_pump); }
  void ShowError(std::string_view text) override { answers_.Message("Error", text); }
  void ShowWarning(std::string_view text) override { answers_.Message("Warning", text); }
  void ShowInformation(std::string_view text) override { answers_.Message("", text); }
  bool AskYesNo(std::string_view question) override { return answers_.AskYesNo(question); }
  void NoteAnswerTaken(std::string_view question, std::string_view answer,
                       std::string_view count) override {
    answers_.NoteAnswerTaken(question, answer, count);
  }
  DialogAnswer ChooseDevice(const DeviceChoiceRequest& request) override {
    return answers_.ChooseDevice(request);
  }
  void SetFirmwareCaption(std::string_view caption) override;
  void ShowInfoCommand() override {}
  void RequestApplicationEnd() override { end_requested_ = true; }
  DialogAnswer ChooseAddress(const AddressChoiceRequest& request) override {
    return answers_.ChooseAddress(request);
  }
  bool ChooseExpanders(ExpanderChoiceRequest& request) override {
    return answers_.ChooseExpanders(request);
  }
  bool ShowPortDialog(PortDialogRequest& request) override {
    return answers_.ShowPortDialog(request);
  }
  std::optional<std::string> InputText(std::string_view caption, std::string_view prompt,
                                       std::string_view initial) override {
    return answers_.InputText(caption, prompt);
  }

  // Where a question that took its safe answer is noted as a status line; may be null.
  void set_status(StatusDisplay* status) { answers_.set_status(status); }

  bool end_requested() const { return end_requested_; }
  const std::string& caption() const { return caption_; }

 private:
  UnattendedAnswers answers_;
  std::function<void()> on_pump_;
  bool end_requested_ = false;
  std::string caption_;
};

}  // namespace isp
