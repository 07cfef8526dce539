// The dialogs of the window, created once at program start and kept for the program's lifetime:
// the port and link options dialog (with the serial port selector widget), the firmware choice,
// the card address choice, the expander choice and the information window; and the one-line
// input box. They hold no logic beyond their own rules: the procedure fills them and reads the
// answer through the Operator.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "transport/serial_port.h"
#include "ui/operator.h"

namespace isp {

// TZQRS: the serial port selector's widget. It draws the radio entries of the SerialPort
// (captions with accelerators, enabled states, the checked entry) and forwards a click to
// `SerialPort::RadioClick`; entries past the visible height scroll.
class TZQRS : public QScrollArea {
  Q_OBJECT
 public:
  TZQRS(SerialPort& port, QWidget* parent = nullptr);
  // Rebuilds the radio entries from the port's Entries and layout fields.
  void Rebuild();
  // The radio button of entry `index` (0 = no port); null when there is no such entry.
  QRadioButton* entry(int index) const;
  int entryCount() const { return int(buttons_.size()); }

 signals:
  void entryClicked(int index);

 private:
  SerialPort& port_;
  QWidget* inner_ = nullptr;
  std::vector<QRadioButton*> buttons_;
};

// TISP_RS: "Choose port", the port list and the link options.
class TISP_RS : public QDialog {
  Q_OBJECT
 public:
  // `do_not_scan` reads the main window's "Do &not scan COM ports" box at every show.
  TISP_RS(SerialPort& port, std::function<bool()> do_not_scan, QWidget* parent = nullptr);

  // Sets the captions and the options of `request` (visibility and states), shows the dialog
  // modally and carries the states and the chosen port (SerialPort::SelectedPort) back into
  // `request`. True for Ok.
  bool Run(PortDialogRequest& request);

  // FormShow and the Sc&an button: probes the ports with every control disabled and checks the
  // remembered entry again.
  void Rescan();

  TZQRS* ZQRS = nullptr;
  QCheckBox* CBslow = nullptr;
  QCheckBox* CBrst = nullptr;
  QCheckBox* CBrs485 = nullptr;
  QCheckBox* CBdirectRS = nullptr;
  QCheckBox* CBkorvex2expanders = nullptr;
  QPushButton* Bscan = nullptr;
  QPushButton* Bok = nullptr;
  QPushButton* Bcancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void ZQRSClick();
  void SetControlsEnabled(bool enabled);
  SerialPort& port_;
  std::function<bool()> do_not_scan_;
};

// TISP_CH: the firmware (or hardware) choice: a sorted drop-down list. The answer's `selected`
// is the index of the chosen line in the request's items, whatever order the list shows.
class TISP_CH : public QDialog {
  Q_OBJECT
 public:
  explicit TISP_CH(QWidget* parent = nullptr);
  DialogAnswer Run(const DeviceChoiceRequest& request);

  QLabel* STinfo = nullptr;
  QComboBox* CBhardware = nullptr;
  QPushButton* Bok = nullptr;
  QPushButton* Bcancel = nullptr;

 protected:
  void keyPressEvent(QKeyEvent* event) override;  // Escape presses Cancel
};

// TISP_ADR: the card address choice.
class TISP_ADR : public QDialog {
  Q_OBJECT
 public:
  explicit TISP_ADR(QWidget* parent = nullptr);
  DialogAnswer Run(const AddressChoiceRequest& request);

  QComboBox* CBadr = nullptr;
  QPushButton* Bok = nullptr;
  QPushButton* Bcancel = nullptr;

 protected:
  void keyPressEvent(QKeyEvent* event) override;  // Escape presses Cancel
};

// One line of the expander choice: its text, whether it can be updated (enabled), checked.
struct ExpanderLine {
  std::string text;
  bool enabled = true;
  bool checked = false;
};

// TISP_EXP: "Choose which ones you want to update", a check list that grows with its lines.
class TISP_EXP : public QDialog {
  Q_OBJECT
 public:
  explicit TISP_EXP(QWidget* parent = nullptr);
  // Shows the lines; true for Ok, with the checked states carried back into `lines`.
  bool Run(std::vector<ExpanderLine>& lines);
  void Fill(const std::vector<ExpanderLine>& lines);
  void BallClick();   // checks every enabled line
  void BnoneClick();  // unchecks every enabled line

  QListWidget* CLBexp = nullptr;
  QPushButton* Ball = nullptr;
  QPushButton* Bnone = nullptr;
  QPushButton* Bok = nullptr;
  QPushButton* Bcancel = nullptr;
};

// TISP_INFO: "Info", a read-only memo in an 11-point fixed-pitch font.
class TISP_INFO : public QDialog {
  Q_OBJECT
 public:
  explicit TISP_INFO(QWidget* parent = nullptr);
  // Puts `text` into the memo (caret at its end, nothing selected) and sizes the window so that
  // the memo's client area is `memo_width` x `memo_height` pixels.
  void SetText(const std::string& text, int memo_width, int memo_height);

  QPlainTextEdit* Minfo = nullptr;

 protected:
  void keyPressEvent(QKeyEvent* event) override;  // Ctrl+A selects all, Escape closes
};

// The one-line input box: caption, prompt, initial text; nothing when it was cancelled.
std::optional<std::string> InputBox(QWidget* parent, std::string_view caption,
                                    std::string_view prompt, std::string_view initial);

}  // namespace isp
