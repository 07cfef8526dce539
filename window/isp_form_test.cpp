// The main window on the offscreen platform: its placement, the command keys, the command states
// around an operation, closing, the Info window, the title, and whole runs through the window
// against a simulated device (screenshots of the window in the middle of an update and at its
// end go to ISP_SCREENSHOT_DIR).
//
// The rig comes first: Qt's `slots` keyword macro would eat the firmware set's member of that name.
#include "window/testing/window_rig.h"
// Then the window's.
#include "window/testing/port_dialog_answer.h"
#include "window/testing/screenshot.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>
#include <chrono>

namespace isp {
namespace {

using qt_testing::WindowRig;

constexpr uint16_t kCode = 17;  // enters its bootloader on its entry phrase
constexpr int kProfile = 1;     // 193 pages: a quick memory

std::vector<uint8_t> NewImage() { return pack::testing::FirmwareImage(kCode, kProfile, "1.10", 21); }
std::vector<uint8_t> OldImage() { return pack::testing::FirmwareImage(kCode, kProfile, "1.02", 22); }

// A window whose device holds older firmware than the package's.
struct Rig : WindowRig {
  Rig() : WindowRig(kCode, {NewImage()}, OldImage(), kProfile) {}
};

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "; ";
  return out;
}

// Answers the modal windows that a run opens, from a timer that runs inside their own loops: the
// port dialog (the port COM7 and Ok, or Cancel), message boxes (Yes, or their default), and the
// information window (its text is kept, then it is closed).
class ModalAnswerer : public QObject {
 public:
  explicit ModalAnswerer(TispFORM& form) : form_(form) {
    connect(&timer_, &QTimer::timeout, this, [this] { Answer(); });
    timer_.start(5);
  }
  bool cancel_port = false;
  QString choose_line;  // the firmware choice takes the line that contains this text
  QStringList seen;   // window titles and message texts, in order
  QString info_text;  // the information window's memo
  bool busy_while_info = false;

 private:
  void Answer() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal != form_.ISP_RS || !modal->isVisible()) {  // the port dialog is not up (now)
      port_shown_ = false;
      port_answer_.Reset();
    }
    if (modal == nullptr || !modal->isVisible()) return;
    if (modal == form_.ISP_RS) {
      if (!port_shown_) seen << form_.ISP_RS->windowTitle();
      port_shown_ = true;
      if (cancel_port) {
        form_.ISP_RS->Bcancel->click();
        return;
      }
      if (port_answer_.Look(*form_.ISP_RS) == testing::PortDialogAnswer::Step::kGaveUp) {
        seen << QStringLiteral("(no COM7)");
      }
    } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      seen << box->text();
      QAbstractButton* yes = box->button(QMessageBox::Yes);
      if (yes == nullptr) yes = box->defaultButton();
      if (yes != nullptr) {
        yes->click();
      } else {
        box->accept();
      }
    } else if (modal == form_.ISP_CH && !choose_line.isEmpty()) {
      seen << form_.ISP_CH->windowTitle();
      QComboBox* list = form_.ISP_CH->CBhardware;
      for (int i = 0; i < list->count(); ++i) {
        if (list->itemText(i).contains(choose_line)) list->setCurrentIndex(i);
      }
      form_.ISP_CH->Bok->click();
    } else if (modal == form_.ISP_INFO) {
      seen << form_.ISP_INFO->windowTitle();
      info_text = form_.ISP_INFO->Minfo->toPlainText();
      busy_while_info = !form_.Iprogram->isEnabled() && !form_.InputEnabled();
      form_.ISP_INFO->reject();
    } else {
      seen << QStringLiteral("(unexpected) ") + modal->windowTitle();
      if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
    }
  }

  TispFORM& form_;
  QTimer timer_;
  bool port_shown_ = false;
  testing::PortDialogAnswer port_answer_;
};

// The window's picture, saved as NAME.png under ISP_SCREENSHOT_DIR when it is set.
QImage Screenshot(QWidget& window, const QString& name) {
  const QImage picture = window.grab().toImage();
  if (!testing::SaveScreenshot(picture, name)) qWarning("%s.png was not saved", qPrintable(name));
  return picture;
}

