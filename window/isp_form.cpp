// The core's headers come before Qt's: Qt's `slots` keyword macro would eat the firmware set's
// member of that name.
#include "ui/info_text.h"
#include "firmware/device_sets.h"
#include "link/device_record.h"
#include "link/hid_link.h"
#include "link/keep_alive.h"
#include "procedure/procedure_context.h"
#include "procedure/programming.h"
#include "transport/serial_port.h"
#include "ui/comm_log.h"
// Then the window's.
#include "window/isp_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QScreen>
#include <algorithm>
#include <string>

namespace isp {
namespace {

// The name is both the window's title and the caption given to the status model, so the two start
// out the same.
constexpr char kTitle[] = "ISP";
constexpr char kStatusPanelText[] = " Firmware update";
constexpr int kStatusPanel0Width = 456;
constexpr int kPlacementRise = 200;  // the window sits this far above the work area's centre
constexpr int kCaptionPixels = 15;
constexpr int kCheckBoxHeight = 17;
constexpr int kLogHeight = 100;

constexpr int kButtonSize = 31;
// One toolbar button: the member the constructor stores it in, its left edge, its tool tip and the
// slot its click runs. The pointers to members let one loop make all four.
struct ButtonPlace {
  TZQImage* TispFORM::*button;
  int left;
  const char* hint;
  void (TispFORM::*click)();
};
// Buttons of 31 pixels sit 40 apart from x = 8, leaving 9 pixels between neighbours, all on a row
// at y = 8.
constexpr ButtonPlace kButtons[] = {
    {&TispFORM::Iopen, 8, "Open file (Ctrl+O)", &TispFORM::IopenClick},
    {&TispFORM::Iprogram, 48, "Program (Ctrl+P)", &TispFORM::IprogramClick},
    {&TispFORM::Istop, 88, "Stop (ESC)", &TispFORM::IstopClick},
    {&TispFORM::Iinfo, 128, "Info (Ctrl+I)", &TispFORM::IinfoClick},
};

// The commands of the keys, each run only while its button is visible and enabled.
struct KeyCommand {
  char key;
  TZQImage* TispFORM::*button;
  void (TispFORM::*command)();
};
// The keys are the characters KeyCharacter returns, so Ctrl+O arrives here as its control code,
// not as 'O'. FormKeyPress runs the first entry whose key matches.
constexpr KeyCommand kKeyCommands[] = {
    {TispFORM::kCtrlO, &TispFORM::Iopen, &TispFORM::IopenClick},
    {TispFORM::kCtrlP, &TispFORM::Iprogram, &TispFORM::IprogramClick},
    {TispFORM::kEscape, &TispFORM::Istop, &TispFORM::IstopClick},
    {TispFORM::kCtrlI, &TispFORM::Iinfo, &TispFORM::IinfoClick},
};

constexpr int kLogPoints = 9;

// Texts with CR LF line ends, for widgets that break lines at LF.
QString WithoutCarriageReturns(std::string_view text) {
  QString out = DialogText(text);
  out.remove(QLatin1Char('\r'));
  return out;
}

// The width is the box's size hint, so the caption is never cut; the height is a fixed 17 pixels
// for every box.
QCheckBox* MakeCheckBox(QWidget* parent, const char* caption, int left, int top) {
  auto* box = new QCheckBox(QString::fromLatin1(caption), parent);
  box->setGeometry(left, top, box->sizeHint().width(), kCheckBoxHeight);
  return box;
}

// The events that eventFilter swallows while input is off. ShortcutOverride is listed so a
// shortcut cannot fire during an operation either.
bool IsInputEvent(QEvent::Type type) {
  switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Centres the window, then lifts it by kPlacementRise. For a work area of 1280 × 1024 and a window
// of 688 × 400: top = (1024 − 400) / 2 = 312, less 200 is 112; left = (1280 − 688) / 2 = 296. A
// centred top under 200, negative ones included, becomes 0, and a negative left becomes 0, both
// relative to the work area's origin.
WindowPlacement PlaceOnWorkArea(int work_left, int work_top, int work_width, int work_height,
                                int window_width, int window_height) {
  int top = (work_height - window_height) / 2;
  top = top < kPlacementRise ? 0 : top - kPlacementRise;
  int left = (work_width - window_width) / 2;
  if (left < 0) left = 0;
  return {work_left + left, work_top + top};
}

// Escape wins over any modifiers. Ctrl+letter, with neither Alt nor Meta held, gives a control
// code from 1 to 26 (Ctrl+A is 1, Ctrl+O is 15). Otherwise the first UTF-16 unit of the text is
// used when it is below 0x100; 0 means no command.
char KeyCharacter(int key, Qt::KeyboardModifiers modifiers, const QString& text) {
  if (key == Qt::Key_Escape) return TispFORM::kEscape;
  if (key == Qt::Key_Tab || key == Qt::Key_Backtab) return 0;  // moves the focus
  const bool control = modifiers.testFlag(Qt::ControlModifier) &&
                       !modifiers.testFlag(Qt::AltModifier) &&
                       !modifiers.testFlag(Qt::MetaModifier);
  if (control && key >= Qt::Key_A && key <= Qt::Key_Z) return char(key - Qt::Key_A + 1);
  if (text.isEmpty()) return 0;
  const char16_t c = text.at(0).unicode();
  return c < 0x100 ? char(c) : 0;
}

// With CustomizeWindowHint only the listed hints apply, so there is a title, system menu, minimise
// and close but no maximise button; the fixed size also stops resizing.
TispFORM::TispFORM(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint) {
  setFixedSize(kClientWidth, kClientHeight);

  for (const ButtonPlace& place : kButtons) {
    TZQImage* button = new TZQImage(this);
    button->setGeometry(place.left, 8, kButtonSize, kButtonSize);
    button->setToolTip(QString::fromLatin1(place.hint));
    connect(button, &TZQImage::clicked, this, place.click);
    // The button is stored before the calls below dereference Iopen to Iinfo through those
    // members.
    this->*place.button = button;
  }
  Iopen->ZQdisable("II_open");
  Iprogram->ZQdisable("II_prog");
  Istop->ZQdisable("II_stop");
  Iinfo->ZQdisable("II_info");

  Lver = new QLabel(this);
  Lver->setGeometry(168, 7, 512, 33);
  Lver->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  QFont caption_font = DialogFixedFont(kLogPoints);
  caption_font.setPixelSize(kCaptionPixels);
  caption_font.setBold(true);
  Lver->setFont(caption_font);

  Info1 = new TZQStatus(this);
  Info1->setGeometry(8, 48, 672, 240);

  CBman = MakeCheckBox(this, "&Manual firmware select", 8, 288);
  CBdonotscan = MakeCheckBox(this, "Do &not scan COM ports", 8, 305);

  LBhiddevs = new QListWidget(this);
  LBhiddevs->setGeometry(kUsbListLeft, kUsbListTop, kUsbListWidth, kUsbListHeight);
  // The list's first top edge, from which PlaceUsbList grows it upwards.
  lbhiddevs_top_ = LBhiddevs->y();
  LBhiddevs->setFont(DialogFixedFont(kLogPoints));
  LBhiddevs->setSelectionMode(QAbstractItemView::SingleSelection);
  // Lines of one height (see kUsbLineHeight), cut at the right edge: a scroll bar across would
  // cover the two lines the box has room for.
  LBhiddevs->setUniformItemSizes(true);
  LBhiddevs->setTextElideMode(Qt::ElideRight);
  LBhiddevs->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  LBhiddevs->setEnabled(false);
  LBhiddevs->hide();

  Mlog = new QPlainTextEdit(this);
  Mlog->setGeometry(8, 326, 672, kLogHeight);
  Mlog->setReadOnly(true);
  Mlog->setFont(DialogFixedFont(kLogPoints));
  Mlog->hide();
  CBlogcomm = MakeCheckBox(this, "&Logging", 545, 305);
  CBlogcomm->hide();
  CBlogprog = MakeCheckBox(this, "Log &prog", 611, 305);
  CBlogprog->hide();
  Bclearlog = new QPushButton(QStringLiteral("&Clear log"), this);
  Bclearlog->setGeometry(472, 304, 65, 19);
  Bclearlog->hide();

  StatusBar1 = new QStatusBar(this);
  StatusBar1->setSizeGripEnabled(false);
  StatusPanel0 = new QLabel(QString::fromLatin1(kStatusPanelText), StatusBar1);
  StatusPanel0->setFixedWidth(kStatusPanel0Width);
  StatusPanel1 = new QLabel(StatusBar1);
  StatusBar1->addWidget(StatusPanel0);
  StatusBar1->addWidget(StatusPanel1, 1);
  const int bar_height = StatusBar1->sizeHint().height();
  // The widget has no layout, so the bar is set along the bottom edge by hand from its own height
  // hint.
  StatusBar1->setGeometry(0, kClientHeight - bar_height, kClientWidth, bar_height);

  // The window's title is the application's title (the task bar shows it). No application
  // display name: the window system would add it to every title ("ISP - 45% - Writing — ISP").
  setWindowTitle(QString::fromLatin1(kTitle));
  Info1->model().SetFormCaption(kTitle);
  // The title shows the status line without the spaces that pad it to the display's width.
  Info1->SetTitleHandler([this](std::string_view title) {
    // An empty or all-blank status gives npos and so an empty title; "ISP - 45%   " becomes "ISP -
    // 45%".
    const size_t end = title.find_last_not_of(' ');
    setWindowTitle(DialogText(title.substr(0, end == std::string_view::npos ? 0 : end + 1)));
  });
  Iinfo->hide();

  // Without a primary screen the window keeps the position Qt gives it.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    const WindowPlacement at = PlaceOnWorkArea(area.x(), area.y(), area.width(), area.height(),
                                               width(), height());
    move(at.left, at.top);
  }

