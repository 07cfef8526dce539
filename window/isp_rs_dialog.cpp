// The port and link options dialog and the serial port selector's widget. The SerialPort holds
// the selector's state (entries, captions, enabled and checked); the widget only draws it and
// hands clicks back.
#include <QPointer>
#include <QShowEvent>
#include <algorithm>

#include "window/dialogs.h"

namespace isp {

namespace {

// The dialog's client area is fixed at 280 by 172. The selector takes the left column, and the
// option boxes stack at kOptionLeft in 17-pixel rows (8, 25, 42, 59), with a gap before the
// expanders box at 110.
constexpr int kClientWidth = 280;
constexpr int kClientHeight = 172;
constexpr DialogPlace kSelectorPlace{14, 8, 98, 124};
constexpr int kOptionLeft = 128;
constexpr int kOptionWidth = 137;
constexpr int kOptionHeight = 17;
constexpr int kSlowTop = 8;
constexpr int kRestartTop = 25;
constexpr int kRs485Top = 42;
constexpr int kDirectTop = 59;
constexpr int kExpandersTop = 110;
// The Scan, Ok and Cancel buttons share the bottom row at y 139, under the selector.
constexpr DialogPlace kScanPlace{14, 139, 98, 25};
constexpr DialogPlace kOkPlace{124, 139, 53, 25};
constexpr DialogPlace kCancelPlace{184, 139, 88, 25};

// Run uses this as the window title whenever the request's caption is empty; the '&' in the other
// captions marks each control's accelerator key.
constexpr const char* kDefaultCaption = "Choose port";
constexpr const char* kSlowCaption = "&Slow mode";
constexpr const char* kRestartCaption = "&Restart";
constexpr const char* kRs485Caption = "Us&e RS-485";
constexpr const char* kDirectCaption = "&Direct connection";
constexpr const char* kExpandersCaption = "&KORVEX 2 expanders";
constexpr const char* kOkCaption = "&Ok";
constexpr const char* kCancelCaption = "&Cancel";
constexpr const char* kScanCaption = "Sc&an";

// A caption without its accelerator mark: the port's name (a caption's mark moves when the
// ports before it change, so an entry is found again by its name).
std::string WithoutMark(std::string caption) {
  // This drops every '&', so "COM&11" and "COM11" both give "COM11".
  caption.erase(std::remove(caption.begin(), caption.end(), '&'), caption.end());
  return caption;
}

}  // namespace

// ---- TZQRS ----

TZQRS::TZQRS(SerialPort& port, QWidget* parent) : QScrollArea(parent), port_(port) {
  setObjectName("ZQRS");
  // The inner widget is not stretched to the viewport. Rebuild sizes it to the entries' extent, so
  // the vertical bar appears only when the entries are taller than the selector.
  setWidgetResizable(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  inner_ = new QWidget;
  setWidget(inner_);
  Rebuild();
}

// An out-of-range index gives nullptr instead of failing; for example, a caption lookup that
// returned -1.
QRadioButton* TZQRS::entry(int index) const {
  if (index < 0 || index >= int(buttons_.size())) return nullptr;
  return buttons_[size_t(index)];
}

// The old buttons are children of inner_ and are deleted before one button is made per entry, so
// the buttons always match the entries one to one.
void TZQRS::Rebuild() {
  for (QRadioButton* button : buttons_) delete button;
  buttons_.clear();
  if (port_.Sized) resize(port_.Width, port_.Height);
  int right = 0;
  int bottom = 0;
  for (size_t i = 0; i < port_.Entries.size(); ++i) {
    const PortEntry& e = port_.Entries[i];
    auto* button = new QRadioButton(DialogText(e.caption), inner_);
    button->setObjectName(QString("entry%1").arg(i));
    button->setGeometry(e.left, e.top, e.width, e.height);
    const int index = int(i);
    // The index is captured by value. A click goes to the model through EntryClicked rather than
    // being settled by Qt's own exclusivity.
    connect(button, &QAbstractButton::clicked, this, [this, index] { EntryClicked(index); });
    button->show();
    buttons_.push_back(button);
    right = std::max(right, e.left + e.width);
    bottom = std::max(bottom, e.top + e.height);
  }
  // The entries' own left margin on the right too, and the scroll margin below the last one.
  const int left_margin = port_.Entries.empty() ? 0 : port_.Entries.front().left;
  // For example, entries at left 8 with width 80 give an inner width of 88 + 8 = 96.
  inner_->resize(right + left_margin, bottom + SerialPort::kScrollMargin);
  // The captions now match the buttons, so Refresh applies enabled and checked without rebuilding
  // again.
  Refresh();
}

void TZQRS::Refresh() {
  // The buttons are rebuilt when the count or any caption differs from the model. Rebuild ends by
  // calling Refresh, which then finds everything equal, so the recursion stops after one step.
  bool same = buttons_.size() == port_.Entries.size();
  for (size_t i = 0; same && i < buttons_.size(); ++i) {
    same = buttons_[i]->text() == DialogText(port_.Entries[i].caption);
  }
  if (!same) {
    Rebuild();
    return;
  }
  for (size_t i = 0; i < buttons_.size(); ++i) {
    QRadioButton* button = buttons_[i];
    const PortEntry& e = port_.Entries[i];
    button->setEnabled(e.enabled);
    // An auto-exclusive button cannot be unchecked directly: the model decides alone.
    button->setAutoExclusive(false);
    button->setChecked(e.checked);
    button->setAutoExclusive(true);
  }
}

// The model changes first, then the widget is redrawn, then the signal is sent, so listeners see
// the updated checked state.
void TZQRS::EntryClicked(int index) {
  port_.RadioClick(index);
  Refresh();  // also when the port has no callback that redraws this widget
  emit entryClicked(index);
}

// ---- TISP_RS ----

TISP_RS::TISP_RS(SerialPort& port, std::function<bool()> do_not_scan, QWidget* parent)
    : QDialog(parent), port_(port), do_not_scan_(std::move(do_not_scan)) {
  setObjectName("ISP_RS");
  setFont(DialogFont());
  // The window has a fixed size with only a title and a close button.
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                 Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setWindowTitle(kDefaultCaption);
  setFixedSize(kClientWidth, kClientHeight);

  // The selector and the dialog share one SerialPort; each reads the state the other has changed.
  ZQRS = new TZQRS(port_, this);
  PlaceControl(ZQRS, kSelectorPlace);
  CBslow = MakeOption("CBslow", kSlowCaption, kSlowTop);
  CBrst = MakeOption("CBrst", kRestartCaption, kRestartTop);
  CBrs485 = MakeOption("CBrs485", kRs485Caption, kRs485Top);
  CBdirectRS = MakeOption("CBdirectRS", kDirectCaption, kDirectTop);
  CBkorvex2expanders = MakeOption("CBkorvex2expanders", kExpandersCaption, kExpandersTop);

  Bscan = new QPushButton(kScanCaption, this);
  Bscan->setObjectName("Bscan");
  PlaceControl(Bscan, kScanPlace);
  Bok = new QPushButton(kOkCaption, this);
  Bok->setObjectName("Bok");
  // Enter triggers Ok, but only while ZQRSClick leaves it enabled.
  Bok->setDefault(true);
  PlaceControl(Bok, kOkPlace);
  Bcancel = new QPushButton(kCancelCaption, this);
  Bcancel->setObjectName("Bcancel");
  PlaceControl(Bcancel, kCancelPlace);
  connect(Bscan, &QPushButton::clicked, this, &TISP_RS::Rescan);
  connect(Bok, &QPushButton::clicked, this, &QDialog::accept);
  connect(Bcancel, &QPushButton::clicked, this, &QDialog::reject);

  // FormCreate must come after every control exists, because SetControlsEnabled touches all nine.
  FormCreate();
}

QCheckBox* TISP_RS::MakeOption(const char* name, const char* caption, int top) {
  auto* box = new QCheckBox(caption, this);
  box->setObjectName(name);
  box->setGeometry(kOptionLeft, top, kOptionWidth, kOptionHeight);
  return box;
}

// The order is hide and disable, install the callback, list the entries without probing, rebuild,
// show, enable, and finally decide Ok's state.
void TISP_RS::FormCreate() {
  ZQRS->hide();
  SetControlsEnabled(false);
  // The port outlives no dialog in practice, but its callback must not reach a deleted one.
  QPointer<TISP_RS> self(this);
  // Whenever the port calls OnClick, the widget is redrawn and Ok is re-evaluated.
  port_.OnClick = [self] {
    if (self.isNull()) return;
    self->ZQRS->Refresh();
    self->ZQRSClick();
  };
  port_.ZQinit(0, 0, true, 0);
  port_.CheckAvail(true);  // nothing is probed at start
  ZQRS->Rebuild();
  ZQRS->show();
  SetControlsEnabled(true);
  ZQRSClick();
}

void TISP_RS::SetControlsEnabled(bool enabled) {
  for (QWidget* control : std::initializer_list<QWidget*>{
           ZQRS, CBslow, CBrst, CBrs485, CBdirectRS, CBkorvex2expanders, Bscan, Bok, Bcancel}) {
    control->setEnabled(enabled);
  }
}

// The loop starts at 1 because entry 0 is the no-port entry, so checking it leaves Ok disabled. A
// checked entry that is disabled does not count either.
void TISP_RS::ZQRSClick() {
  bool port_chosen = false;
  for (size_t i = 1; i < port_.Entries.size(); ++i) {
    if (port_.Entries[i].enabled && port_.Entries[i].checked) port_chosen = true;
  }
  Bok->setEnabled(port_chosen);
}

void TISP_RS::Rescan() {
  // This guard stops a second probe from starting while one is still running.
  if (probing_) return;
  // With no callback, the ports are always probed.
  const bool no_scan = do_not_scan_ ? do_not_scan_() : false;
  Bscan->setVisible(!no_scan);
  ZQRS->hide();
  SetControlsEnabled(false);
  probing_ = true;

  // The first checked entry's name is remembered without its mark, because relisting can move the
  // marks.
  std::string remembered;
  bool had_checked = false;
  for (const PortEntry& e : port_.Entries) {
    if (!e.checked) continue;
    remembered = WithoutMark(e.caption);
    had_checked = true;
    break;
  }
  port_.ZQinit(0, 0, true, 0);
  port_.CheckAvail(no_scan);

  // The flag is cleared before rebuilding, so done() accepts results again.
  probing_ = false;
  ZQRS->Rebuild();
  ZQRS->show();
  SetControlsEnabled(true);

  // Reselection is by name. For example, a remembered "COM11" matches a new entry "COM&11".
  if (had_checked) {
    for (size_t i = 0; i < port_.Entries.size(); ++i) {
      if (WithoutMark(port_.Entries[i].caption) != remembered) continue;
      port_.RadioClick(int(i));  // ignored when the entry is disabled now: "none" stays checked
      break;
    }
  }
  // Focus goes to the first checked entry that is also enabled, and it is scrolled into view. This
  // runs after show, so the geometry is valid. If the only checked entry is disabled, focus stays
  // where it was.
  for (size_t i = 0; i < port_.Entries.size(); ++i) {
    if (!port_.Entries[i].checked || !port_.Entries[i].enabled) continue;
    if (QRadioButton* button = ZQRS->entry(int(i))) {
      button->setFocus();
      ZQRS->ensureWidgetVisible(button);
    }
    break;
  }
  // The redraw and the Ok update run even when no entry was reselected.
  ZQRS->Refresh();
  ZQRSClick();
}

void TISP_RS::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!event->spontaneous()) Rescan();  // FormShow; not when the window system shows it again
}

