// What the core asks of a person and a screen. The window implements it with dialogs and message
// boxes, the console for unattended runs, and a scripted implementation answers in tests.
#pragma once

#include <cstdint>
#include <optional>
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

// The card address dialog: lines that each carry a value, one of them preselected.
struct AddressChoiceRequest {
  std::string caption;
  std::vector<ChoiceItem> items;
  int preselected = 0;
};

// The port and link options dialog as the procedure prepares it: which options are offered and
// their states. The dialog may change the states and the selected port; it answers Ok or Cancel.
struct PortDialogRequest {
  std::string caption;
  bool slow_visible = false, restart_visible = false, rs485_visible = false;
  bool direct_visible = false, expanders_visible = false;
  bool slow = false, restart = false, rs485 = false, direct = false, expanders = false;
  std::vector<std::string> extra_ports;  // entries offered besides the serial ports ("&USB")
  std::string selected_port;             // in: the remembered port; out: the chosen one
};

// One line of the expander choice: its text, the bus address it carries, whether the module can
// be updated (enabled) and whether it is ticked.
struct ExpanderChoiceLine {
  std::string text;
  uint16_t address = 0;
  bool enabled = false;
  bool checked = false;
};

// The expander choice dialog: a caption and one line per module found on the bus, in address
// order, with All, None, Ok and Cancel.
struct ExpanderChoiceRequest {
  std::string caption;
  std::vector<ExpanderChoiceLine> lines;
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
  // A question the run answered by itself because no one is there to ask: an unattended run
  // answers "Error - try again ?" Yes a few times (`answer` "Yes", `count` "1 of 3"). Said where
  // the unattended answers are said; nothing where there is no such place.
  virtual void NoteAnswerTaken(std::string_view question, std::string_view answer,
                               std::string_view count) {}

  // The hardware choice dialog; modal.
  virtual DialogAnswer ChooseDevice(const DeviceChoiceRequest& request) = 0;

  // The firmware caption above the status display, and the Info command's visibility.
  virtual void SetFirmwareCaption(std::string_view caption) = 0;
  virtual void ShowInfoCommand() = 0;
  // Hides the Info command again (a run that goes on with the firmware the operator chose).
  virtual void HideInfoCommand() {}
  // Hides the communication log, where the screen has one.
  virtual void HideCommunicationLog() {}

  // Ends the application once control returns to the message loop.
  virtual void RequestApplicationEnd() = 0;

  // The card address dialog; modal.
  virtual DialogAnswer ChooseAddress(const AddressChoiceRequest& request) = 0;
  // The expander choice dialog; modal. True for Ok, with the ticks carried back in
  // `request.lines` (only enabled lines can change); Cancel leaves the lines as they were. Where
  // no one can answer, the pre-checked lines are taken with Ok, and the lines with their ticks
  // are said as status text.
  virtual bool ChooseExpanders(ExpanderChoiceRequest& request) = 0;
  // The port and link options dialog; true for Ok. `request` carries the states back.
  virtual bool ShowPortDialog(PortDialogRequest& request) = 0;
  // The one-line input box; nothing when it was cancelled.
  virtual std::optional<std::string> InputText(std::string_view caption, std::string_view prompt,
                                               std::string_view initial) = 0;

  // The commands of the window during a run (the whole window too when `whole_window`), and
  // after it. Without a window there is nothing to enable.
  virtual void AllDisable(bool whole_window) {}
  virtual void AllEnable() {}
  // Input to the window again in the middle of a run that disabled it as a whole, so that the
  // operator can answer a question; the commands stay as they are.
  virtual void EnableWindow() {}
  // Panel 1 of the status bar: the link in use (" COM7").
  virtual void SetStatusBarText(std::string_view text) {}
  // The USB device list, shown while the run waits for the operator to choose one of several
  // attached devices (its lines are the HID link's); nothing where there is no window.
  virtual void ShowUsbDeviceList(bool shown) {}
  // The window's layout while the expander file server runs (wider, for the file lines), and
  // back again when it stops. Nothing where there is no window.
  virtual void ShowFileServerLayout(bool serving) {}
  // What ended the last run without success, where the screen shows errors (the window's status
  // bar); empty clears it. Never a question: an unattended run may be waiting for no one.
  virtual void ShowFailureReason(std::string_view reason) {}
};

}  // namespace isp
