// The port dialog over a machine whose ports are a small fake: which entries it offers, what it
// probes, what it checks again after a scan, and what Run hands back.
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>
#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "transport/serial_backend.h"
#include "transport/serial_port.h"
#include "window/dialogs.h"
#include "window/testing/dialog_test_support.h"
#include "ui/scripted_operator.h"

namespace isp {
namespace {

// The machine's ports: COM1, COM3 and COM7, COM3 held by another program. Every open attempt is
// recorded, and `on_open` runs first (a test looks at the dialog from there, or takes a port
// away in the middle of the probe).
class FakePorts : public SerialBackend {
 public:
  std::vector<std::string> ports{"COM1", "COM3", "COM7"};
  std::set<std::string> in_use{"COM3"};
  std::vector<std::string> opened;
  std::function<void(const std::string&)> on_open;

  std::vector<std::string> ListPorts() override { return ports; }
  bool Open(const std::string& name, uint32_t, Parity) override {
    if (open_) Close();
    opened.push_back(name);
    if (on_open) on_open(name);
    const bool listed = std::find(ports.begin(), ports.end(), name) != ports.end();
    open_ = listed && in_use.count(name) == 0;
    return open_;
  }
  void Close() override { open_ = false; }
  bool IsOpen() const override { return open_; }
  ReadResult ReadByte(uint8_t*) override { return ReadResult::kEmpty; }
  void Write(std::span<const uint8_t>) override {}
  void SetDtr(bool) override {}
  void SetRts(bool) override {}
  bool GetCts() override { return false; }
  bool WaitReadable(uint32_t) override { return false; }
  uint32_t LastErrorCode() const override { return 0; }

 private:
  bool open_ = false;
};

}  // namespace

class IspRsDialogTest : public QObject {
  Q_OBJECT

 private:
  VirtualClock clock_;
  std::unique_ptr<FakePorts> machine_;
  std::unique_ptr<ScriptedOperator> operator_;
  std::unique_ptr<SerialPort> port_;
  bool do_not_scan_ = false;
  std::unique_ptr<TISP_RS> dialog_;

  // The entry whose caption is `caption`, or -1.
  int EntryOf(const std::string& caption) const {
    for (size_t i = 0; i < port_->Entries.size(); ++i) {
      if (port_->Entries[i].caption == caption) return int(i);
    }
    return -1;
  }
  QRadioButton* Button(const std::string& caption) const {
    return dialog_->ZQRS->entry(EntryOf(caption));
  }
  void Click(QWidget* widget) {
    QVERIFY(widget != nullptr);
    QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(8, widget->height() / 2));
  }
  // The checked entries as the widget shows them.
  std::vector<int> CheckedButtons() const {
    std::vector<int> checked;
    for (int i = 0; i < dialog_->ZQRS->entryCount(); ++i) {
      if (dialog_->ZQRS->entry(i)->isChecked()) checked.push_back(i);
    }
    return checked;
  }

 private slots:
  void init() {
    machine_ = std::make_unique<FakePorts>();
    operator_ = std::make_unique<ScriptedOperator>();
    do_not_scan_ = false;
    port_ = std::make_unique<SerialPort>(*machine_, clock_, *operator_);
    dialog_ = std::make_unique<TISP_RS>(*port_, [this] { return do_not_scan_; });
  }
  void cleanup() {
    dialog_.reset();
    port_.reset();
    operator_.reset();
    machine_.reset();
  }

  // Created, the dialog lists every port without opening any, and no port is chosen yet.
  void createdListsEveryPortWithoutProbing() {
    QVERIFY(machine_->opened.empty());
    QCOMPARE(dialog_->ZQRS->entryCount(), 4);
    const char* captions[] = {"&none", "COM&1", "COM&3", "COM&7"};
    for (int i = 0; i < 4; ++i) {
      QCOMPARE(dialog_->ZQRS->entry(i)->text(), QString(captions[i]));
      QVERIFY(dialog_->ZQRS->entry(i)->isEnabled());
    }
    QCOMPARE(CheckedButtons(), std::vector<int>{0});
    QVERIFY(!dialog_->Bok->isEnabled());
  }