// While probing, accept, reject and Escape are all ignored, so the dialog cannot close mid-probe.
void TISP_RS::done(int result) {
  if (probing_) return;
  QDialog::done(result);
}

bool TISP_RS::Run(PortDialogRequest& request) {
  // Each run sets every caption afresh before the dialog is shown.
  setWindowTitle(DialogText(request.caption.empty() ? kDefaultCaption : request.caption));
  CBslow->setText(kSlowCaption);
  CBrst->setText(kRestartCaption);
  CBrs485->setText(kRs485Caption);
  CBdirectRS->setText(kDirectCaption);
  CBkorvex2expanders->setText(kExpandersCaption);
  Bok->setText(kOkCaption);
  Bcancel->setText(kCancelCaption);
  Bscan->setText(kScanCaption);

  // This table pairs each box with its visibility and starting state. Hidden boxes still receive
  // their value and are read back unchanged.
  const struct {
    QCheckBox* box;
    bool visible;
    bool checked;
  } options[] = {
      {CBslow, request.slow_visible, request.slow},
      {CBrst, request.restart_visible, request.restart},
      {CBrs485, request.rs485_visible, request.rs485},
      {CBdirectRS, request.direct_visible, request.direct},
      {CBkorvex2expanders, request.expanders_visible, request.expanders},
  };
  for (const auto& option : options) {
    option.box->setVisible(option.visible);
    option.box->setChecked(option.checked);
  }

  // Only the first extra port is offered, and only for this run. The previous value is restored
  // after exec, whatever the result.
  const std::string kept_extra = port_.ExtraPort;
  port_.ExtraPort = request.extra_ports.empty() ? std::string() : request.extra_ports.front();
  CentreOnScreen(this);
  // Through its non-spontaneous showEvent, exec runs Rescan, which lists the extra entry.
  const bool ok = exec() == QDialog::Accepted;
  port_.ExtraPort = kept_extra;

  // On rejection, the request keeps its old values.
  if (!ok) {
    port_.RadioClick(0);  // the no-port entry is checked and SelectedPort emptied
    port_.SelectedPort.clear();
    ZQRS->Refresh();
    return false;
  }
  request.slow = CBslow->isChecked();
  request.restart = CBrst->isChecked();
  request.rs485 = CBrs485->isChecked();
  request.direct = CBdirectRS->isChecked();
  request.expanders = CBkorvex2expanders->isChecked();
  request.selected_port = port_.SelectedPort;
  return true;
}

}  // namespace isp
