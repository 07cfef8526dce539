// TispFORM: the main window. Four picture buttons (Open, Program, Stop, Info), the firmware
// caption, the status display, the firmware-choice and port-scan boxes, the USB device list, the
// hidden communication log and the status bar. It turns the operator's commands into calls of the
// programming procedure and keeps the commands' enabled states; it never talks to a device
// itself. The dialogs are created by it once and live as long as it.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPoint>
#include <QPushButton>
#include <QRect>
#include <QSocketNotifier>
#include <QStatusBar>
#include <QTimer>
#include <QWidget>
#include <optional>
#include <string_view>

#include "window/dialogs.h"
#include "window/zq_image.h"
#include "window/zq_status.h"

namespace isp {

class CommLog;
class HidLink;
class SerialPort;
struct ProcedureContext;

// Where the main window goes on the work area: centred across; down, 200 pixels above the centre,
// or at the top edge when that would leave less than 200 pixels above it (or the window is taller
// than the work area).
struct WindowPlacement {
  int left = 0;
  int top = 0;
};
WindowPlacement PlaceOnWorkArea(int work_left, int work_top, int work_width, int work_height,
                                int window_width, int window_height);

// The character a key press gives as the window hears it: Ctrl with a letter gives its control
// character (Ctrl+P is 16), Escape gives 27, others their text's first character, 0 for none.
char KeyCharacter(int key, Qt::KeyboardModifiers modifiers, const QString& text);

class TispFORM : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kClientWidth = 688;
  static constexpr int kClientHeight = 350;
  static constexpr int kTimerMs = 100;
  // The command keys, as the characters they give.
  static constexpr char kCtrlA = 1;
  static constexpr char kCtrlO = 15;
  static constexpr char kCtrlP = 16;
  static constexpr char kCtrlI = 9;
  static constexpr char kEscape = 27;
  // While the expander file server runs, the window, its caption, the status display and the
  // first status-bar panel are this much wider, and the window this much further left (half
  // the widening: it grows about its centre).
  static constexpr int kFileServerWidening = 216;
  static constexpr int kFileServerShift = kFileServerWidening / 2;
  // The USB device list as it is made (room for two lines), and the height of one line.
  static constexpr int kUsbListLeft = 88;
  static constexpr int kUsbListTop = 289;
  static constexpr int kUsbListWidth = 593;
  static constexpr int kUsbListHeight = 32;
  static constexpr int kUsbLineHeight = 14;

  // Where the window of the file server's layout goes: kFileServerShift left of the narrow
  // window's `left`, then kept on its screen: the right edge within the screen's width
  // (`screen` is its whole geometry), the bottom within the work area, then the left and top no
  // further out than the screen's own. `width` and `height` are the wide window's, frame
  // included. A window wider than the screen keeps its left edge on the screen's.
  static WindowPlacement FileServerPlacement(int left, int top, int width, int height,
                                             const QRect& screen, const QRect& work_area);

  // FormCreate: the controls in their places, the caption "ISP", the hints, Info hidden, the
  // placement on the screen's work area, the keep-alive timer running.
  explicit TispFORM(QWidget* parent = nullptr);
  ~TispFORM() override;

  // Creates the dialogs (port and link options, firmware choice, card address, expander choice,
  // information) over the program's serial port selector. Once.
  void CreateDialogs(SerialPort& port);
  // The program's records the commands work on, and the communication log the log boxes switch
  // (may be null). Until then the commands and the timer do nothing.
  void Attach(ProcedureContext& ctx, CommLog* comm_log);
  // The USB HID link the device list shows and hands the operator's choice to, and a descriptor
  // that is readable while its backend's plug events and reports wait (-1 for none: the 100 ms
  // timer looks for them instead). Plug events reach the link through it while no run goes; a
  // run's idle steps look too. The window sets the link's list-changed handler (the only one).
  // A null link detaches the window from it, before the link goes.
  void AttachUsb(HidLink* hid_link, int event_fd);

  // The commands' states around a long operation. AllDisable(true) also keeps Stop disabled and
  // input away from the window; AllDisable(false) enables Stop.
  void AllDisable(bool stop_too);
  void AllEnable();

