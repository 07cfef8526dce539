// The information window: its memo gets the client area it is given, the text with the caret at
// its end, Ctrl+A and Escape.
#include <QScrollBar>
#include <QtTest>
#include <algorithm>
#include <string>

#include "window/dialogs.h"
#include "window/testing/dialog_test_support.h"

namespace isp {

namespace {

// The memo's size as the Info command computes it: 9 pixels a character, 17 a line, one line
// more, 10 pixels of margin each way.
QSize InfoSize(const std::string& text) {
  int lines = 0;
  size_t longest = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    longest = std::max(longest, end - start);
    ++lines;
    start = end + 2;
  }
  return QSize(int(longest) * 9 + 10, (lines + 1) * 17 + 10);
}

}  // namespace

class InfoWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void setTextSizesTheMemo_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("one line") << "Keypad   v3.00 2011-05-02\r\n";
    QTest::newRow("three lines") << "Zone panel      v2.10 2012-03-01\r\n"
                                    "bus expander    v1.04 2010-11-30\r\n"
                                    "Keypad          v3.00 2011-05-02\r\n";
  }
  void setTextSizesTheMemo() {
    QFETCH(QString, text);
    const std::string bytes = text.toStdString();
    const QSize size = InfoSize(bytes);
    TISP_INFO info;
    info.SetText(bytes, size.width(), size.height());
    info.show();
    QCOMPARE(info.Minfo->viewport()->size(), size);
    QCOMPARE(info.Minfo->geometry(), info.rect());
    QCOMPARE(info.Minfo->toPlainText(), QString(text).replace("\r\n", "\n"));
    QVERIFY(info.Minfo->textCursor().atEnd());
    QVERIFY(!info.Minfo->textCursor().hasSelection());
    // The whole text shows: the first line at the top, the caret in view.
    QCOMPARE(info.Minfo->cursorForPosition(QPoint(1, 1)).blockNumber(), 0);
    QVERIFY(info.Minfo->viewport()->rect().contains(info.Minfo->cursorRect()));
    QCOMPARE(info.windowTitle(), QString("Info"));
    const QImage picture = testing::Screenshot(&info, "info_window");
    QCOMPARE(picture.size(), info.size());
    QVERIFY(testing::HasDetail(picture, info.Minfo->viewport()->geometry()));
  }

  // A second text sizes the window again, smaller too, and leaves nothing of the first.
  void aSecondTextReplacesTheFirst() {
    TISP_INFO info;
    info.SetText("a longer first line of text\r\nsecond\r\nthird\r\n", 400, 200);
    info.show();
    info.Minfo->selectAll();
    info.SetText("short\r\n", 120, 60);
    QCOMPARE(info.Minfo->viewport()->size(), QSize(120, 60));
    QCOMPARE(info.Minfo->toPlainText(), QString("short\n"));
    QCOMPARE(info.Minfo->cursorForPosition(QPoint(1, 1)).blockNumber(), 0);
    QVERIFY(!info.Minfo->textCursor().hasSelection());
  }

  void keys_data() {
    QTest::addColumn<bool>("in_memo");  // the key goes to the memo, or to the window
    QTest::newRow("memo") << true;
    QTest::newRow("window") << false;
  }
  void keys() {
    QFETCH(bool, in_memo);
    TISP_INFO info;
    info.SetText("first\r\nsecond\r\n", 200, 80);
    info.show();
    QWidget* target = in_memo ? static_cast<QWidget*>(info.Minfo) : &info;
    QTest::keyClick(target, Qt::Key_A, Qt::ControlModifier);
    const QTextCursor cursor = info.Minfo->textCursor();
    QCOMPARE(cursor.selectionStart(), 0);
    QCOMPARE(cursor.selectionEnd(), info.Minfo->document()->characterCount() - 1);
    QVERIFY(info.isVisible());
    QTest::keyClick(target, Qt::Key_Escape);
    QVERIFY(!info.isVisible());
    QCOMPARE(info.result(), int(QDialog::Rejected));
  }
};

}  // namespace isp

QTEST_MAIN(isp::InfoWindowTest)
#include "info_window_test.moc"