// Pixels of `colour` inside `area` of `picture`.
int CountPixels(const QImage& picture, const QRect& area, QRgb colour) {
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      n += (picture.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF) ? 1 : 0;
    }
  }
  return n;
}

QRgb ToQRgb(Rgb c) { return qRgb(c.r, c.g, c.b); }

bool IconIs(const TZQImage* button, const char* name) {
  return button->pictureName().compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

}  // namespace

class IspFormTest : public QObject {
  Q_OBJECT

 private slots:
  void placement_data() {
    QTest::addColumn<QRect>("work_area");
    QTest::addColumn<QSize>("window");
    QTest::addColumn<QPoint>("place");
    QTest::newRow("taller than the work area") << QRect(0, 0, 800, 300) << QSize(688, 350)
                                               << QPoint(56, 0);
    QTest::newRow("centred top below 200") << QRect(0, 0, 1024, 700) << QSize(688, 350)
                                           << QPoint(168, 0);
    QTest::newRow("centred top 209") << QRect(0, 0, 1024, 768) << QSize(688, 350)
                                     << QPoint(168, 9);
    QTest::newRow("centred top 300") << QRect(0, 0, 1280, 1000) << QSize(688, 400)
                                     << QPoint(296, 100);
    QTest::newRow("narrower than the window") << QRect(0, 0, 600, 1000) << QSize(688, 400)
                                              << QPoint(0, 100);
    QTest::newRow("work area below a panel") << QRect(64, 30, 1280, 1000) << QSize(688, 400)
                                             << QPoint(64 + 296, 30 + 100);
  }
  void placement() {
    QFETCH(QRect, work_area);
    QFETCH(QSize, window);
    QFETCH(QPoint, place);
    const WindowPlacement at = PlaceOnWorkArea(work_area.x(), work_area.y(), work_area.width(),
                                               work_area.height(), window.width(),
                                               window.height());
    QCOMPARE(QPoint(at.left, at.top), place);
  }

