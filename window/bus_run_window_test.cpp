// The expander bus run through the window, as a person drives it: Program, COM7 in the port
// dialog, the expander choice, then the summary box; against a simulated RS-485 line of modules
// on the virtual clock. The expander choice's picture goes to ISP_SCREENSHOT_DIR.
//
// The rig comes first: Qt's `slots` keyword macro would eat the firmware set's member of that name.
#include "window/testing/window_rig.h"
// Then the simulated bus and the window's.
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>
#include <functional>

#include "sim/bus_line.h"
#include "sim/testing/bus_modules.h"
#include "window/dialogs.h"
#include "window/testing/dialog_test_support.h"
#include "window/testing/port_dialog_answer.h"

namespace isp {
namespace {

using sim::testing::AddressFamilyImage;
using sim::testing::Module;

const std::vector<uint8_t>& New193() {
  static const std::vector<uint8_t> image = AddressFamilyImage(193, "6.00", 1);
  return image;
}
std::vector<uint8_t> Old193(uint64_t seed) { return AddressFamilyImage(193, "5.50", seed); }

// The line's modules, not in address order: 12 and 3 hold an older firmware than the package's,
// 7 holds the package's own.
constexpr size_t kAt12 = 0, kAt3 = 1, kAt7 = 2;
constexpr uint64_t kSeed12 = 2, kSeed3 = 3;

struct BusWindow : qt_testing::WindowRigOf<sim::BusLine> {
  BusWindow()
      : WindowRigOf({{0, New193()}}, /*paced=*/false,
                    std::vector<sim::BusModuleSetup>{Module(12, 193, Old193(kSeed12)),
                                                     Module(3, 193, Old193(kSeed3)),
                                                     Module(7, 193, New193())}) {}
  int PagesWritten(size_t module) { return device.module(module).bootloader()->pages_written(); }
};

// A package of one expander firmware lacks the rest of its family: start-up warns of it.
const QString kIncompleteWarning = QStringLiteral("warning: Incomplete set of firmwares.");

// One line of the expander choice as it came up.
struct ShownLine {
  QString text;
  int address;
  bool enabled;
  bool checked;
};

// Answers the modal windows of a bus run from a timer that runs inside their own loops: the port
// dialog takes COM7 and Ok; the expander choice is kept as it came up, pictured, and answered by
// `choose`; a message box is kept ("information: TEXT", "question: TEXT", ...) and answered Yes
// or Ok. Anything else is kept as unexpected and rejected: the test fails instead of hanging.
class BusAnswerer : public QObject {
 public:
  explicit BusAnswerer(TispFORM& form) : form_(form) {
    connect(&timer_, &QTimer::timeout, this, [this] { Answer(); });
    timer_.start(5);
  }
  std::function<void(TISP_EXP&)> choose;  // presses the expander choice's buttons
  QStringList seen;                       // window titles and box texts, in order
  std::vector<ShownLine> lines;           // the expander choice as it came up
  std::vector<bool> ticks_at_ok;          // its ticks when it was closed
  QImage choice_picture;

 private:
  void Answer() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible()) return;
    if (modal == form_.ISP_RS) {
      if (port_step_ != testing::PortDialogAnswer::Step::kWaiting) seen << modal->windowTitle();
      port_step_ = port_answer_.Look(*form_.ISP_RS);
      if (port_step_ == testing::PortDialogAnswer::Step::kGaveUp) {
        seen << QStringLiteral("(no COM7)");
      }
    } else if (modal == form_.ISP_EXP) {
      TISP_EXP& dialog = *form_.ISP_EXP;
      seen << dialog.windowTitle();
      for (int i = 0; i < dialog.CLBexp->count(); ++i) {
        const QListWidgetItem* item = dialog.CLBexp->item(i);
        lines.push_back({item->text(), item->data(Qt::UserRole).toInt(),
                         (item->flags() & Qt::ItemIsEnabled) != 0,
                         item->checkState() == Qt::Checked});
      }
      choice_picture = testing::Screenshot(&dialog, QStringLiteral("bus_expander_choice"));
      if (choose) choose(dialog);
      ticks_at_ok = dialog.CheckedStates();
      if (dialog.isVisible()) dialog.done(-1);  // `choose` left it open: the run goes on
    } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      const QString kind = box->icon() == QMessageBox::Critical      ? QStringLiteral("critical")
                           : box->icon() == QMessageBox::Warning     ? QStringLiteral("warning")
                           : box->icon() == QMessageBox::Information ? QStringLiteral("information")
                           : box->icon() == QMessageBox::Question    ? QStringLiteral("question")
                                                                     : QStringLiteral("other");
      seen << kind + QStringLiteral(": ") + box->text();
      testing::AnswerYes(box);
    } else {
      seen << QStringLiteral("(unexpected) ") + modal->windowTitle();
      if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
    }
  }

  TispFORM& form_;
  QTimer timer_;
  testing::PortDialogAnswer port_answer_;
  // The port answer's last step: one other than waiting means the next look meets a new dialog.
  testing::PortDialogAnswer::Step port_step_ = testing::PortDialogAnswer::Step::kOk;
};

