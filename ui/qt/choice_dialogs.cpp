// The two drop-down choices: the firmware (or hardware) choice and the card address. Each shows
// once per Run; the caller decides whether an answer without a line means "ask again".
#include <QEvent>
#include <QKeyEvent>
#include <QShowEvent>
#include <algorithm>
#include <numeric>

#include "ui/qt/dialogs.h"

namespace isp {

namespace {

constexpr int kChoiceWidth = 488;
constexpr int kChoiceHeight = 210;
constexpr DialogPlace kInfoPlace{12, 16, 464, 49};
constexpr int kInfoPoints = 10;
constexpr DialogPlace kHardwarePlace{12, 88, 464, 0};  // a drop-down takes its own height
constexpr int kHardwareRows = 12;
constexpr DialogPlace kChoiceOkPlace{200, 128, 88, 25};
constexpr DialogPlace kChoiceCancelPlace{183, 168, 121, 25};

constexpr int kAddressWidth = 256;
constexpr int kAddressHeight = 174;
constexpr DialogPlace kAddressPlace{56, 40, 144, 0};
constexpr int kAddressRows = 17;
constexpr DialogPlace kAddressOkPlace{84, 88, 88, 25};
constexpr DialogPlace kAddressCancelPlace{68, 128, 121, 25};

// The common frame of both dialogs: fixed client size, dialog border, the two buttons.
void SetUpChoiceDialog(QDialog* dialog, const char* name, int width, int height) {
  // Every window flag is set explicitly; CustomizeWindowHint turns off the default title-bar
  // buttons, so only the title and the close button come back.
  dialog->setObjectName(name);
  dialog->setFont(DialogFont());
  dialog->setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                         Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  dialog->setFixedSize(width, height);
}

QPushButton* MakeButton(QDialog* dialog, const char* name, const DialogPlace& place) {
  auto* button = new QPushButton(dialog);
  button->setObjectName(name);
  PlaceControl(button, place);
  return button;
}

// The answer of a drop-down whose lines carry their index into the request's items.
DialogAnswer AnswerOf(bool confirmed, const QComboBox* list) {
  DialogAnswer answer;
  answer.confirmed = confirmed;
  const int line = list->currentIndex();
  // The line's data, not its position, becomes `selected`, so a sorted list still answers with the
  // request's index: items {"b", "A"} show as "A" (data 1), "b" (data 0), and choosing the top
  // line gives 1.
  if (confirmed && line >= 0) answer.selected = list->itemData(line).toInt();
  return answer;
}

// Escape presses Cancel; true when the key was taken.
bool EscapePressesCancel(QKeyEvent* event, QPushButton* cancel) {
  // Only a bare Escape is taken; with any modifier the key goes on to QDialog's own handling.
  // Clicking Cancel goes through the same reject connection as a mouse click.
  if (event->key() != Qt::Key_Escape || event->modifiers() != Qt::NoModifier) return false;
  cancel->click();
  return true;
}

}  // namespace

// ---- TISP_CH ----

TISP_CH::TISP_CH(QWidget* parent) : QDialog(parent) {
  SetUpChoiceDialog(this, "ISP_CH", kChoiceWidth, kChoiceHeight);
  STinfo = new QLabel(this);
  STinfo->setObjectName("STinfo");
  STinfo->setFont(DialogFont(kInfoPoints));
  STinfo->setWordWrap(true);
  STinfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  PlaceControl(STinfo, kInfoPlace);
  CBhardware = new QComboBox(this);
  CBhardware->setObjectName("CBhardware");
  CBhardware->setMaxVisibleItems(kHardwareRows);
  PlaceControl(CBhardware, kHardwarePlace);
  // As the default button, Ok is pressed by Enter while the drop-down has focus.
  Bok = MakeButton(this, "Bok", kChoiceOkPlace);
  Bok->setDefault(true);
  Bcancel = MakeButton(this, "Bcancel", kChoiceCancelPlace);
  connect(Bok, &QPushButton::clicked, this, &QDialog::accept);
  connect(Bcancel, &QPushButton::clicked, this, &QDialog::reject);
}

DialogAnswer TISP_CH::Run(const DeviceChoiceRequest& request) {
  setWindowTitle(DialogText(request.caption));
  STinfo->setText(DialogText(request.info));
  Bok->setText("&Ok");
  Bcancel->setText("&Cancel");

  // The list is sorted through an index vector so that each line can keep its original index as
  // data.
  std::vector<int> order(request.items.size());
  std::iota(order.begin(), order.end(), 0);
  // The sort is stable and case-insensitive on the displayed text, so "abc" and "ABC" keep the
  // order they have in the request.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return DialogText(request.items[size_t(a)].text)
               .compare(DialogText(request.items[size_t(b)].text), Qt::CaseInsensitive) < 0;
  });
  CBhardware->clear();
  for (int index : order) {
    CBhardware->addItem(DialogText(request.items[size_t(index)].text), index);
  }
  // Nothing starts selected, so the operator must pick a line; Ok without one gives confirmed with
  // selected -1.
  CBhardware->setCurrentIndex(-1);
  return AnswerOf(exec() == QDialog::Accepted, CBhardware);
}

