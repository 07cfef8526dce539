// What the core asks of a person and a screen. The window implements it with dialogs and message
// boxes, the console for unattended runs, and a scripted implementation answers in tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace isp {

// One line of a choice list: its text and the value it carries (a device-type code).
struct ChoiceItem {
  std::string text;
  uint16_t value = 0;
};

// The hardware choice dialog: a caption, an info text and a list sorted by text.
struct DeviceChoiceRequest {
  std::string caption;
  std::string info;
  std::vector<ChoiceItem> items;
};

struct DialogAnswer {
  bool confirmed = false;  // Ok (true) or Cancel (false)
  int selected = -1;       // index into the items, -1 when nothing is selected
};

class Operator {
 public:
  virtual ~Operator() = default;

  // Processes pending window events; waits call it at every idle step.
  virtual void PumpEvents() = 0;

  // Message boxes with an OK button.
  virtual void ShowError(std::string_view text) = 0;
  virtual void ShowWarning(std::string_view text) = 0;
  // An information box with an OK button.
  virtual void ShowInformation(std::string_view text) = 0;

  // A question with Yes and No buttons; true for Yes. Where no one can answer, the safe answer
  // is No.
  virtual bool AskYesNo(std::string_view question) = 0;

  // The hardware choice dialog; modal.
  virtual DialogAnswer ChooseDevice(const DeviceChoiceRequest& request) = 0;

  // The firmware caption above the status display, and the Info command's visibility.
  virtual void SetFirmwareCaption(std::string_view caption) = 0;
  virtual void ShowInfoCommand() = 0;

  // Ends the application once control returns to the message loop.
  virtual void RequestApplicationEnd() = 0;
};

}  // namespace isp