  // These handlers test ctx_ and comm_log_ because the boxes can be toggled before Attach runs.
  connect(CBman, &QCheckBox::toggled, this, [this](bool on) {
    if (ctx_) ctx_->port_options.CBman = on;
  });
  connect(CBlogcomm, &QCheckBox::toggled, this, [this](bool on) {
    if (comm_log_) comm_log_->set_traffic_on(on);
  });
  connect(CBlogprog, &QCheckBox::toggled, this, [this](bool on) {
    if (comm_log_) comm_log_->set_status_on(on);
  });
  connect(Bclearlog, &QPushButton::clicked, Mlog, &QPlainTextEdit::clear);
  connect(LBhiddevs, &QListWidget::itemDoubleClicked, this, [this] { LBhiddevsChoose(); });

  ispTimer = new QTimer(this);
  ispTimer->setInterval(kTimerMs);
  connect(ispTimer, &QTimer::timeout, this, &TispFORM::ispTimerTimer);
  ispTimer->start();

  // An application-wide filter, so keys and clicks sent to any child widget reach eventFilter
  // first; the destructor removes it when the application still exists.
  qApp->installEventFilter(this);
}

TispFORM::~TispFORM() {
  if (qApp) qApp->removeEventFilter(this);
}

// Only the first call makes the dialogs; later calls keep them, even with another port. The port
// dialog reads CBdonotscan whenever it asks, not once here.
void TispFORM::CreateDialogs(SerialPort& port) {
  if (ISP_RS != nullptr) return;
  ISP_RS = new TISP_RS(port, [this] { return CBdonotscan->isChecked(); }, this);
  ISP_CH = new TISP_CH(this);
  ISP_ADR = new TISP_ADR(this);
  ISP_EXP = new TISP_EXP(this);
  ISP_INFO = new TISP_INFO(this);
}

// ctx_ is set before setChecked, so the toggled handler writes the same value back into the
// context. The log is then given its sink and the current state of both log boxes.
void TispFORM::Attach(ProcedureContext& ctx, CommLog* comm_log) {
  ctx_ = &ctx;
  comm_log_ = comm_log;
  CBman->setChecked(ctx.port_options.CBman);
  if (comm_log_) {
    comm_log_->set_sink([this](std::string_view line) { AppendLog(line); });
    comm_log_->set_traffic_on(CBlogcomm->isChecked());
    comm_log_->set_status_on(CBlogprog->isChecked());
  }
}

// The old link's callback is cleared before the link is replaced, and a null link only detaches.
// With a negative descriptor no notifier is made and ispTimerTimer polls instead; the list is
// filled once at the end.
void TispFORM::AttachUsb(HidLink* hid_link, int event_fd) {
  if (hid_link_ != nullptr) hid_link_->set_on_list_changed(nullptr);
  delete hid_notifier_;
  hid_notifier_ = nullptr;
  hid_link_ = hid_link;
  if (hid_link_ == nullptr) return;
  hid_link_->set_on_list_changed([this] { UsbListChanged(); });
  if (event_fd >= 0) {
    hid_notifier_ = new QSocketNotifier(event_fd, QSocketNotifier::Read, this);
    // Poll takes every waiting event, so the descriptor is quiet again afterwards.
    connect(hid_notifier_, &QSocketNotifier::activated, this, [this] { hid_link_->Poll(); });
  }
  UsbListChanged();
}

// Needs an attached link. The items are added in the order of devices(), so a row number is an
// index into that list for Choose.
void TispFORM::UsbListChanged() {
  LBhiddevs->clear();
  for (const HidListEntry& entry : hid_link_->devices()) {
    // The device's strings are UTF-8.
    auto* item = new QListWidgetItem(QString::fromUtf8(entry.line), LBhiddevs);
    // The width is the view's (a list's lines span it); the height is the line step the box
    // grows by.
    item->setSizeHint(QSize(0, kUsbLineHeight));
  }
  if (!LBhiddevs->isHidden()) PlaceUsbList();
  if (hid_link_->Active()) SetLinkText(hid_link_->status_panel());
}

// With 5 devices, 3 lines are extra and the top rises by 3 × kUsbLineHeight, but never above
// Info1's top; the height is whatever reaches the fixed bottom.
void TispFORM::PlaceUsbList() {
  // The box was made for two lines; from the third on it grows upwards by a line each, its bottom
  // edge staying put, and stops at the status display's top (more lines scroll).
  const int bottom = lbhiddevs_top_ + kUsbListHeight;
  const int extra_lines = std::max(LBhiddevs->count() - 2, 0);
  const int top = std::max(lbhiddevs_top_ - extra_lines * kUsbLineHeight, Info1->y());
  LBhiddevs->setGeometry(LBhiddevs->x(), top, LBhiddevs->width(), bottom - top);
}

void TispFORM::ShowUsbDeviceList(bool shown) {
  if (!shown) {
    LBhiddevs->hide();
    LBhiddevs->setEnabled(false);
    return;
  }
  PlaceUsbList();
  LBhiddevs->raise();  // over the status display it covers
  LBhiddevs->clearSelection();
  LBhiddevs->setEnabled(true);
  LBhiddevs->show();
  LBhiddevs->setFocus();
}

bool TispFORM::LBhiddevsChoose() {
  // False, doing nothing, without an active link, without devices, or with no selected line.
  if (hid_link_ == nullptr || !hid_link_->Active() || hid_link_->devices().empty()) return false;
  const QList<QListWidgetItem*> selected = LBhiddevs->selectedItems();
  if (selected.isEmpty()) return false;
  const int row = LBhiddevs->row(selected.front());
  return row >= 0 && hid_link_->Choose(size_t(row));
}

bool TispFORM::UsbProgrammed() const {
  // USB programming means the device type has a USB family and no serial port was chosen.
  return ctx_ != nullptr && DeviceRecordFor(ctx_->set.DeviceTypeCode).usb.family &&
         ctx_->proc.SerialChosen == 0;
}

// With stop_too false, Stop stays usable while everything else is off; with true, application
// input is cut too. The final processEvents draws that state before the caller's long operation
// starts.
void TispFORM::AllDisable(bool stop_too) {
  if (!CBdonotscan->isHidden()) CBdonotscan->setFocus();
  Iopen->ZQdisable("II_open");
  Iprogram->ZQdisable("II_prog");
  Iinfo->ZQdisable("II_info");
  if (stop_too) {
    Istop->ZQdisable("II_stop");
  } else {
    Istop->ZQenable("IA_stop");
  }
  CBman->hide();
  CBdonotscan->hide();
  if (stop_too) SetApplicationInputEnabled(false);
  // The flags are cleared before the new state is drawn, so that a Stop pressed while it is
  // drawn stops the operation that is starting.
  if (ctx_) {
    ctx_->e.state.AbortFlag = false;
    ctx_->e.state.StopRequested = false;
  }
  QCoreApplication::processEvents();
}

// Open stays disabled here as well; Program and Info come back. The port is forgotten unless the
// run ended with one of the three kept results and no Stop was requested.
void TispFORM::AllEnable() {
  Iopen->ZQdisable("II_open");
  Iprogram->ZQenable("IA_prog");
  Iinfo->ZQenable("IA_info");
  Istop->ZQdisable("II_stop");
  const bool manual = ctx_ != nullptr && ctx_->set.ShowManualSelect;
  CBman->setVisible(manual);
  if (manual) Iinfo->show();
  const DeviceRecord& device =
      DeviceRecordFor(ctx_ != nullptr ? ctx_->set.DeviceTypeCode : kNoDeviceType);
  CBdonotscan->setVisible(!UsbProgrammed() || device.port_dialog.scan_choice);
  SetMainWindowEnabled(true);
  SetApplicationInputEnabled(true);
  QCoreApplication::processEvents();
  if (ctx_ == nullptr) return;
  LinkState& state = ctx_->e.state;
  const int result = ctx_->ExitLow();
  const bool port_kept =
      result == kExitNotUpdated || result == kExitSameVersion || result == kExitUpdated;
  if (!port_kept || state.StopRequested) {
    // The next run asks for its port again.
    ctx_->e.port.RadioClick(0);
    ctx_->e.port.SelectedPort.clear();
    if (!UsbProgrammed()) SetLinkText(" ");
  }
  state.AbortFlag = false;
  state.StopRequested = false;
  CBman->setChecked(ctx_->port_options.CBman);  // a cancelled port dialog clears it
}

void TispFORM::SetMainWindowEnabled(bool enabled) { main_window_enabled_ = enabled; }

void TispFORM::SetApplicationInputEnabled(bool enabled) { application_input_enabled_ = enabled; }

// Returns false and runs nothing without a context or while a command runs; the commands process
// events, so a second click can arrive during one. busy_ also keeps the window from closing.
template <class F>
bool TispFORM::RunCommand(F&& command) {
  if (ctx_ == nullptr || busy_) return false;
  busy_ = true;
  command();
  busy_ = false;
  return true;
}

void TispFORM::IopenClick() {
  RunCommand([this] {
    AllDisable(true);
    ctx_->loader.OpenFile("", 0, 0);  // the default firmware of the set again
    AllEnable();
  });
}

void TispFORM::IprogramClick() {
  RunCommand([this] {
    // The communication log of this run only.
    Mlog->clear();
    if (comm_log_) comm_log_->Clear();
    ::isp::IprogramClick(*ctx_);
  });
}

// Not wrapped in RunCommand, so Stop works while another command holds busy_.
void TispFORM::IstopClick() {
  if (ctx_) ::isp::IstopClick(*ctx_);
}

void TispFORM::IinfoClick() {
  RunCommand([this] {
    const InfoText info = BuildInfoText(ctx_->set.entries, ctx_->set.Image.all());
    const InfoMemoSize size = InfoMemoSizeFor(info);
    // The dialogs exist only after CreateDialogs; before that Info does nothing.
    if (ISP_INFO == nullptr) return;
    ISP_INFO->SetText(WithoutCarriageReturns(info.text).toStdString(), size.width, size.height);
    AllDisable(true);
    ISP_INFO->exec();
    AllEnable();
  });
}

bool TispFORM::FormKeyPress(char key) {
  for (const KeyCommand& k : kKeyCommands) {
    if (k.key != key) continue;
    const TZQImage* button = this->*k.button;
    // A key whose button is hidden or disabled runs nothing and returns false, so the key goes on
    // to its widget.
    if (button->isHidden() || !button->isEnabled()) return false;
    (this->*k.command)();
    return true;
  }
  return false;
}

bool TispFORM::MlogKeyPress(char key) {
  if (key != kCtrlA) return false;
  Mlog->selectAll();
  return true;
}

void TispFORM::ispTimerTimer() {
  // Where the HID backend has no descriptor to watch, its plug events are looked for here.
  if (hid_link_ != nullptr && hid_notifier_ == nullptr) hid_link_->Poll();
  // Called every kTimerMs while the window exists; the keep-alive tick needs the context.
  if (ctx_) KeepAliveTick(ctx_->e);
}

void TispFORM::SetCaption(std::string_view caption) { Lver->setText(WithoutCarriageReturns(caption)); }

void TispFORM::SetLinkText(std::string_view text) {
  StatusPanel1->setText(QString::fromUtf8(text.data(), qsizetype(text.size())));
}

void TispFORM::ShowFailureText(std::string_view text) {
  if (text.empty()) {
    StatusBar1->clearMessage();
  } else {
    StatusBar1->showMessage(DialogText(text));
  }
}

// The window moves kFileServerShift left, then is clamped: on a 1280-wide screen a 908-wide
// frame's left edge is at most 372, and with a work area 984 high a 354-high frame's top is at
// most 630. The screen's origin is applied last, so a frame wider or taller than the screen keeps
// its left or top edge on the screen.
WindowPlacement TispFORM::FileServerPlacement(int left, int top, int width, int height,
                                              const QRect& screen, const QRect& work_area) {
  left = std::min(left - kFileServerShift, screen.x() + screen.width() - width);
  top = std::min(top, work_area.y() + work_area.height() - height);
  return {std::max(left, screen.x()), std::max(top, screen.y())};
}

void TispFORM::ShowFileServerLayout(bool serving) {
  // A repeated call changes nothing, so widths are never widened or narrowed twice.
  if (serving == file_server_layout()) return;
  const int grow = serving ? kFileServerWidening : -kFileServerWidening;
  // Narrowing goes back to the exact position saved when widening, not to one computed from the
  // wide window.
  const QPoint narrow = serving ? pos() : *narrow_position_;
  setFixedSize(width() + grow, height());
  Lver->resize(Lver->width() + grow, Lver->height());
  Info1->resize(Info1->width() + grow, Info1->height());
  StatusPanel0->setFixedWidth(StatusPanel0->width() + grow);
  // The bar runs along the window's bottom edge; panel 1 takes what panel 0 leaves.
  StatusBar1->resize(StatusBar1->width() + grow, StatusBar1->height());
  if (!serving) {
    move(narrow);
    narrow_position_.reset();
    return;
  }
  narrow_position_ = narrow;
  const QScreen* on = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
  if (on == nullptr) {
    move(narrow.x() - kFileServerShift, narrow.y());
    return;
  }
  // The frame is read after the resize, so the placement sees the widened size including the
  // window system's border.
  const QRect frame = frameGeometry();
  const WindowPlacement at = FileServerPlacement(narrow.x(), narrow.y(), frame.width(),
                                                 frame.height(), on->geometry(),
                                                 on->availableGeometry());
  move(at.left, at.top);
}

void TispFORM::HideLogControls() {
  Mlog->hide();
  CBlogcomm->hide();
  CBlogprog->hide();
  Bclearlog->hide();
  // Unchecking fires the toggled handler, which turns traffic logging off as well.
  CBlogcomm->setChecked(false);
}

void TispFORM::AppendLog(std::string_view line) { Mlog->appendPlainText(DialogText(line)); }

// Refused while a command runs or Stop is available; otherwise the USB device is released before
// closing.
void TispFORM::closeEvent(QCloseEvent* event) {
  const bool stoppable = !Istop->isHidden() && Istop->isEnabled();
  if (busy_ || stoppable) {
    event->ignore();  // an operation runs: Stop it first
    return;
  }
  if (hid_link_ != nullptr) hid_link_->Release();  // the USB device held since the last run
  event->accept();
}

bool TispFORM::eventFilter(QObject* watched, QEvent* event) {
  // Only input events to widgets are looked at; everything else passes untouched.
  if (!IsInputEvent(event->type()) || !watched->isWidgetType()) return false;
  QWidget* target = static_cast<QWidget*>(watched);
  if (target != this && !isAncestorOf(target)) return false;  // another window: a dialog
  // While input is off, every input event for this window or its children is swallowed.
  if (!InputEnabled()) return true;
  if (event->type() != QEvent::KeyPress) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  const char c = KeyCharacter(key->key(), key->modifiers(), key->text());
  // In the log, Ctrl+A selects the log's text before the form's keys are tried.
  if ((target == Mlog || Mlog->isAncestorOf(target)) && MlogKeyPress(c)) return true;
  if ((target == LBhiddevs || LBhiddevs->isAncestorOf(target)) &&
      (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
    // Return or Enter in the device list is consumed even when no device could be chosen.
    LBhiddevsChoose();
    return true;
  }
  return FormKeyPress(c);
}

}  // namespace isp
