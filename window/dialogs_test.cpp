// What the dialogs share: the input box, the fonts on a machine without the named families, and
// the system's byte strings as window texts.
#include "window/dialogs.h"

#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <optional>
#include <string>

#include "window/testing/dialog_test_support.h"

namespace isp {

class DialogsTest : public QObject {
  Q_OBJECT

 private:
  // Runs `act` on the input box once it is shown; a box that `act` left open is cancelled.
  void WithInputBox(std::function<void(QWidget* box, QLineEdit* edit)> act) {
    QTimer::singleShot(0, [act] {
      QWidget* box = testing::ShownWindow("InputBox");
      auto* edit = box ? box->findChild<QLineEdit*>("Einput") : nullptr;
      if (edit == nullptr) {
        if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
          modal->reject();
        }
        QFAIL("no input box with a line to type in");
      }
      act(box, edit);
      if (box->isVisible()) static_cast<QDialog*>(box)->reject();
    });
  }

 private slots:
  void inputBoxGivesTheText() {
    QString prompt;
    QString initial;
    bool all_selected = false;
    QImage picture;
    WithInputBox([&](QWidget* box, QLineEdit* edit) {
      prompt = box->findChild<QLabel*>("Lprompt")->text();
      initial = edit->text();
      all_selected = edit->selectedText() == edit->text();
      picture = testing::Screenshot(box, "input_box");
      QTest::keyClicks(edit, "004711");  // replaces the selected initial text
      QTest::mouseClick(box->findChild<QPushButton*>("Bok"), Qt::LeftButton);
    });
    const std::optional<std::string> answer =
        InputBox(nullptr, "Serial number", "Type the device's serial number:", "000000");
    QVERIFY(answer.has_value());
    QCOMPARE(*answer, std::string("004711"));
    QCOMPARE(prompt, QString("Type the device's serial number:"));
    QCOMPARE(initial, QString("000000"));
    QVERIFY(all_selected);
    QVERIFY(!picture.isNull());
    QVERIFY(testing::HasDetail(picture, picture.rect()));
  }

  void inputBoxCancelledGivesNothing_data() {
    QTest::addColumn<int>("how");  // 0 Cancel, 1 Escape, 2 the window closed
    QTest::newRow("Cancel") << 0;
    QTest::newRow("Escape") << 1;
    QTest::newRow("closed") << 2;
  }
  void inputBoxCancelledGivesNothing() {
    QFETCH(int, how);
    bool ended = false;
    WithInputBox([&](QWidget* box, QLineEdit* edit) {
      QTest::keyClicks(edit, "typed");
      if (how == 0) QTest::mouseClick(box->findChild<QPushButton*>("Bcancel"), Qt::LeftButton);
      if (how == 1) QTest::keyClick(edit, Qt::Key_Escape);
      if (how == 2) box->close();
      ended = !box->isVisible();
    });
    QCOMPARE(InputBox(nullptr, "Caption", "Prompt", "initial"), std::optional<std::string>());
    QVERIFY(ended);
  }

  // Texts are bytes: every byte is one character and comes back as the same byte, so texts
  // padded to columns by byte count stay in columns.
  void textsAreBytes() {
    const std::string bytes = "Panel \xB5P v1.0 \xE9\xFF";
    const QString shown = DialogText(bytes);
    QCOMPARE(shown.size(), qsizetype(bytes.size()));
    QCOMPARE(DialogString(shown), bytes);
  }

  // Neither "Courier New" nor "MS Sans Serif" is installed everywhere: the fixed font is
  // fixed-pitch wherever it comes from, and both have the size asked for.
  void fontsOnAnyMachine() {
    const QFont fixed = DialogFixedFont(11);
    QVERIFY(QFontInfo(fixed).fixedPitch());
    QCOMPARE(fixed.pointSize(), 11);
    QCOMPARE(DialogFont().pointSize(), 8);
    QCOMPARE(DialogFont(10).pointSize(), 10);
  }
};

}  // namespace isp

QTEST_MAIN(isp::DialogsTest)
#include "dialogs_test.moc"