  void showProbesUnlessTheMainWindowSaysNotTo_data() {
    QTest::addColumn<bool>("do_not_scan");
    QTest::addColumn<bool>("scan_button");
    QTest::addColumn<bool>("com3_enabled");
    QTest::addColumn<int>("opens");
    QTest::newRow("do not scan") << true << false << true << 0;
    QTest::newRow("scan") << false << true << false << 3;
  }
  void showProbesUnlessTheMainWindowSaysNotTo() {
    QFETCH(bool, do_not_scan);
    QFETCH(bool, scan_button);
    QFETCH(bool, com3_enabled);
    QFETCH(int, opens);
    do_not_scan_ = do_not_scan;
    dialog_->show();
    QCOMPARE(dialog_->Bscan->isVisible(), scan_button);
    QCOMPARE(int(machine_->opened.size()), opens);
    QCOMPARE(Button("COM&3")->isEnabled(), com3_enabled);
    QVERIFY(Button("COM&1")->isEnabled());
    QVERIFY(Button("COM&7")->isEnabled());
    QVERIFY(!port_->IsOpen());  // nothing stays open after a probe
  }

  // COM3 is held elsewhere: it cannot be chosen, and Ok waits for a port that can.
  void okNeedsAnEnabledCheckedPort() {
    dialog_->show();
    QVERIFY(!Button("COM&3")->isEnabled());
    QVERIFY(!dialog_->Bok->isEnabled());
    Click(Button("COM&3"));
    QCOMPARE(CheckedButtons(), std::vector<int>{0});
    QCOMPARE(port_->SelectedPort, std::string());
    QVERIFY(!dialog_->Bok->isEnabled());
    Click(Button("COM&1"));
    QCOMPARE(CheckedButtons(), std::vector<int>{EntryOf("COM&1")});
    QCOMPARE(port_->SelectedPort, std::string("COM1"));
    QVERIFY(dialog_->Bok->isEnabled());
    Click(Button("&none"));
    QCOMPARE(CheckedButtons(), std::vector<int>{0});
    QCOMPARE(port_->SelectedPort, std::string());
    QVERIFY(!dialog_->Bok->isEnabled());
  }

  // The main window puts the selector back (or another caller picks an entry): the widget and
  // the Ok button follow at once.
  void aRadioClickFromElsewhereShows() {
    dialog_->show();
    port_->RadioClick(EntryOf("COM&7"));
    QCOMPARE(CheckedButtons(), std::vector<int>{EntryOf("COM&7")});
    QVERIFY(dialog_->Bok->isEnabled());
    port_->RadioClick(0);
    QCOMPARE(CheckedButtons(), std::vector<int>{0});
    QVERIFY(!dialog_->Bok->isEnabled());
  }

