// The Operator of a run without a display: messages go to the standard streams and a question
// that no one can answer takes its safe answer (Cancel), saying so.
#pragma once

#include <cstdio>

#include "ui/operator.h"
#include "ui/status_display.h"

namespace isp {

class ConsoleOperator : public Operator {
 public:
  ConsoleOperator(std::FILE* out = stdout, std::FILE* err = stderr) : out_(out), err_(err) {}

  void PumpEvents() override {}
  void ShowError(std::string_view text) override;
  void ShowWarning(std::string_view text) override;
  void ShowInformation(std::string_view text) override;
  bool AskYesNo(std::string_view question) override;
  DialogAnswer ChooseDevice(const DeviceChoiceRequest& request) override;
  void SetFirmwareCaption(std::string_view caption) override;
  void ShowInfoCommand() override {}
  void RequestApplicationEnd() override { end_requested_ = true; }
  DialogAnswer ChooseAddress(const AddressChoiceRequest& request) override;
  bool ShowPortDialog(PortDialogRequest& request) override;
  std::optional<std::string> InputText(std::string_view caption, std::string_view prompt,
                                       std::string_view initial) override;

  // Where a question that took its safe answer is noted as a status line; may be null.
  void set_status(StatusDisplay* status) { status_ = status; }

  bool end_requested() const { return end_requested_; }
  const std::string& caption() const { return caption_; }

 private:
  std::FILE* out_;
  std::FILE* err_;
  StatusDisplay* status_ = nullptr;
  bool end_requested_ = false;
  std::string caption_;
};

}  // namespace isp
