// The dialogs of the window, created once at program start and kept for the program's lifetime:
// the port and link options dialog (with the serial port selector widget), the firmware choice,
// the card address choice, the expander choice and the information window; and the one-line
// input box. They hold no logic beyond their own rules: the procedure fills them and reads the
// answer through the Operator.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFont>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "transport/serial_port.h"
#include "base/operator.h"

namespace isp {

// The dialogs' font: "MS Sans Serif" at `points` (8 unless said otherwise), or whatever the
// platform substitutes for it.
QFont DialogFont(int points = 8);
// A fixed-pitch font: "Courier New" where it is installed, else the system's fixed font.
QFont DialogFixedFont(int points);
// The system's texts are byte strings; each byte is one character (Latin-1) both ways, so that
// texts padded to columns by byte count stay in columns.
QString DialogText(std::string_view text);
std::string DialogString(const QString& text);

// A control's place in its dialog's client area, in pixels. Height 0: the control's own height.
struct DialogPlace {
  int left, top, width, height;
};
void PlaceControl(QWidget* control, const DialogPlace& place);
// Moves a window so that it sits at the centre of its screen's work area.
void CentreOnScreen(QWidget* window);

// TZQRS: the serial port selector's widget. It draws the radio entries of the SerialPort
// (captions with accelerators, enabled states, the checked entry) and forwards a click to
// `SerialPort::RadioClick`; entries past the visible height scroll. The SerialPort is the model:
// the buttons always show its Entries again after a click.
class TZQRS : public QScrollArea {
  Q_OBJECT
 public:
  TZQRS(SerialPort& port, QWidget* parent = nullptr);
  // Rebuilds the radio entries from the port's Entries and layout fields (and takes the port's
  // size when its last ZQinit chose the default layout).
  void Rebuild();
  // Shows the Entries' enabled and checked states on the buttons; rebuilds when the entries
  // themselves changed.
  void Refresh();
  // The radio button of entry `index` (0 = no port); null when there is no such entry.
  QRadioButton* entry(int index) const;
  int entryCount() const { return int(buttons_.size()); }

 signals:
  void entryClicked(int index);

 private:
  void EntryClicked(int index);
  SerialPort& port_;
  QWidget* inner_ = nullptr;
  std::vector<QRadioButton*> buttons_;
};

// TISP_RS: "Choose port", the port list and the link options. Creating it is FormCreate: the
// port list is built without probing, and the SerialPort's OnClick becomes this dialog's
// ZQRSClick (which also redraws the selector), so a RadioClick from anywhere shows here.
class TISP_RS : public QDialog {
  Q_OBJECT
 public:
  // `do_not_scan` reads the main window's "Do &not scan COM ports" box at every show; an empty
  // function reads as unchecked.
  TISP_RS(SerialPort& port, std::function<bool()> do_not_scan, QWidget* parent = nullptr);

  // Sets the captions and the options of `request` (visibility and states), lists the request's
  // first extra port after the ports (SerialPort::ExtraPort, put back as it was afterwards), shows
  // the dialog modally at the screen's centre, and on Ok carries the states and the chosen port
  // (SerialPort::SelectedPort) back into `request`: true. Cancel or Escape check the no-port entry
  // (SelectedPort empty) and leave `request` as it was: false.
  bool Run(PortDialogRequest& request);

  // FormShow and the Sc&an button: probes the ports with the selector hidden and every control
  // disabled, then checks the entry of the port that was checked before, when it is still listed
  // and can be opened.
  void Rescan();
  // True while Rescan probes the ports; the dialog cannot be ended meanwhile.
  bool probing() const { return probing_; }

  // Ok, Cancel and Escape end the dialog, except while the ports are probed: the probe pumps
  // window events, and a dialog ended before its modal loop starts would leave that loop running
  // with no window to end it.
  void done(int result) override;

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
  void FormCreate();
  void ZQRSClick();
  void SetControlsEnabled(bool enabled);
  QCheckBox* MakeOption(const char* name, const char* caption, int top);
  SerialPort& port_;
  std::function<bool()> do_not_scan_;
  bool probing_ = false;
};

// The frame of the two drop-down choices: a fixed client area, the drop-down, Ok (default) and
// Cancel at their places. Escape presses Cancel; the drop-down gets the focus when the dialog
// is shown and again at every activation. The answer's `selected` is the item data of the
// chosen line (its index in the request's items), -1 when no line is selected.
class DropDownDialog : public QDialog {
  Q_OBJECT
 public:
  QPushButton* Bok = nullptr;
  QPushButton* Bcancel = nullptr;

