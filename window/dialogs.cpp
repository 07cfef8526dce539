// What the dialogs share (their fonts and how the system's byte strings become window texts) and
// the one-line input box.
#include "window/dialogs.h"

#include <QDialog>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

namespace isp {

namespace {

// When this family is missing, DialogFont's SansSerif style hint guides Qt's substitute.
constexpr const char* kDialogFamily = "MS Sans Serif";
constexpr const char* kFixedFamily = "Courier New";

// The input box: as wide as this at least, its prompt above the line, the buttons below it.
constexpr int kInputBoxMinWidth = 320;
constexpr int kInputBoxMargin = 10;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 25;

}  // namespace

// Only the family and size are requested; the point size is kept even when another family is
// substituted.
QFont DialogFont(int points) {
  QFont font(kDialogFamily, points);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

QFont DialogFixedFont(int points) {
  // The fallback takes the system fixed font's family but overrides its own size with `points`, so
  // both paths give the size asked for.
  if (QFontDatabase::hasFamily(kFixedFamily)) {
    QFont font(kFixedFamily, points);
    font.setStyleHint(QFont::TypeWriter);
    return font;
  }
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPointSize(points);
  return font;
}

QString DialogText(std::string_view text) {
  // Latin-1 maps each byte to exactly one character, so the QString's length equals the byte
  // count, including bytes above 0x7F.
  return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

std::string DialogString(const QString& text) {
  // Each character up to U+00FF returns as its own byte; toLatin1 replaces others (typed by the
  // operator, for example) with '?'.
  const QByteArray bytes = text.toLatin1();
  return std::string(bytes.constData(), size_t(bytes.size()));
}

void PlaceControl(QWidget* control, const DialogPlace& place) {
  // Height 0 (or less) means the control's own height. For example, a drop-down placed at {12, 88,
  // 464, 0} takes its sizeHint height.
  const int height = place.height > 0 ? place.height : control->sizeHint().height();
  control->setGeometry(place.left, place.top, place.width, height);
}

void CentreOnScreen(QWidget* window) {
  // A window not yet on a screen falls back to the primary screen; with no screen at all it stays
  // where it is.
  QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect area = screen->availableGeometry();
  // The max(0, …) keeps a window larger than the work area at its top-left corner instead of
  // pushing it off to the left or top.
  window->move(area.left() + std::max(0, (area.width() - window->width()) / 2),
               area.top() + std::max(0, (area.height() - window->height()) / 2));
}

std::optional<std::string> InputBox(QWidget* parent, std::string_view caption,
                                    std::string_view prompt, std::string_view initial) {
  // The box lives on the stack; the label, line, buttons and layouts are its children and go with
  // it when InputBox returns.
  QDialog box(parent);
  box.setObjectName("InputBox");
  box.setFont(DialogFont());
  box.setWindowTitle(DialogText(caption));
  box.setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                     Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

  auto* label = new QLabel(DialogText(prompt), &box);
  label->setObjectName("Lprompt");
  label->setWordWrap(true);
  auto* edit = new QLineEdit(DialogText(initial), &box);
  edit->setObjectName("Einput");
  // All of the initial text is selected, so the first keystroke replaces it.
  edit->selectAll();
  auto* ok = new QPushButton("&Ok", &box);
  ok->setObjectName("Bok");
  ok->setDefault(true);
  ok->setFixedSize(kButtonWidth, kButtonHeight);
  auto* cancel = new QPushButton("&Cancel", &box);
  cancel->setObjectName("Bcancel");
  cancel->setFixedSize(kButtonWidth, kButtonHeight);
  QObject::connect(ok, &QPushButton::clicked, &box, &QDialog::accept);
  QObject::connect(cancel, &QPushButton::clicked, &box, &QDialog::reject);

  // The button row is created without a parent; addLayout below hands it to the vertical layout.
  auto* buttons = new QHBoxLayout;
  // The stretch pushes Ok and Cancel to the right edge.
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(&box);
  layout->setContentsMargins(kInputBoxMargin, kInputBoxMargin, kInputBoxMargin, kInputBoxMargin);
  layout->addWidget(label);
  layout->addWidget(edit);
  layout->addLayout(buttons);
  box.setMinimumWidth(kInputBoxMinWidth);
  // The height is fixed to what the layout needs once all controls are in, so only the width can
  // exceed its 320-pixel minimum.
  box.setFixedHeight(box.sizeHint().height());
  edit->setFocus();

  // Cancel, Escape and the close button all reject, so each one gives nullopt.
  if (box.exec() != QDialog::Accepted) return std::nullopt;
  // The line is read after exec has returned but while `box` and its children still exist.
  return DialogString(edit->text());
}

}  // namespace isp

// The dialogs' meta-object code is compiled here, so that a program using the dialogs needs no
// other window code of the library.
#include "moc_dialogs.cpp"
