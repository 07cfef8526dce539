// The expander choice: All and None change only the lines that can be updated, Run carries the
// states back on Ok only, and the window grows with its lines up to the screen's height.
#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QtTest>
#include <string>
#include <vector>

#include "ui/qt/dialogs.h"
#include "ui/qt/testing/dialog_test_support.h"

namespace isp {

namespace {

// Enabled unchecked, disabled unchecked, enabled checked, disabled checked.
std::vector<ExpanderLine> MixedLines() {
  return {{"  3  bus expander 8 zones    v1.04  found", true, false},
          {"  5  bus expander 8 zones    v0.90  cannot be updated", false, false},
          {"  9  relay expander          v2.01  found", true, true},
          {" 12  power supply expander   v1.10  cannot be updated", false, true}};
}

std::vector<ExpanderLine> NumberedLines(int count) {
  std::vector<ExpanderLine> lines;
  for (int i = 0; i < count; ++i) {
    lines.push_back({"line " + std::to_string(i), true, i % 2 == 0});
  }
  return lines;
}

void Click(QWidget* button) { QTest::mouseClick(button, Qt::LeftButton); }

}  // namespace

class ExpanderDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void allAndNoneLeaveDisabledLinesAlone_data() {
    QTest::addColumn<bool>("all");
    QTest::addColumn<std::vector<bool>>("states");
    QTest::newRow("All") << true << std::vector<bool>{true, false, true, true};
    QTest::newRow("None") << false << std::vector<bool>{false, false, false, true};
  }
  void allAndNoneLeaveDisabledLinesAlone() {
    QFETCH(bool, all);
    QFETCH(std::vector<bool>, states);
    TISP_EXP dialog;
    dialog.Fill(MixedLines());
    dialog.show();
    Click(all ? dialog.Ball : dialog.Bnone);
    QCOMPARE(dialog.CheckedStates(), states);
  }

  // The operator cannot change a disabled line either.
  void aDisabledLineIgnoresClicks() {
    TISP_EXP dialog;
    dialog.Fill(MixedLines());
    dialog.show();
    QListWidgetItem* item = dialog.CLBexp->item(1);
    const QRect rect = dialog.CLBexp->visualItemRect(item);
    QTest::mouseClick(dialog.CLBexp->viewport(), Qt::LeftButton, {},
                      QPoint(rect.left() + 8, rect.center().y()));
    QTest::mouseClick(dialog.CLBexp->viewport(), Qt::LeftButton, {},
                      QPoint(rect.left() + 8, rect.center().y()));
    QCOMPARE(item->checkState(), Qt::Unchecked);
    dialog.CLBexp->setCurrentRow(1);
    QTest::keyClick(dialog.CLBexp, Qt::Key_Space);
    QCOMPARE(item->checkState(), Qt::Unchecked);
  }

  void runCarriesTheStatesBackOnOkOnly_data() {
    QTest::addColumn<bool>("ok");
    QTest::addColumn<std::vector<bool>>("states");
    QTest::newRow("Ok") << true << std::vector<bool>{true, false, true, true};
    QTest::newRow("Cancel") << false << std::vector<bool>{false, false, true, true};
  }
  void runCarriesTheStatesBackOnOkOnly() {
    QFETCH(bool, ok);
    QFETCH(std::vector<bool>, states);
    TISP_EXP dialog;
    std::vector<ExpanderLine> lines = MixedLines();
    QImage picture;
    testing::WhileModal(&dialog, [&] {
      Click(dialog.Ball);
      picture = testing::Screenshot(&dialog, ok ? "expander_choice" : "");
      Click(ok ? dialog.Bok : dialog.Bcancel);
    });
    QCOMPARE(dialog.Run(lines), ok);
    QCOMPARE(dialog.result(), int(ok ? QDialog::Accepted : QDialog::Rejected));
    std::vector<bool> after;
    for (const ExpanderLine& line : lines) after.push_back(line.checked);
    QCOMPARE(after, states);
    QCOMPARE(dialog.windowTitle(), QString("Choose which ones you want to update"));
    QCOMPARE(picture.size(), QSize(944, 102));
    QVERIFY(testing::HasDetail(picture, dialog.CLBexp->geometry()));
  }

  // Every line shows without scrolling: the list and the window grow by the same amount, and a
  // list of four lines or fewer keeps the first size.
  void growsWithItsLines_data() {
    QTest::addColumn<int>("count");
    QTest::newRow("2 lines") << 2;
    QTest::newRow("4 lines") << 4;
    QTest::newRow("12 lines") << 12;
  }
  void growsWithItsLines() {
    QFETCH(int, count);
    TISP_EXP dialog;
    dialog.Fill(NumberedLines(count));
    dialog.show();
    const int frame = 2 * dialog.CLBexp->frameWidth();
    const int list_height = std::max(68, count * 16 + frame);
    QCOMPARE(dialog.CLBexp->height(), list_height);
    QCOMPARE(dialog.size(), QSize(944, 102 + list_height - 68));
    QCOMPARE(dialog.CLBexp->verticalScrollBar()->maximum(), 0);
    const QRect last = dialog.CLBexp->visualItemRect(dialog.CLBexp->item(count - 1));
    QCOMPARE(last.height(), 16);
    QVERIFY(dialog.CLBexp->viewport()->rect().contains(last));
    QCOMPARE(dialog.Bok->geometry(), QRect(859, 16, 54, 25));
  }

  // More lines than the screen holds: the window stops at the work area's height and the list
  // scrolls; fewer lines again shrink it back.
  void staysWithinTheScreen() {
    TISP_EXP dialog;
    dialog.Fill(NumberedLines(200));
    dialog.show();
    const QRect area = dialog.screen()->availableGeometry();
    QVERIFY(dialog.height() < area.height());
    QVERIFY(dialog.height() > 102);
    QVERIFY(dialog.CLBexp->verticalScrollBar()->maximum() > 0);
    QCOMPARE(dialog.CLBexp->count(), 200);
    dialog.Fill(NumberedLines(3));
    QCOMPARE(dialog.size(), QSize(944, 102));
  }
};

}  // namespace isp

QTEST_MAIN(isp::ExpanderDialogTest)
#include "expander_dialog_test.moc"