  struct Layout {
    const char* name;  // the form's name
    int width, height;
    const char* list_name;
    DialogPlace list;  // a drop-down takes its own height
    int list_rows;
    DialogPlace ok, cancel;
  };

 protected:
  DropDownDialog(const Layout& layout, QWidget* parent);
  // Shows the dialog once with `caption` and the lines already in the list.
  DialogAnswer Show(std::string_view caption);

  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

  QComboBox* list_ = nullptr;
};

// TISP_CH: the firmware (or hardware) choice: a drop-down list sorted by text (letter case
// aside; equal texts keep the request's order), nothing selected at first. Run shows the dialog
// once, and the caller shows it again when it wants a line.
class TISP_CH : public DropDownDialog {
  Q_OBJECT
 public:
  explicit TISP_CH(QWidget* parent = nullptr);
  DialogAnswer Run(const DeviceChoiceRequest& request);

  QLabel* STinfo = nullptr;
  QComboBox* CBhardware = nullptr;
};

// TISP_ADR: the card address choice: the request's lines in their order, the preselected one
// selected (none when it is out of range).
class TISP_ADR : public DropDownDialog {
  Q_OBJECT
 public:
  explicit TISP_ADR(QWidget* parent = nullptr);
  DialogAnswer Run(const AddressChoiceRequest& request);

  QComboBox* CBadr = nullptr;
};

// TISP_EXP: "Choose which ones you want to update", a check list of the expanders found on the
// bus, one line per module; each item carries its bus address as its value (Qt::UserRole). The
// window grows by one item height (16 pixels) for each line beyond four, up to 32 lines; beyond
// that the list scrolls. It keeps its width and never shrinks below its first size.
class TISP_EXP : public QDialog {
  Q_OBJECT
 public:
  explicit TISP_EXP(QWidget* parent = nullptr);
  // Shows the request's lines under its caption (the dialog's own when the request has none);
  // true for Ok, with the ticks carried back into `request.lines`. Cancel leaves them as they
  // were.
  bool Run(ExpanderChoiceRequest& request);
  // Puts the lines into the list (a disabled line cannot be changed by the operator) and sizes
  // the window for them. A window that is shown and grows past the bottom of the screen's work
  // area moves up into it.
  void Fill(const std::vector<ExpanderChoiceLine>& lines);
  // The checked state of every line, in order.
  std::vector<bool> CheckedStates() const;
  void BallClick();   // checks every enabled line
  void BnoneClick();  // unchecks every enabled line

  QListWidget* CLBexp = nullptr;
  QPushButton* Ball = nullptr;
  QPushButton* Bnone = nullptr;
  QPushButton* Bok = nullptr;
  QPushButton* Bcancel = nullptr;

 private:
  void SetAllEnabledLines(bool checked);
  void Grow(int line_count);
};

// TISP_INFO: "Info", a read-only memo in an 11-point fixed-pitch font that fills the window,
// shown at the screen's centre.
class TISP_INFO : public QDialog {
  Q_OBJECT
 public:
  explicit TISP_INFO(QWidget* parent = nullptr);
  // Puts `text` into the memo (lines end in CR LF or LF; caret at its end, nothing selected)
  // and sizes the window so that the memo's client area is `memo_width` x `memo_height` pixels.
  // The memo has no scroll bars: the window is sized for its text.
  void SetText(const std::string& text, int memo_width, int memo_height);

  QPlainTextEdit* Minfo = nullptr;

 protected:
  void keyPressEvent(QKeyEvent* event) override;               // Ctrl+A selects all, Escape closes
  bool eventFilter(QObject* watched, QEvent* event) override;  // the same keys in the memo
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  bool FormKeyPress(QKeyEvent* event);
};

// The one-line input box: caption, prompt, initial text (all of it selected); Ok gives the
// text, Cancel, Escape or closing the box give nothing. Modal; made anew for each question.
std::optional<std::string> InputBox(QWidget* parent, std::string_view caption,
                                    std::string_view prompt, std::string_view initial);

}  // namespace isp
