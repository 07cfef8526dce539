// The expander choice: a check list of the expanders found on the bus. Lines of expanders that
// cannot be updated are disabled and keep the state they were given.
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

#include "window/dialogs.h"

namespace isp {

namespace {

// The first size, which fits the list at four lines; Grow adds to the height only.
constexpr int kBaseWidth = 944;
constexpr int kBaseHeight = 102;
constexpr DialogPlace kListPlace{16, 16, 721, 68};
constexpr int kListPoints = 10;
// Each item's size hint uses this height, so every line is exactly one step of growth.
constexpr int kItemHeight = 16;
// The list shows four lines at the first size and grows up to 32 lines; more lines scroll.
constexpr int kFirstLines = 4;
constexpr int kMostLines = 32;
constexpr DialogPlace kAllPlace{746, 16, 72, 25};
constexpr DialogPlace kNonePlace{746, 48, 72, 25};
constexpr DialogPlace kOkPlace{859, 16, 54, 25};
constexpr DialogPlace kCancelPlace{842, 48, 88, 25};

constexpr const char* kCaption = "Choose which ones you want to update";

// kDisabledLine lacks ItemIsEnabled, so the operator cannot tick such a line and
// SetAllEnabledLines skips it.
constexpr Qt::ItemFlags kEnabledLine =
    Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable;
constexpr Qt::ItemFlags kDisabledLine = Qt::ItemIsUserCheckable;

QPushButton* MakeButton(QDialog* dialog, const char* name, const char* caption,
                        const DialogPlace& place) {
  auto* button = new QPushButton(caption, dialog);
  button->setObjectName(name);
  PlaceControl(button, place);
  return button;
}

}  // namespace

TISP_EXP::TISP_EXP(QWidget* parent) : QDialog(parent) {
  setObjectName("ISP_EXP");
  setFont(DialogFont());
  // Unlike the drop-down choices, this window also has a minimize button.
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                 Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setWindowTitle(kCaption);
  setFixedSize(kBaseWidth, kBaseHeight);

  CLBexp = new QListWidget(this);
  CLBexp->setObjectName("CLBexp");
  CLBexp->setFont(DialogFixedFont(kListPoints));
  CLBexp->setUniformItemSizes(true);
  // Lines are neither elided nor scrolled sideways, so the fixed-pitch columns keep their
  // alignment and overlong lines are cut at the edge.
  CLBexp->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  CLBexp->setTextElideMode(Qt::ElideNone);
  PlaceControl(CLBexp, kListPlace);
  Ball = MakeButton(this, "Ball", "&All", kAllPlace);
  Bnone = MakeButton(this, "Bnone", "&None", kNonePlace);
  Bok = MakeButton(this, "Bok", "&Ok", kOkPlace);
  Bok->setDefault(true);
  Bcancel = MakeButton(this, "Bcancel", "&Cancel", kCancelPlace);
  connect(Ball, &QPushButton::clicked, this, &TISP_EXP::BallClick);
  connect(Bnone, &QPushButton::clicked, this, &TISP_EXP::BnoneClick);
  connect(Bok, &QPushButton::clicked, this, &QDialog::accept);
  connect(Bcancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TISP_EXP::Fill(const std::vector<ExpanderChoiceLine>& lines) {
  CLBexp->clear();
  for (const ExpanderChoiceLine& line : lines) {
    auto* item = new QListWidgetItem(DialogText(line.text));
    // The bus address goes in Qt::UserRole, separate from the shown text.
    item->setData(Qt::UserRole, int(line.address));
    item->setFlags(line.enabled ? kEnabledLine : kDisabledLine);
    // Setting a check state is what gives each line its check box, disabled lines included.
    item->setCheckState(line.checked ? Qt::Checked : Qt::Unchecked);
    item->setSizeHint(QSize(0, kItemHeight));
    CLBexp->addItem(item);
  }
  Grow(int(lines.size()));
}

void TISP_EXP::Grow(int line_count) {
  // Example: 10 lines give growth 96, a list 164 high and a window 198 high. Two lines clamp to 4,
  // giving growth 0; 40 lines clamp to 32, giving growth 448, and the rest scroll.
  const int shown = std::clamp(line_count, kFirstLines, kMostLines);
  const int growth = (shown - kFirstLines) * kItemHeight;
  CLBexp->setGeometry(kListPlace.left, kListPlace.top, kListPlace.width,
                      kListPlace.height + growth);
  // The size is set again at every Fill, so a shorter fill shrinks the window back, but never
  // below the first size.
  setFixedSize(kBaseWidth, kBaseHeight + growth);

  // Qt keeps a dialog inside the work area when it shows it; a shown window that grew past the
  // bottom of the work area moves up into it.
  QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  // Only a shown window is moved; before showing, Qt places the dialog itself.
  if (screen != nullptr && isVisible()) {
    const QRect area = screen->availableGeometry();
    const QRect outer = frameGeometry();
    if (outer.bottom() > area.bottom()) {
      // The window moves up by the overflow, but never above the top of the work area. Example: an
      // outer bottom of 1100 against a work-area bottom of 1039 moves it up 61 pixels.
      move(x(), std::max(area.top(), y() - (outer.bottom() - area.bottom())));
    }
  }
}

// The states of disabled lines are included, so indexes match the request's lines.
std::vector<bool> TISP_EXP::CheckedStates() const {
  std::vector<bool> states;
  for (int i = 0; i < CLBexp->count(); ++i) {
    states.push_back(CLBexp->item(i)->checkState() == Qt::Checked);
  }
  return states;
}

void TISP_EXP::SetAllEnabledLines(bool checked) {
  for (int i = 0; i < CLBexp->count(); ++i) {
    QListWidgetItem* item = CLBexp->item(i);
    if (!(item->flags() & Qt::ItemIsEnabled)) continue;
    item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
  }
}

void TISP_EXP::BallClick() { SetAllEnabledLines(true); }

void TISP_EXP::BnoneClick() { SetAllEnabledLines(false); }

bool TISP_EXP::Run(ExpanderChoiceRequest& request) {
  // An empty caption brings back the dialog's own title, which a previous Run may have replaced.
  setWindowTitle(request.caption.empty() ? QString(kCaption) : DialogText(request.caption));
  Fill(request.lines);
  // On Cancel, Escape or close, request.lines are left untouched.
  if (exec() != QDialog::Accepted) return false;
  const std::vector<bool> states = CheckedStates();
  // The copy stops at the shorter of the two sequences.
  for (size_t i = 0; i < request.lines.size() && i < states.size(); ++i) {
    request.lines[i].checked = states[i];
  }
  return true;
}

}  // namespace isp