void TISP_CH::keyPressEvent(QKeyEvent* event) {
  if (!EscapePressesCancel(event, Bcancel)) QDialog::keyPressEvent(event);
}

// Focus goes to the drop-down at each show, so arrow keys and typing act on the list at once.
void TISP_CH::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  CBhardware->setFocus();
}

// Focus is given back to the drop-down each time the dialog becomes active again, for example
// after switching away and back, not only at the first show.
void TISP_CH::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) CBhardware->setFocus();
}

// ---- TISP_ADR ----

TISP_ADR::TISP_ADR(QWidget* parent) : QDialog(parent) {
  SetUpChoiceDialog(this, "ISP_ADR", kAddressWidth, kAddressHeight);
  CBadr = new QComboBox(this);
  CBadr->setObjectName("CBadr");
  CBadr->setMaxVisibleItems(kAddressRows);
  PlaceControl(CBadr, kAddressPlace);
  Bok = MakeButton(this, "Bok", kAddressOkPlace);
  Bok->setDefault(true);
  Bcancel = MakeButton(this, "Bcancel", kAddressCancelPlace);
  connect(Bok, &QPushButton::clicked, this, &QDialog::accept);
  connect(Bcancel, &QPushButton::clicked, this, &QDialog::reject);
}

DialogAnswer TISP_ADR::Run(const AddressChoiceRequest& request) {
  setWindowTitle(DialogText(request.caption));
  Bok->setText("&Ok");
  Bcancel->setText("&Cancel");
  CBadr->clear();
  // Unlike TISP_CH, the addresses keep request order; each line's data is its position, so
  // `selected` is the same index.
  for (size_t i = 0; i < request.items.size(); ++i) {
    CBadr->addItem(DialogText(request.items[i].text), int(i));
  }
  // A preselection outside the items, such as 5 with three items or any negative value, leaves no
  // line current instead of failing.
  const bool valid = request.preselected >= 0 && request.preselected < int(request.items.size());
  CBadr->setCurrentIndex(valid ? request.preselected : -1);
  return AnswerOf(exec() == QDialog::Accepted, CBadr);
}

void TISP_ADR::keyPressEvent(QKeyEvent* event) {
  if (!EscapePressesCancel(event, Bcancel)) QDialog::keyPressEvent(event);
}

// Focus goes to the drop-down at each show, so keys reach the address list at once.
void TISP_ADR::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  CBadr->setFocus();
}

// Focus is given back to the address list each time the dialog becomes active again.
void TISP_ADR::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) CBadr->setFocus();
}

}  // namespace isp