  // Input to the window (mouse and keyboard) as the start-up and a run switch it: the main window
  // itself, and the application's top-level window that AllDisable(true) disables. Input reaches
  // the window only while both are enabled; the controls keep their looks.
  void SetMainWindowEnabled(bool enabled);
  void SetApplicationInputEnabled(bool enabled);
  bool InputEnabled() const { return main_window_enabled_ && application_input_enabled_; }

  // The commands.
  void IopenClick();
  void IprogramClick();
  void IstopClick();
  void IinfoClick();
  // A character the window heard (key preview): runs the command of Ctrl+O, Ctrl+P, Esc or Ctrl+I
  // when its button is visible and enabled. True when a command ran.
  bool FormKeyPress(char key);
  // A character in the log memo: Ctrl+A selects the whole log. True when it was taken.
  bool MlogKeyPress(char key);
  // The 100 ms timer: the keep-alive of a device that waits in its bootloader.
  void ispTimerTimer();

  // The firmware caption (two lines: name and version).
  void SetCaption(std::string_view caption);
  // Panel 1 of the status bar: the link in use (a port's name, or the USB device's strings), in
  // UTF-8.
  void SetLinkText(std::string_view text);
  // What ended the last run without success, in the status bar; empty clears it.
  void ShowFailureText(std::string_view text);
  // The file server's layout: on true the window widens (see kFileServerWidening), moves left
  // and is kept on its screen; on false the sizes and the position it had come back exactly.
  // Each state is taken once: a second true or false changes nothing.
  void ShowFileServerLayout(bool serving);
  bool file_server_layout() const { return narrow_position_.has_value(); }
  // Before the port dialog: the log controls hidden, the traffic log switched off.
  void HideLogControls();
  // The USB device list while the procedure waits for the operator's choice: shown above the
  // status display, taller for more than two devices, nothing selected, focused. False hides it.
  void ShowUsbDeviceList(bool shown);
  // The operator's choice of the selected line of the USB device list (double click or Enter):
  // the HID link opens that device. False when nothing was chosen (the link is not active, the
  // list is empty or no line is selected).
  bool LBhiddevsChoose();
  // A command is running (Program, Info, Open).
  bool busy() const { return busy_; }

  TZQImage* Iopen = nullptr;
  TZQImage* Iprogram = nullptr;
  TZQImage* Istop = nullptr;
  TZQImage* Iinfo = nullptr;
  QLabel* Lver = nullptr;
  TZQStatus* Info1 = nullptr;
  QCheckBox* CBman = nullptr;
  QCheckBox* CBdonotscan = nullptr;
  QListWidget* LBhiddevs = nullptr;
  QPlainTextEdit* Mlog = nullptr;
  QCheckBox* CBlogcomm = nullptr;
  QCheckBox* CBlogprog = nullptr;
  QPushButton* Bclearlog = nullptr;
  QStatusBar* StatusBar1 = nullptr;
  QLabel* StatusPanel0 = nullptr;
  QLabel* StatusPanel1 = nullptr;
  QTimer* ispTimer = nullptr;

  TISP_RS* ISP_RS = nullptr;
  TISP_CH* ISP_CH = nullptr;
  TISP_ADR* ISP_ADR = nullptr;
  TISP_EXP* ISP_EXP = nullptr;
  TISP_INFO* ISP_INFO = nullptr;

 protected:
  // FormClose: refused while an operation runs.
  void closeEvent(QCloseEvent* event) override;
  // Key preview and the window's input switch.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Whether the device type in use is served over USB in this run.
  bool UsbProgrammed() const;
  // The HID link's list changed: the lines again, and panel 1 while the HID link is active.
  void UsbListChanged();
  // The list's place while shown: its bottom edge where it was put at creation, one line's
  // height more for each line beyond two, its top no higher than the status display's.
  void PlaceUsbList();
  // Runs `command` as the running operation; false when another one runs.
  template <class F>
  bool RunCommand(F&& command);
  void AppendLog(std::string_view line);

  ProcedureContext* ctx_ = nullptr;
  CommLog* comm_log_ = nullptr;
  HidLink* hid_link_ = nullptr;
  QSocketNotifier* hid_notifier_ = nullptr;  // on the HID backend's descriptor, where it has one
  int lbhiddevs_top_ = 0;
  bool main_window_enabled_ = true;
  bool application_input_enabled_ = true;
  bool busy_ = false;
  // Where the window was before the file server's layout widened it; empty while it is narrow.
  std::optional<QPoint> narrow_position_;
};

}  // namespace isp