  void layout() {
    Rig rig;
    QCOMPARE(rig.form.size(), QSize(688, 350));
    QCOMPARE(rig.form.Iprogram->geometry(), QRect(48, 8, 31, 31));
    QCOMPARE(rig.form.Info1->geometry(), QRect(8, 48, 672, 240));
    QCOMPARE(rig.form.Lver->geometry(), QRect(168, 7, 512, 33));
    QVERIFY(rig.form.Lver->font().bold());
    QCOMPARE(rig.form.Lver->font().pixelSize(), 15);
    QCOMPARE(rig.form.Istop->toolTip(), QStringLiteral("Stop (ESC)"));
    QVERIFY(rig.form.Iinfo->isHidden());
    QVERIFY(rig.form.LBhiddevs->isHidden() && !rig.form.LBhiddevs->isEnabled());
    QVERIFY(rig.form.Mlog->isHidden() && rig.form.Mlog->isReadOnly());
    QVERIFY(rig.form.CBlogcomm->isHidden() && rig.form.Bclearlog->isHidden());
    QCOMPARE(rig.form.StatusBar1->geometry().bottom(), 349);
    QVERIFY(!rig.form.StatusPanel0->text().trimmed().isEmpty());
    QCOMPARE(rig.form.windowTitle(), QStringLiteral("ISP"));
    QVERIFY(!(rig.form.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(rig.form.windowFlags() & Qt::WindowMinimizeButtonHint);
    QCOMPARE(rig.form.minimumSize(), rig.form.maximumSize());
  }

  void keysRunCommandsOnlyWhenTheirButtonIsVisibleAndEnabled() {
    Rig rig;
    QCOMPARE(rig.Start({}), 0);
    ModalAnswerer answerer(rig.form);
    answerer.cancel_port = true;
    TispFORM& form = rig.form;

    // Esc while Stop is disabled does nothing.
    QVERIFY(!form.Istop->isEnabled());
    QTest::keyClick(&form, Qt::Key_Escape);
    QVERIFY(!rig.state.StopRequested);

    // Ctrl+P while Program is hidden, or disabled, does nothing; nor does Tab open the Info.
    form.Iprogram->hide();
    QTest::keyClick(&form, Qt::Key_P, Qt::ControlModifier);
    form.Iprogram->show();
    form.AllDisable(false);
    QTest::keyClick(&form, Qt::Key_P, Qt::ControlModifier);
    form.Iinfo->show();
    QTest::keyClick(&form, Qt::Key_Tab);
    QVERIFY2(answerer.seen.isEmpty(), qPrintable(answerer.seen.join(", ")));
    QCOMPARE(rig.status().CurrentLine(), 0);

    // With Stop enabled, Esc is Stop.
    QTest::keyClick(&form, Qt::Key_Escape);
    QVERIFY(rig.state.StopRequested && rig.state.AbortFlag);
    form.AllEnable();
    QVERIFY(!rig.state.StopRequested && !rig.state.AbortFlag);

    // While no input reaches the window, the keys and the mouse do nothing.
    form.SetMainWindowEnabled(false);
    QTest::keyClick(&form, Qt::Key_P, Qt::ControlModifier);
    QTest::mouseClick(form.Iprogram, Qt::LeftButton);
    QVERIFY(answerer.seen.isEmpty());
    form.SetMainWindowEnabled(true);

    // Ctrl+P with Program enabled starts a run, also from a box that has the focus (the window
    // hears the keys first); the port dialog is cancelled and the run ends with its "?" mark.
    form.CBdonotscan->setFocus();
    QTest::keyClick(form.CBdonotscan, Qt::Key_P, Qt::ControlModifier);
    QCOMPARE(answerer.seen, QStringList{QStringLiteral("Choose port")});
    QVERIFY2(rig.status().LastStatus().find('?') != std::string::npos, rig.Lines().c_str());
    QVERIFY(form.Iprogram->isEnabled() && !form.busy());
  }

  // Ctrl+A in the log memo selects the whole log.
  void logMemoSelectsAllWithCtrlA() {
    Rig rig;
    rig.form.Mlog->show();
    rig.form.Mlog->setPlainText(QStringLiteral("     0.001 > 3F 3F\n     0.010 < 3F"));
    QTest::keyClick(rig.form.Mlog, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(rig.form.Mlog->textCursor().selectedText(),
             QStringLiteral("     0.001 > 3F 3F\u2029     0.010 < 3F"));
  }

  // The 100 ms timer steps the keep-alive of a device that waits in its bootloader.
  void timerStepsTheKeepAlive() {
    Rig rig;
    rig.Start({});
    rig.state.KeepAliveCounter = 1;  // armed, as while a question is asked
    QTRY_VERIFY_WITH_TIMEOUT(rig.state.KeepAliveCounter >= 3, 10000);
    rig.state.KeepAliveCounter = 0;
  }

  void commandStatesAroundAnOperation() {
    Rig rig;
    rig.Start({});
    TispFORM& form = rig.form;
    struct State {
      bool open, program, stop, info;
      const char *open_icon, *program_icon, *stop_icon, *info_icon;
    };
    const auto expect = [&form](const State& s) {
      QCOMPARE(form.Iopen->isEnabled(), s.open);
      QCOMPARE(form.Iprogram->isEnabled(), s.program);
      QCOMPARE(form.Istop->isEnabled(), s.stop);
      QCOMPARE(form.Iinfo->isEnabled(), s.info);
      QVERIFY(IconIs(form.Iopen, s.open_icon));
      QVERIFY(IconIs(form.Iprogram, s.program_icon));
      QVERIFY(IconIs(form.Istop, s.stop_icon));
      QVERIFY(IconIs(form.Iinfo, s.info_icon));
    };
    const State idle{false, true, false, true, "II_open", "IA_prog", "II_stop", "IA_info"};
    expect(idle);
    QVERIFY(!form.CBdonotscan->isHidden());  // a device on a COM port
    QVERIFY(form.Iopen->isHidden());         // hidden from start-up on

    rig.state.AbortFlag = rig.state.StopRequested = true;
    form.AllDisable(false);
    expect({false, false, true, false, "II_open", "II_prog", "IA_stop", "II_info"});
    QVERIFY(form.CBman->isHidden() && form.CBdonotscan->isHidden());
    QVERIFY(form.InputEnabled());
    QVERIFY(!rig.state.AbortFlag && !rig.state.StopRequested);

    form.AllDisable(true);
    expect({false, false, false, false, "II_open", "II_prog", "II_stop", "II_info"});
    QVERIFY(!form.InputEnabled());

    rig.set.ShowManualSelect = true;
    form.Iinfo->hide();
    form.AllEnable();
    expect(idle);
    QVERIFY(form.InputEnabled());
    QVERIFY(!form.CBman->isHidden());
    QVERIFY(!form.Iinfo->isHidden());  // the manual choice shows Info too
    rig.set.ShowManualSelect = false;
    form.AllEnable();
    QVERIFY(form.CBman->isHidden());
  }

  void doNotScanBoxFollowsTheLink_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("serial_chosen");
    QTest::addColumn<bool>("shown");
    QTest::newRow("COM port device") << 17 << 0 << true;
    QTest::newRow("USB device") << 131 << 0 << false;
    QTest::newRow("USB device 308") << 308 << 0 << false;
    QTest::newRow("USB or COM port device") << 159 << 0 << true;
    QTest::newRow("USB device given a COM port") << 131 << 2 << true;
    QTest::newRow("USB-served bus module") << 296 << 0 << true;
  }
  void doNotScanBoxFollowsTheLink() {
    QFETCH(int, code);
    QFETCH(int, serial_chosen);
    QFETCH(bool, shown);
    Rig rig;
    rig.set.DeviceTypeCode = uint16_t(code);
    rig.proc.SerialChosen = serial_chosen;
    rig.form.AllEnable();
    QCOMPARE(!rig.form.CBdonotscan->isHidden(), shown);
  }

  void portKeptOnlyAfterAResult_data() {
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<bool>("stopped");
    QTest::addColumn<bool>("kept");
    QTest::newRow("same version") << 5 << false << true;
    QTest::newRow("updated, region in the high byte") << ('W' * 256 + 6) << false << true;
    QTest::newRow("not updated") << 4 << false << true;
    QTest::newRow("not identified") << 3 << false << false;
    QTest::newRow("no run yet") << 0 << false << false;
    QTest::newRow("updated but stopped") << 6 << true << false;
  }
  void portKeptOnlyAfterAResult() {
    QFETCH(int, exit_code);
    QFETCH(bool, stopped);
    QFETCH(bool, kept);
    Rig rig;
    rig.port.SelectedPort = "COM7";
    rig.form.SetLinkText(" COM7");
    rig.proc.ExitCode = exit_code;
    rig.state.StopRequested = stopped;
    rig.form.AllEnable();
    QCOMPARE(QString::fromStdString(rig.port.SelectedPort),
             kept ? QStringLiteral("COM7") : QString());
    QCOMPARE(rig.form.StatusPanel1->text(), kept ? QStringLiteral(" COM7") : QStringLiteral(" "));
    QVERIFY(!rig.state.StopRequested && !rig.state.AbortFlag);
  }

  void closeRefusedWhileAnOperationRuns() {
    Rig rig;
    rig.Start({});
    rig.form.show();
    rig.form.AllDisable(false);
    QVERIFY(!rig.form.close());
    QVERIFY(rig.form.isVisible());
    rig.form.AllEnable();
    QVERIFY(rig.form.close());
  }

  void infoWindowLinesUpTheVersions() {
    Rig rig;
    rig.Start({});
    ModalAnswerer answerer(rig.form);
    rig.set.entries = {{"Panel 146 v1.10 2026-03-01 Main", ""},
                       {"Module 123456 v2.00 2025-01-02 Aux", ""},
                       {"Expander 12 v1.05 2024-11-30 Bus", ""}};
    rig.form.Iinfo->show();
    QTest::keyClick(&rig.form, Qt::Key_I, Qt::ControlModifier);
    QCOMPARE(answerer.seen, QStringList{QStringLiteral("Info")});
    const QStringList lines = answerer.info_text.split(QLatin1Char('\n'));
    QCOMPARE(lines.value(0), QStringLiteral("Panel 146     v1.10 2026-03-01 Main"));
    QCOMPARE(lines.value(1), QStringLiteral("Module 123456 v2.00 2025-01-02 Aux"));
    QCOMPARE(lines.value(2), QStringLiteral("Expander 12   v1.05 2024-11-30 Bus"));
    QVERIFY(answerer.busy_while_info);  // every command off while the window is open
    QVERIFY(rig.form.Iprogram->isEnabled() && rig.form.InputEnabled());
  }

  // The log boxes switch the communication log into the memo: the traffic with "&Logging", the
  // status lines between it with "Log &prog"; the Program command starts the memo anew.
  void communicationLogGoesToTheMemo() {
    Rig rig;
    rig.form.Mlog->setPlainText(QStringLiteral("an earlier run"));
    rig.form.CBlogcomm->setChecked(true);
    rig.form.CBlogprog->setChecked(true);
    QCOMPARE(rig.Start({"7", "AUTO"}), 6);  // no port dialog: the boxes stay as they are
    const QString log = rig.form.Mlog->toPlainText();
    QVERIFY(!log.contains(QStringLiteral("an earlier run")));
    QVERIFY2(log.contains(QStringLiteral(" > ")) && log.contains(QStringLiteral(" < ")),
             qPrintable(log.left(400)));
    QVERIFY(log.contains(QStringLiteral("Erasing")));

    // The port dialog hides the log controls and switches the traffic off.
    ModalAnswerer answerer(rig.form);
    answerer.cancel_port = true;
    rig.form.CBlogcomm->show();
    rig.form.CBlogprog->setChecked(false);
    QTest::mouseClick(rig.form.Iprogram, Qt::LeftButton);
    QCOMPARE(answerer.seen, QStringList{QStringLiteral("Choose port")});
    QVERIFY(rig.form.CBlogcomm->isHidden() && !rig.form.CBlogcomm->isChecked());
    QVERIFY(rig.form.Mlog->toPlainText().isEmpty());
  }

  void titleMirrorsTheStatusDisplay() {
    Rig rig;
    rig.Start({});
    StatusDisplay& status = rig.status();
    status.ZQadd("Writing: page 3");
    QCOMPARE(rig.form.windowTitle(), QStringLiteral("ISP - Writing"));
    status.ZQprogress(45, 100, 1);
    QCOMPARE(rig.form.windowTitle(), QStringLiteral("ISP - 45% - Writing"));
    status.ZQstatus("ok", 4, 0);
    QCOMPARE(rig.form.windowTitle(), QStringLiteral("ISP"));
  }

  // A run on a package of two firmwares with the manual choice: once a firmware is chosen the
  // Info command is hidden, and the communication log memo is hidden when the run takes its
  // values. Neither comes back before the run ends.
  void choiceHidesInfoAndTheRunHidesTheLogMemo() {
    const std::vector<uint8_t> other = pack::testing::FirmwareImage(12, kProfile, "1.10", 23);
    WindowRig rig(kCode, {other, NewImage()}, OldImage(), kProfile);
    QCOMPARE(rig.Start({}), 0);
    QVERIFY(rig.set.ShowManualSelect);
    QVERIFY(!rig.form.Iinfo->isHidden());
    rig.form.CBman->setChecked(true);
    rig.form.Mlog->show();  // the log was shown before the run
    rig.port.SelectedPort = "COM7";  // the port dialog, which hides the log too, is not asked
    ModalAnswerer answerer(rig.form);
    answerer.choose_line = QStringLiteral(" 2: ");
    bool info_hidden_at_entry = false, log_hidden_at_entry = false;
    bool checked = false;
    rig.on_pump = [&] {
      if (!checked && rig.status().LastText() == "Starting ISP mode") {
        checked = true;
        info_hidden_at_entry = rig.form.Iinfo->isHidden();
        log_hidden_at_entry = rig.form.Mlog->isHidden();
      }
    };
    QTest::mouseClick(rig.form.Iprogram, Qt::LeftButton);
    QCOMPARE(answerer.seen.value(0), QStringLiteral("Choose firmware"));
    QCOMPARE(rig.proc.ChosenBlock, uint16_t(2));
    QCOMPARE(rig.proc.ExitCode & 0xFF, 6);
    QVERIFY(checked);
    QVERIFY(info_hidden_at_entry);
    QVERIFY(log_hidden_at_entry);
    QVERIFY(rig.form.Mlog->isHidden());
  }

  // Program pressed with the mouse, COM7 chosen in the port dialog, and the whole update to
  // "firmware successfully updated" through the window, which stays alive all the while.
  void wholeUpdateThroughTheWindow() {
    Rig rig;
    QVERIFY(rig.package.ok());
    QCOMPARE(rig.Start({}), 0);
    ModalAnswerer answerer(rig.form);
    QImage middle;
    QString middle_title;
    bool close_refused = true;
    rig.on_pump = [&] {
      if (middle.isNull() && rig.status().LastText().rfind("Programming", 0) == 0 &&
          rig.status().LastPercent() >= 40) {
        middle = Screenshot(rig.form, QStringLiteral("main_window"));
        middle_title = rig.form.windowTitle();
        close_refused = !rig.form.close();
      }
    };
    rig.op.ResetPumpGaps();
    QTest::mouseClick(rig.form.Iprogram, Qt::LeftButton);
    const QtOperator::PumpGaps gaps = rig.op.pump_gaps();

    QVERIFY2(rig.Shows("firmware successfully updated"), rig.Lines().c_str());
    QCOMPARE(rig.proc.ExitCode & 0xFF, 6);
    QCOMPARE(answerer.seen.value(0), QStringLiteral("Choose port"));
    QVERIFY2(rig.device.mismatches().empty(), Joined(rig.device.mismatches()).c_str());
    const std::vector<uint8_t> image = NewImage();
    const std::vector<uint8_t>& flash = rig.device.bootloader().flash();
    QVERIFY(std::equal(image.begin(), image.begin() + 193 * 128, flash.begin()));
    QVERIFY(close_refused);
    QVERIFY(rig.form.Iprogram->isEnabled() && !rig.form.Istop->isEnabled());
    QCOMPARE(rig.form.windowTitle(), QStringLiteral("ISP"));
    QCOMPARE(rig.form.StatusPanel1->text(), QStringLiteral(" COM7"));

    // The middle of the update: its percentage in the title, the part not yet done shaded.
    QVERIFY(!middle.isNull());
    QVERIFY2(middle_title.startsWith(QStringLiteral("ISP - ")) &&
                 middle_title.endsWith(QStringLiteral("% - Programming")),
             qPrintable(QLatin1Char('"') + middle_title + QLatin1Char('"')));
    const StatusColours& colours = rig.form.Info1->colours();
    const Rgb shaded{uint8_t(colours.background.r & colours.shade.r),
                     uint8_t(colours.background.g & colours.shade.g),
                     uint8_t(colours.background.b & colours.shade.b)};
    const QRect status_area = rig.form.Info1->geometry();
    QCOMPARE(middle.size(), QSize(688, 350));
    const int shaded_middle = CountPixels(middle, status_area, ToQRgb(shaded));
    QVERIFY(shaded_middle > 1000);

    // The end: the success mark in its colour, no progress part shaded (a few pixels of the
    // letters' edges may have the shade's colour).
    const QImage end = Screenshot(rig.form, QStringLiteral("main_window_end"));
    QCOMPARE(end.size(), QSize(688, 350));
    QVERIFY(CountPixels(end, status_area, ToQRgb(colours.ForAttribute(attr::kSuccess))) > 10);
    QVERIFY(CountPixels(end, status_area, ToQRgb(shaded)) < shaded_middle / 20);

    qInfo("virtual-clock update through the window: %lld pumps, longest gap between two "
          "processed events %.2f ms",
          static_cast<long long>(gaps.pumps),
          std::chrono::duration<double, std::milli>(gaps.longest).count());
  }

  // Esc while a run waits for the device to enter its bootloader: the key event is queued,
  // reaches the window at the next idle step and stops the run there.
  void escapeStopsARunAtTheNextIdleStep() {
    Rig rig;
    rig.Start({});
    ModalAnswerer answerer(rig.form);
    bool posted = false;
    rig.on_pump = [&] {
      if (!posted && rig.status().LastText().rfind("Starting ISP mode", 0) == 0) {
        posted = true;
        QCoreApplication::postEvent(
            &rig.form, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));

      }
    };
    QTest::keyClick(&rig.form, Qt::Key_P, Qt::ControlModifier);
    QVERIFY(posted);
    QVERIFY2(!rig.Shows("Erasing") && !rig.Shows("firmware successfully updated"),
             rig.Lines().c_str());
    QCOMPARE(rig.proc.ExitCode & 0xFF, 3);
    const std::vector<uint8_t> old = OldImage();
    QVERIFY(std::equal(old.begin(), old.begin() + 193 * 128,
                       rig.device.bootloader().flash().begin()));
    QVERIFY(rig.port.SelectedPort.empty());  // a stopped run asks for its port again
  }

  // A run that fails says why in the status bar (and a run that starts clears it).
  void failedRunSaysWhyInTheStatusBar() {
    Rig rig;
    QCOMPARE(rig.Start({"9", "FULLAUTO"}) & 0xFF, 2);  // the device is on COM7
    const QString said = rig.form.StatusBar1->currentMessage();
    QVERIFY2(said.startsWith("COM9: "), qPrintable(said));
    QCOMPARE(said.toStdString(), rig.report.last_reason());
    rig.report.OnRunStart(rig.ctx);
    QVERIFY(rig.form.StatusBar1->currentMessage().isEmpty());
  }

  // "isp 7 FULLAUTO": the run goes before the message loop with the window locked, and the
  // message loop is not started afterwards.
  void unattendedStartUpRunsBeforeTheMessageLoop() {
    Rig rig;
    bool locked = true;
    int pumps = 0;
    rig.on_pump = [&] {
      ++pumps;
      locked = locked && !rig.form.InputEnabled();
    };
    QCOMPARE(rig.Start({"7", "FULLAUTO"}), 6);
    QVERIFY(pumps > 0 && locked);
    QVERIFY(rig.op.end_requested());
    QVERIFY(rig.Shows("firmware successfully updated"));
    QVERIFY(rig.form.InputEnabled());
    QVERIFY(rig.port.SelectedPort.empty());
    QVERIFY(!rig.automation.AutoMode);
  }

  // An unattended run has locked the operator out: its questions and messages must not wait for
  // anyone, display or not. A box left open would be closed by the guard and fail the test.
  void unattendedRunNeverWaitsForAPerson() {
    Rig rig;
    rig.form.Info1->ZQinit();
    rig.form.Info1->model().ZQadd("Working");
    bool box_opened = false;
    QTimer guard;
    QObject::connect(&guard, &QTimer::timeout, [&] {
      if (QWidget* modal = QApplication::activeModalWidget()) {
        box_opened = true;
        modal->close();
      }
    });
    guard.start(200);
    rig.automation.AutoMode = true;
    QVERIFY(!rig.op.AskYesNo("The device holds a newer firmware.\r\nContinue ?"));
    QVERIFY(rig.Shows("No (unattended)"));
    AddressChoiceRequest address{"Choose card address", {{"auto", 255}, {"0", 0}}, 0};
    const DialogAnswer chosen = rig.op.ChooseAddress(address);
    QVERIFY(chosen.confirmed && chosen.selected == 0);
    QVERIFY(!rig.op.InputText("Serial number", "New number:", "12").has_value());
    rig.op.ShowError("A message no one reads");
    QVERIFY(!box_opened);

    // Attended, the same question is a message box.
    guard.stop();
    rig.automation.AutoMode = false;
    bool attended_box = false;
    QTimer::singleShot(50, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      attended_box = modal != nullptr;
      if (modal) modal->close();
    });
    rig.op.AskYesNo("Continue ?");
    QVERIFY(attended_box);
  }

  void packageWithoutFirmware() {
    WindowRig rig(kCode, {}, OldImage(), kProfile);
    QCOMPARE(rig.Start({"7", "FULLAUTO"}), 1);
    QVERIFY(rig.op.end_requested());
    QVERIFY(!rig.form.Iprogram->isEnabled() && !rig.form.Istop->isEnabled());
    QVERIFY(rig.form.InputEnabled());  // the window can still be closed

    WindowRig attended(kCode, {}, OldImage(), kProfile);
    QCOMPARE(attended.Start({"7", "AUTO"}), 1);
    QVERIFY(!attended.op.end_requested());
    QVERIFY(attended.form.close());
  }
};

}  // namespace isp

QTEST_MAIN(isp::IspFormTest)
#include "isp_form_test.moc"
