// The two drop-down choices: the firmware (or hardware) choice and the card address. Each shows
// once per Run; the caller decides whether an answer without a line means "ask again".
#include <QEvent>
#include <QKeyEvent>
#include <QShowEvent>
#include <algorithm>
#include <numeric>

#include "window/dialogs.h"

namespace isp {

namespace {

// Point size of the information text above the firmware list, two points larger than the dialogs'
// default of 8.
constexpr int kInfoPoints = 10;
// A fixed height of 49 is given because this is a word-wrapped label: its text wraps inside 464 x
// 49 pixels above the drop-down, which starts at top 88.
constexpr DialogPlace kInfoPlace{12, 16, 464, 49};

// Fields follow Layout's order: form name, client size 488 x 210, list name, list place (height 0,
// so the drop-down keeps its own height), 12 visible rows, then the Ok and Cancel places.
constexpr DropDownDialog::Layout kChoiceLayout{
    "ISP_CH", 488, 210, "CBhardware", {12, 88, 464, 0}, 12, {200, 128, 88, 25},
    {183, 168, 121, 25}};
// With 17 visible rows, an address list of 17 lines, such as "auto" and 0 to 15, opens without a
// scroll bar.
constexpr DropDownDialog::Layout kAddressLayout{
    "ISP_ADR", 256, 174, "CBadr", {56, 40, 144, 0}, 17, {84, 88, 88, 25}, {68, 128, 121, 25}};

// The button gets no caption here; Show sets "&Ok" and "&Cancel" at every use.
QPushButton* MakeButton(QDialog* dialog, const char* name, const DialogPlace& place) {
  auto* button = new QPushButton(dialog);
  button->setObjectName(name);
  PlaceControl(button, place);
  return button;
}

}  // namespace

// ---- DropDownDialog ----

DropDownDialog::DropDownDialog(const Layout& layout, QWidget* parent) : QDialog(parent) {
  setObjectName(layout.name);
  setFont(DialogFont());
  // CustomizeWindowHint drops the default title-bar buttons, so only the title and the close
  // button remain.
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                 Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFixedSize(layout.width, layout.height);
  list_ = new QComboBox(this);
  list_->setObjectName(layout.list_name);
  list_->setMaxVisibleItems(layout.list_rows);
  PlaceControl(list_, layout.list);
  Bok = MakeButton(this, "Bok", layout.ok);
  // As the default button, Ok is pressed by Enter anywhere in the dialog.
  Bok->setDefault(true);
  Bcancel = MakeButton(this, "Bcancel", layout.cancel);
  connect(Bok, &QPushButton::clicked, this, &QDialog::accept);
  connect(Bcancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Returns after a single modal loop. The answer is Ok or not, plus the item data of the current
// line; Run stored each line's request index there.
DialogAnswer DropDownDialog::Show(std::string_view caption) {
  setWindowTitle(DialogText(caption));
  Bok->setText("&Ok");
  Bcancel->setText("&Cancel");
  DialogAnswer answer;
  // Closing the window with its close button also rejects, so it answers like Cancel.
  answer.confirmed = exec() == QDialog::Accepted;
  const int line = list_->currentIndex();
  // Without Ok and a current line, `selected` keeps DialogAnswer's default; the tests expect -1
  // for Ok with no line.
  if (answer.confirmed && line >= 0) answer.selected = list_->itemData(line).toInt();
  return answer;
}

void DropDownDialog::keyPressEvent(QKeyEvent* event) {
  // Only a bare Escape is handled here. It goes through the Cancel button, so it ends the dialog
  // on the same path as a click; other keys take QDialog's handling.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    Bcancel->click();
    return;
  }
  QDialog::keyPressEvent(event);
}

void DropDownDialog::showEvent(QShowEvent* event) {
  // Focus is set after the base class has shown the window, so the drop-down has the keyboard as
  // soon as the dialog appears.
  QDialog::showEvent(event);
  list_->setFocus();
}

void DropDownDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  // After the operator switches away and back, focus returns to the drop-down.
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) list_->setFocus();
}

// ---- TISP_CH ----

TISP_CH::TISP_CH(QWidget* parent) : DropDownDialog(kChoiceLayout, parent) {
  // Only an alias: the drop-down is created and owned by the base dialog.
  CBhardware = list_;
  STinfo = new QLabel(this);
  STinfo->setObjectName("STinfo");
  STinfo->setFont(DialogFont(kInfoPoints));
  // Long texts wrap inside the fixed place given by kInfoPlace.
  STinfo->setWordWrap(true);
  STinfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  PlaceControl(STinfo, kInfoPlace);
}

DialogAnswer TISP_CH::Run(const DeviceChoiceRequest& request) {
  STinfo->setText(DialogText(request.info));
  // Indexes are sorted rather than the items, so each line still carries its position in the
  // request. Example: Zone(0), bus(1), Keypad(2) sort to 1, 2, 0.
  std::vector<int> order(request.items.size());
  std::iota(order.begin(), order.end(), 0);
  // Compared without case, "bus…" comes before "Keypad…". stable_sort keeps equal texts in request
  // order.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return DialogText(request.items[size_t(a)].text)
               .compare(DialogText(request.items[size_t(b)].text), Qt::CaseInsensitive) < 0;
  });
  // The dialog is kept between uses, so the lines of the previous Run are removed first.
  CBhardware->clear();
  for (int index : order) {
    CBhardware->addItem(DialogText(request.items[size_t(index)].text), index);
  }
  // Adding the first item to an empty QComboBox makes it current, so the selection is cleared
  // afterwards to start with no line.
  CBhardware->setCurrentIndex(-1);
  return Show(request.caption);
}

// ---- TISP_ADR ----

TISP_ADR::TISP_ADR(QWidget* parent) : DropDownDialog(kAddressLayout, parent) { CBadr = list_; }

// Lines keep the request's order; each one's data is its index i.
DialogAnswer TISP_ADR::Run(const AddressChoiceRequest& request) {
  CBadr->clear();
  for (size_t i = 0; i < request.items.size(); ++i) {
    CBadr->addItem(DialogText(request.items[i].text), int(i));
  }
  // Negative values, and values from the item count up, select nothing. For example, 17 with 17
  // items leaves the text empty.
  const bool valid = request.preselected >= 0 && request.preselected < int(request.items.size());
  CBadr->setCurrentIndex(valid ? request.preselected : -1);
  return Show(request.caption);
}

}  // namespace isp
