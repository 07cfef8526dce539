// The information window: a read-only memo that fills the window, sized by the Info command for
// its text.
#include <QKeyEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <QShowEvent>
#include <QTextCursor>

#include "window/dialogs.h"

namespace isp {

namespace {

constexpr int kStartWidth = 194;
constexpr int kStartHeight = 74;
constexpr int kMemoPoints = 11;

}  // namespace

TISP_INFO::TISP_INFO(QWidget* parent) : QDialog(parent) {
  setObjectName("ISP_INFO");
  setFont(DialogFont());
  setWindowTitle("Info");
  Minfo = new QPlainTextEdit(this);
  Minfo->setObjectName("Minfo");
  Minfo->setReadOnly(true);
  Minfo->setFont(DialogFixedFont(kMemoPoints));
  Minfo->setLineWrapMode(QPlainTextEdit::NoWrap);
  // The window is sized for its text, a line more than it holds: no scroll bars, which would
  // take the room of the text when a font's cells are a fraction larger than the sizing assumes
  // (the wheel and the keys still scroll a text taller than the screen).
  Minfo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Minfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Minfo->installEventFilter(this);
  resize(kStartWidth, kStartHeight);
  Minfo->setGeometry(rect());
}

void TISP_INFO::SetText(const std::string& text, int memo_width, int memo_height) {
  QString shown = DialogText(text);
  shown.replace("\r\n", "\n");
  Minfo->setPlainText(shown);
  const int frame = 2 * Minfo->frameWidth();
  resize(std::max(0, memo_width) + frame, std::max(0, memo_height) + frame);
  QTextCursor cursor = Minfo->textCursor();
  cursor.movePosition(QTextCursor::End);
  Minfo->setTextCursor(cursor);
  // A hidden memo scrolls its caret's line to the top; the text starts at the top, and the
  // caret is brought into view once the memo is shown at its size.
  Minfo->verticalScrollBar()->setValue(0);
  Minfo->horizontalScrollBar()->setValue(0);
  if (Minfo->isVisible()) Minfo->ensureCursorVisible();
}

bool TISP_INFO::FormKeyPress(QKeyEvent* event) {
  if (event->key() == Qt::Key_A && event->modifiers() == Qt::ControlModifier) {
    Minfo->selectAll();
    return true;
  }
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    reject();
    return true;
  }
  return false;
}

void TISP_INFO::keyPressEvent(QKeyEvent* event) {
  if (!FormKeyPress(event)) QDialog::keyPressEvent(event);
}

bool TISP_INFO::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Minfo && event->type() == QEvent::KeyPress) {
    if (FormKeyPress(static_cast<QKeyEvent*>(event))) return true;
  }
  return QDialog::eventFilter(watched, event);
}

void TISP_INFO::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  Minfo->setGeometry(rect());
}

void TISP_INFO::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!event->spontaneous()) CentreOnScreen(this);
  Minfo->setFocus();
  Minfo->ensureCursorVisible();
}

}  // namespace isp
