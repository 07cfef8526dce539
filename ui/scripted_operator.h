// An Operator for tests: answers from a queue and records everything it was asked.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "base/operator.h"

namespace isp {

class ScriptedOperator : public Operator {
 public:
  // Answers for the next ChooseDevice calls, in order. With none left, a dialog is cancelled.
  std::deque<DialogAnswer> device_answers;
  // Answers for the next AskYesNo calls, in order. With none left, the answer is No.
  std::deque<bool> yes_no_answers;

  // Answers for the next ChooseAddress calls; with none left, the preselected line is taken.
  std::deque<DialogAnswer> address_answers;
  // Answers for the next ShowPortDialog calls; with none left, the dialog is cancelled. A set
  // port is taken as the choice, the options are left as they were asked.
  std::deque<std::optional<std::string>> port_answers;
  // Answers for the next ChooseExpanders calls: the ticks of the lines in order (a tick given
  // for a disabled line is ignored, as the dialog ignores it), or nothing for Cancel. With none
  // left, the lines are taken as they came, with Ok.
  std::deque<std::optional<std::vector<bool>>> expander_answers;
  std::vector<ExpanderChoiceRequest> expander_requests;
  // Answers for the next InputText calls; nothing is Cancel. With none left, Cancel.
  std::deque<std::optional<std::string>> text_answers;
  // When set, answers InputText from its prompt instead of the queue (an answer that the prompt
  // tells, such as a code to type).
  std::function<std::optional<std::string>(std::string_view prompt)> input_responder;

  // What happened, one line per event: "error: ...", "warning: ...", "information: ...",
  // "ask: ...", "taken: question -> answer, count", "choose: caption", "caption: ...", "info",
  // "end", "address: caption", "expanders: caption", "port: caption", "input: prompt", "disable", "disable window",
  // "enable", "enable window", "status bar: text", "hide info", "hide log".
  std::vector<std::string> events;
  std::vector<DeviceChoiceRequest> device_requests;
  std::vector<AddressChoiceRequest> address_requests;
  std::vector<PortDialogRequest> port_requests;
  std::vector<std::string> text_prompts;  // the initial text of each InputText
  std::vector<std::string> input_captions;
  std::string caption;
  bool info_shown = false;
  bool end_requested = false;
  int pumps = 0;
  int usb_list_shown = 0;         // times the USB device list was shown
  bool usb_list_visible = false;  // the list is shown now
  // Runs at every PumpEvents: a test presses Stop or delivers input from here.
  std::function<void()> on_pump;
  // Runs while a question waits for its answer: an operator who takes time to think.
  std::function<void()> while_asking;

  void PumpEvents() override {
    ++pumps;
    if (on_pump) on_pump();
  }
  void ShowUsbDeviceList(bool shown) override {
    usb_list_shown += shown ? 1 : 0;
    usb_list_visible = shown;
  }
  void ShowError(std::string_view text) override;
  void ShowWarning(std::string_view text) override;
  void ShowInformation(std::string_view text) override;
  bool AskYesNo(std::string_view question) override;
  void NoteAnswerTaken(std::string_view question, std::string_view answer,
                       std::string_view count) override;
  DialogAnswer ChooseDevice(const DeviceChoiceRequest& request) override;
  void SetFirmwareCaption(std::string_view text) override;
  void ShowInfoCommand() override;
  void HideInfoCommand() override;
  void HideCommunicationLog() override;
  void RequestApplicationEnd() override;
  DialogAnswer ChooseAddress(const AddressChoiceRequest& request) override;
  bool ShowPortDialog(PortDialogRequest& request) override;
  bool ChooseExpanders(ExpanderChoiceRequest& request) override;
  std::optional<std::string> InputText(std::string_view caption, std::string_view prompt,
                                       std::string_view initial) override;
  void AllDisable(bool whole_window) override;
  void AllEnable() override;
  void EnableWindow() override;
  void SetStatusBarText(std::string_view text) override;

  // The events that start with `prefix`.
  std::vector<std::string> EventsStartingWith(std::string_view prefix) const;
};

}  // namespace isp