// Ticks or unticks the line of `address` with the mouse, on its check box.
void ClickLineOf(TISP_EXP& dialog, int address) {
  for (int i = 0; i < dialog.CLBexp->count(); ++i) {
    QListWidgetItem* item = dialog.CLBexp->item(i);
    if (item->data(Qt::UserRole).toInt() != address) continue;
    const QRect rect = dialog.CLBexp->visualItemRect(item);
    QTest::mouseClick(dialog.CLBexp->viewport(), Qt::LeftButton, {},
                      QPoint(rect.left() + 8, rect.center().y()));
  }
}

}  // namespace

class BusRunWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // The choice shows every module found, in address order; the person takes None, ticks 0x000C
  // alone and presses Ok: only that module is updated and the summary says so.
  void onlyTheTickedModuleIsUpdated() {
    BusWindow rig;
    QVERIFY(rig.package.ok());
    BusAnswerer answerer(rig.form);
    QCOMPARE(rig.Start({}), 0);
    answerer.choose = [](TISP_EXP& dialog) {
      QTest::mouseClick(dialog.Bnone, Qt::LeftButton);
      ClickLineOf(dialog, 0x0C);
      QTest::mouseClick(dialog.Bok, Qt::LeftButton);
    };
    QTest::mouseClick(rig.form.Iprogram, Qt::LeftButton);

    QCOMPARE(answerer.seen, (QStringList{kIncompleteWarning, QStringLiteral("Choose port"),
                                         QStringLiteral("Choose which ones you want to update"),
                                         QStringLiteral("question: Continue ?"),
                                         QStringLiteral("information: 0x000C: Bus expander 193 - "
                                                        "updated\n")}));
    QCOMPARE(answerer.lines.size(), size_t(3));
    const ShownLine expected[] = {
        {QStringLiteral("0x0003 (Bus expander 193):  v5.50 2026-03-01 Bus module"), 3, true, true},
        // 7 holds the package's firmware already.
        {QStringLiteral("0x0007 (Bus expander 193):  v6.00 2026-03-01 Bus module"), 7, true, false},
        {QStringLiteral("0x000C (Bus expander 193):  v5.50 2026-03-01 Bus module"), 12, true,
         true}};
    for (size_t i = 0; i < 3; ++i) {
      const ShownLine& line = answerer.lines[i];
      QCOMPARE(line.text, expected[i].text);
      QCOMPARE(line.address, expected[i].address);
      QCOMPARE(line.enabled, expected[i].enabled);
      QCOMPARE(line.checked, expected[i].checked);
    }
    QCOMPARE(answerer.ticks_at_ok, (std::vector<bool>{false, false, true}));
    QVERIFY(testing::HasDetail(answerer.choice_picture, rig.form.ISP_EXP->CLBexp->geometry()));

    QVERIFY2(rig.device.module(kAt12).Holds(New193()), rig.Lines().c_str());
    QVERIFY(rig.device.module(kAt3).Holds(Old193(kSeed3)));
    QCOMPARE(rig.PagesWritten(kAt3), 0);
    QCOMPARE(rig.PagesWritten(kAt7), 0);
    QCOMPARE(rig.proc.ExitCode & 0xFF, 6);
    QVERIFY(rig.form.Iprogram->isEnabled() && !rig.form.busy());
  }

  // Cancel in the choice ends the run there: no module is touched and no summary comes.
  void cancelInTheChoiceTouchesNoModule() {
    BusWindow rig;
    BusAnswerer answerer(rig.form);
    QCOMPARE(rig.Start({}), 0);
    answerer.choose = [](TISP_EXP& dialog) { QTest::mouseClick(dialog.Bcancel, Qt::LeftButton); };
    QTest::mouseClick(rig.form.Iprogram, Qt::LeftButton);

    QCOMPARE(answerer.seen, (QStringList{kIncompleteWarning, QStringLiteral("Choose port"),
                                         QStringLiteral("Choose which ones you want to update")}));
    QVERIFY(rig.device.module(kAt12).Holds(Old193(kSeed12)));
    QVERIFY(rig.device.module(kAt3).Holds(Old193(kSeed3)));
    for (size_t module : {kAt12, kAt3, kAt7}) QCOMPARE(rig.PagesWritten(module), 0);
    QVERIFY2(rig.status().LastStatus().find('?') != std::string::npos, rig.Lines().c_str());
    QVERIFY(rig.form.Iprogram->isEnabled() && !rig.form.busy());
  }
};

}  // namespace isp

QTEST_MAIN(isp::BusRunWindowTest)
#include "bus_run_window_test.moc"
