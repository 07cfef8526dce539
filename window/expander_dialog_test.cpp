// The expander choice: All and None change only the lines that can be updated, Run carries the
// states back on Ok only, each line carries its bus address, and the window grows with its lines
// up to 32 of them.
#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QtTest>
#include <string>
#include <vector>

#include "window/dialogs.h"
#include "window/testing/dialog_test_support.h"

namespace isp {

namespace {

// Enabled unchecked, disabled unchecked, enabled checked, disabled checked.
std::vector<ExpanderChoiceLine> MixedLines() {
  return {{"0x0003 (Zone expander 8  ): v1.04", 3, true, false},
          {"0x0005 (Zone expander 8  ): v0.90", 5, false, false},
          {"0x0009 (Relay expander   ): v2.01", 9, true, true},
          {"0x020C (Supply expander  ): v1.10", 0x20C, false, true}};
}

std::vector<ExpanderChoiceLine> NumberedLines(int count) {
  std::vector<ExpanderChoiceLine> lines;
  for (int i = 0; i < count; ++i) {
    lines.push_back({"line " + std::to_string(i), uint16_t(i), true, i % 2 == 0});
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
    ExpanderChoiceRequest request{"Choose which ones you want to update", MixedLines()};
    QImage picture;
    testing::WhileModal(&dialog, [&] {
      Click(dialog.Ball);
      picture = testing::Screenshot(&dialog, ok ? "expander_choice" : "");
      Click(ok ? dialog.Bok : dialog.Bcancel);
    });
    QCOMPARE(dialog.Run(request), ok);
    QCOMPARE(dialog.result(), int(ok ? QDialog::Accepted : QDialog::Rejected));
    std::vector<bool> after;
    for (const ExpanderChoiceLine& line : request.lines) after.push_back(line.checked);
    QCOMPARE(after, states);
    // Only the ticks come back: the addresses and the enabled states stay.
    const std::vector<ExpanderChoiceLine> given = MixedLines();
    for (size_t i = 0; i < given.size(); ++i) {
      QCOMPARE(request.lines[i].address, given[i].address);
      QCOMPARE(request.lines[i].enabled, given[i].enabled);
    }
    QCOMPARE(dialog.windowTitle(), QString("Choose which ones you want to update"));
    QCOMPARE(picture.size(), QSize(944, 102));
    QVERIFY(testing::HasDetail(picture, dialog.CLBexp->geometry()));
  }

  // The request's caption is the window's title; without one the dialog keeps its own.
  void titleFollowsTheRequest() {
    TISP_EXP dialog;
    ExpanderChoiceRequest request{"Modules on the bus", MixedLines()};
    testing::WhileModal(&dialog, [&] { Click(dialog.Bcancel); });
    dialog.Run(request);
    QCOMPARE(dialog.windowTitle(), QString("Modules on the bus"));
    request.caption.clear();
    testing::WhileModal(&dialog, [&] { Click(dialog.Bcancel); });
    dialog.Run(request);
    QCOMPARE(dialog.windowTitle(), QString("Choose which ones you want to update"));
  }

  // Each line carries its bus address as the item's value, whatever its text says.
  void eachLineCarriesItsAddress() {
    TISP_EXP dialog;
    dialog.Fill(MixedLines());
    std::vector<int> addresses;
    for (int i = 0; i < dialog.CLBexp->count(); ++i) {
      addresses.push_back(dialog.CLBexp->item(i)->data(Qt::UserRole).toInt());
    }
    QCOMPARE(addresses, (std::vector<int>{3, 5, 9, 0x20C}));
  }

  // The window grows by one item height for each line beyond four and stops at 32 lines; up to
  // there every line shows without scrolling, beyond it the list scrolls. The buttons stay.
  void growsUpToThirtyTwoLines_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("scrolls");
    QTest::newRow("1 line") << 1 << 102 << false;
    QTest::newRow("4 lines") << 4 << 102 << false;
    QTest::newRow("5 lines") << 5 << 118 << false;
    QTest::newRow("32 lines") << 32 << 550 << false;
    QTest::newRow("40 lines") << 40 << 550 << true;
  }
  void growsUpToThirtyTwoLines() {
    QFETCH(int, count);
    QFETCH(int, height);
    QFETCH(bool, scrolls);
    TISP_EXP dialog;
    dialog.Fill(NumberedLines(count));
    dialog.show();
    QCOMPARE(dialog.size(), QSize(944, height));
    QCOMPARE(dialog.CLBexp->geometry(), QRect(16, 16, 721, height - 102 + 68));
    QCOMPARE(dialog.CLBexp->verticalScrollBar()->maximum() > 0, scrolls);
    QCOMPARE(dialog.CLBexp->count(), count);
    const QRect last = dialog.CLBexp->visualItemRect(dialog.CLBexp->item(count - 1));
    QCOMPARE(last.height(), 16);
    QCOMPARE(dialog.CLBexp->viewport()->rect().contains(last), !scrolls);
    QCOMPARE(dialog.Bok->geometry(), QRect(859, 16, 54, 25));
    QCOMPARE(dialog.Bcancel->geometry(), QRect(842, 48, 88, 25));
  }

  // Fewer lines again shrink the window back to its first size.
  void shrinksBackWithFewerLines() {
    TISP_EXP dialog;
    dialog.Fill(NumberedLines(40));
    dialog.show();
    dialog.Fill(NumberedLines(3));
    QCOMPARE(dialog.size(), QSize(944, 102));
    QCOMPARE(dialog.CLBexp->height(), 68);
  }

  // A shown window that grows past the bottom of the screen's work area moves up into it.
  void aShownWindowThatGrowsStaysOnTheScreen() {
    TISP_EXP dialog;
    dialog.Fill(NumberedLines(1));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QRect area = dialog.screen()->availableGeometry();
    dialog.move(dialog.x(), area.bottom() - dialog.frameGeometry().height() - 10);
    const int x = dialog.x();
    dialog.Fill(NumberedLines(40));
    QVERIFY(dialog.frameGeometry().bottom() <= area.bottom());
    QVERIFY(dialog.y() >= area.top());
    QCOMPARE(dialog.x(), x);
    QCOMPARE(dialog.height(), 550);
  }
};

}  // namespace isp

QTEST_MAIN(isp::ExpanderDialogTest)
#include "expander_dialog_test.moc"