  void scanChecksThePortAgain_data() {
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("chosen");  // caption clicked before the scan
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QString>("vanishing");  // a port that is gone when the probe opens it
    QTest::addColumn<QString>("checked");    // caption checked after the scan
    QTest::addColumn<QString>("selected");
    QTest::newRow("still there") << QStringList{"COM1", "COM3", "COM7"} << "COM&7"
                                 << QStringList{"COM1", "COM3", "COM7"} << ""
                                 << "COM&7"
                                 << "COM7";
    QTest::newRow("gone between scans")
        << QStringList{"COM1", "COM3", "COM7"} << "COM&7" << QStringList{"COM1", "COM3"} << ""
        << "&none"
        << "";
    QTest::newRow("gone while probed") << QStringList{"COM1", "COM3", "COM7"} << "COM&7"
                                       << QStringList{"COM1", "COM3", "COM7"} << "COM7"
                                       << "&none"
                                       << "";
    // COM11 has no free digit while COM1 is listed; without COM1 it is captioned COM&11.
    QTest::newRow("its mark moved")
        << QStringList{"COM1", "COM11", "COM5"} << "COM11" << QStringList{"COM11", "COM5"} << ""
        << "COM&11"
        << "COM11";
  }
  void scanChecksThePortAgain() {
    QFETCH(QStringList, before);
    QFETCH(QString, chosen);
    QFETCH(QStringList, after);
    QFETCH(QString, vanishing);
    QFETCH(QString, checked);
    QFETCH(QString, selected);
    auto names = [](const QStringList& list) {
      std::vector<std::string> out;
      for (const QString& name : list) out.push_back(name.toStdString());
      return out;
    };
    machine_->ports = names(before);
    dialog_->show();
    Click(Button(chosen.toStdString()));
    QVERIFY(dialog_->Bok->isEnabled());

    machine_->ports = names(after);
    if (!vanishing.isEmpty()) {
      machine_->on_open = [this, vanishing](const std::string& name) {
        if (name == vanishing.toStdString()) std::erase(machine_->ports, name);
      };
    }
    Click(dialog_->Bscan);

    const int entry = EntryOf(checked.toStdString());
    QVERIFY(entry >= 0);
    QCOMPARE(CheckedButtons(), std::vector<int>{entry});
    QCOMPARE(QString::fromStdString(port_->SelectedPort), selected);
    QCOMPARE(dialog_->Bok->isEnabled(), entry != 0);
    QCOMPARE(dialog_->focusWidget(), static_cast<QWidget*>(dialog_->ZQRS->entry(entry)));
  }

  // While the ports are probed nothing can be clicked, and the dialog cannot be ended: the probe
  // pumps window events, in which an Escape may arrive.
  void probeDisablesEveryControlAndHoldsTheDialog() {
    std::vector<QWidget*> controls{dialog_->CBslow,
                                   dialog_->CBrst,
                                   dialog_->CBrs485,
                                   dialog_->CBdirectRS,
                                   dialog_->CBkorvex2expanders,
                                   dialog_->Bscan,
                                   dialog_->Bok,
                                   dialog_->Bcancel};
    int probes = 0;
    machine_->on_open = [&](const std::string&) {
      ++probes;
      QVERIFY(dialog_->probing());
      QVERIFY(dialog_->ZQRS->isHidden());
      for (QWidget* control : controls)
        QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
      QTest::keyClick(dialog_.get(), Qt::Key_Escape);
    };
    QSignalSpy rejected(dialog_.get(), &QDialog::rejected);
    dialog_->show();
    QCOMPARE(probes, 3);
    QVERIFY(dialog_->isVisible());
    QCOMPARE(rejected.count(), 0);
    QVERIFY(!dialog_->probing());
    QVERIFY(dialog_->ZQRS->isVisible());
    QVERIFY(dialog_->Bcancel->isEnabled());
    QVERIFY(!dialog_->Bok->isEnabled());  // no port is checked yet
  }

  void runHandsBackThePortAndTheOptions() {
    PortDialogRequest request;
    request.caption = "Choose port";
    request.slow_visible = true;
    request.restart_visible = false;
    request.restart = true;
    request.rs485_visible = true;
    request.rs485 = true;
    request.expanders_visible = true;
    bool shown_as_asked = false;
    QImage picture;
    testing::WhileModal(dialog_.get(), [&] {
      shown_as_asked = dialog_->CBslow->isVisible() && !dialog_->CBslow->isChecked() &&
                       dialog_->CBrst->isHidden() && dialog_->CBrs485->isVisible() &&
                       dialog_->CBrs485->isChecked() && dialog_->CBdirectRS->isHidden() &&
                       dialog_->CBkorvex2expanders->isVisible();
      Click(Button("COM&7"));
      Click(dialog_->CBslow);
      Click(dialog_->CBrs485);
      picture = testing::Screenshot(dialog_.get(), "port_dialog");
      Click(dialog_->Bok);
    });
    QVERIFY(dialog_->Run(request));
    QVERIFY(shown_as_asked);
    QCOMPARE(dialog_->windowTitle(), QString("Choose port"));
    QCOMPARE(request.selected_port, std::string("COM7"));
    QVERIFY(request.slow);
    QVERIFY(!request.rs485);
    QVERIFY(request.restart);  // hidden, untouched
    QVERIFY(!request.expanders);
    QCOMPARE(picture.size(), QSize(280, 172));
    QVERIFY(testing::HasDetail(picture, dialog_->ZQRS->geometry()));
    QVERIFY(testing::HasDetail(picture, dialog_->Bok->geometry()));
  }

  void cancelGivesFalseAndNoPort_data() {
    QTest::addColumn<bool>("escape");
    QTest::newRow("Cancel") << false;
    QTest::newRow("Escape") << true;
  }
  void cancelGivesFalseAndNoPort() {
    QFETCH(bool, escape);
    PortDialogRequest request;
    request.slow_visible = true;
    request.selected_port = "untouched";
    testing::WhileModal(dialog_.get(), [&] {
      Click(Button("COM&1"));
      Click(dialog_->CBslow);
      if (escape) {
        QTest::keyClick(dialog_.get(), Qt::Key_Escape);
      } else {
        Click(dialog_->Bcancel);
      }
    });
    QVERIFY(!dialog_->Run(request));
    QCOMPARE(dialog_->result(), int(QDialog::Rejected));  // not left open by a failed step
    QCOMPARE(request.selected_port, std::string("untouched"));
    QVERIFY(!request.slow);
    QCOMPARE(port_->SelectedPort, std::string());
    QCOMPARE(CheckedButtons(), std::vector<int>{0});
  }

  // "&USB" is listed after the ports, never probed, and can be chosen; the next run without it
  // does not offer it.
  void extraEntryIsOfferedForItsRunOnly() {
    PortDialogRequest request;
    request.extra_ports = {"&USB"};
    int entries = 0;
    testing::WhileModal(dialog_.get(), [&] {
      entries = dialog_->ZQRS->entryCount();
      QRadioButton* usb = dialog_->ZQRS->entry(entries - 1);
      QCOMPARE(usb->text(), QString("&USB"));
      QVERIFY(usb->isEnabled());
      Click(usb);
      Click(dialog_->Bok);
    });
    QVERIFY(dialog_->Run(request));
    QCOMPARE(entries, 5);
    QCOMPARE(request.selected_port, std::string("&USB"));
    QVERIFY(std::find(machine_->opened.begin(), machine_->opened.end(), "&USB") ==
            machine_->opened.end());
    QCOMPARE(port_->ExtraPort, std::string());

    PortDialogRequest next;
    testing::WhileModal(dialog_.get(), [&] {
      entries = dialog_->ZQRS->entryCount();
      Click(dialog_->Bcancel);
    });
    QVERIFY(!dialog_->Run(next));
    QCOMPARE(dialog_->result(), int(QDialog::Rejected));
    QCOMPARE(entries, 4);
  }

  // More ports than the selector's height: the list scrolls, and the entry checked again after
  // a scan is scrolled into view.
  void manyPortsScroll() {
    machine_->ports.clear();
    machine_->in_use.clear();
    for (int n = 1; n <= 20; ++n) machine_->ports.push_back("COM" + std::to_string(n));
    dialog_->show();
    QVERIFY(dialog_->ZQRS->verticalScrollBar()->maximum() > 0);
    dialog_->ZQRS->verticalScrollBar()->setValue(dialog_->ZQRS->verticalScrollBar()->maximum());
    Click(dialog_->ZQRS->entry(20));
    dialog_->ZQRS->verticalScrollBar()->setValue(0);
    Click(dialog_->Bscan);
    QCOMPARE(port_->SelectedPort, std::string("COM20"));
    QRadioButton* last = dialog_->ZQRS->entry(20);
    const QRect shown = dialog_->ZQRS->viewport()->rect();
    const QPoint top_left = last->mapTo(dialog_->ZQRS->viewport(), QPoint(0, 0));
    QVERIFY(shown.contains(QRect(top_left, last->size())));
  }
};

}  // namespace isp

QTEST_MAIN(isp::IspRsDialogTest)
#include "isp_rs_dialog_test.moc"
