// The USB device list of the main window: whole runs through the window with two identical
// simulated USB devices, where the operator picks one by a double click or by Enter; the list's
// place as devices come and go; the status-bar panel and the plug events while no run goes; and
// closing the window letting go of the device. The list's picture goes to ISP_SCREENSHOT_DIR.
//
// The rig comes first: Qt's `slots` keyword macro would eat the firmware set's member of that name.
#include "window/testing/window_rig.h"
// Then the simulated USB devices and the window's.
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/product_vendor_id.h"
#include "sim/usb_attachment.h"
#include "sim/usb_device.h"
#include "window/testing/dialog_test_support.h"

namespace isp {
namespace {

constexpr uint16_t kType = 131;  // report streams; programs itself after its restart
int Profile() { return sim::FamilySetup::ForCode(kType).bootloader.profile; }
// The start of the memory that the profile writes.
constexpr size_t kCheckedBytes = 64 * 1024;

std::vector<uint8_t> NewImage() {
  return pack::testing::FirmwareImage(kType, Profile(), "1.12", 31);
}
std::vector<uint8_t> OldImage() {
  return pack::testing::FirmwareImage(kType, Profile(), "1.09", 32);
}

// Answers the message boxes from a timer inside their own loops: the text is kept and
// Yes (or Ok) pressed. Any other modal window is kept as unexpected and rejected, so that the
// test fails instead of hanging.
class BoxAnswerer : public QObject {
 public:
  BoxAnswerer() {
    connect(&timer_, &QTimer::timeout, this, [this] { Answer(); });
    timer_.start(5);
  }
  QStringList seen;

 private:
  void Answer() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible()) return;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      seen << box->text();
      testing::AnswerYes(box);
    } else {
      seen << QStringLiteral("(unexpected) ") + modal->windowTitle();
      if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
    }
  }
  QTimer timer_;
};

// The window with `count` identical USB devices of the type, each holding the older firmware;
// every pump of a run moves them on, as the bus would between two idle steps. Message boxes are
// answered Yes.
struct UsbWindow : qt_testing::WindowRig {
  explicit UsbWindow(int count) : WindowRig(kType, {NewImage()}, OldImage(), Profile()) {
    for (int i = 0; i < count; ++i) {
      sim::UsbDeviceSetup setup = sim::UsbDeviceSetup::ForCode(kType);
      setup.bootloader.profile = Profile();
      setup.bootloader.flash = OldImage();
      devices.push_back(std::make_unique<sim::UsbDevice>(std::move(setup)));
      attachments.push_back(std::make_unique<sim::UsbAttachment>(hid_backend, *devices.back()));
    }
    on_pump = [this] {
      Step();
      if (on_usb_step) on_usb_step();
    };
  }
  // Moves the devices on (onto the bus, before a run).
  void Step() {
    for (auto& attachment : attachments) attachment->Step(clock.NowMs());
  }
  bool Holds(size_t i, const std::vector<uint8_t>& image) {
    const auto& flash = devices[i]->bootloader().flash();
    return flash.size() >= kCheckedBytes &&
           std::equal(image.begin(), image.begin() + kCheckedBytes, flash.begin());
  }

  std::vector<std::unique_ptr<sim::UsbDevice>> devices;
  std::vector<std::unique_ptr<sim::UsbAttachment>> attachments;
  std::function<void()> on_usb_step;
  BoxAnswerer answerer;  // from start-up on
};

// The device list each time it came up, as the operator saw it.
struct Showing {
  QStringList lines;
  QRect geometry;
  bool enabled = false;
  bool focused = false;
  int selected = 0;
};

// The centre of line `row` of the list, in its viewport.
QPoint LineCentre(QListWidget& list, int row) {
  return list.visualItemRect(list.item(row)).center();
}

// A person's double click on line `row`: press and release, then the second press that the
// window system reports as the double click, and its release.
void DoubleClick(QListWidget& list, int row) {
  const QPoint at = LineCentre(list, row);
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, at);
  QTest::mouseRelease(list.viewport(), Qt::LeftButton, {}, at);
}

// Plugs a device of the type with its own serial string (and product string, UTF-8) straight into
// the backend.
uint64_t PlugUnit(SimHidBackend& backend, const std::string& serial,
                  const std::string& product = "Unit") {
  return backend.Plug({.vendor_id = ProductVendorId(),
                       .product_id = kType,
                       .product = product,
                       .serial = serial,
                       .manufacturer = "Works",
                       .input_length = 64,
                       .output_length = 64});
}

}  // namespace

class UsbListWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // Two identical devices: the list comes up with their two lines, and the operator's choice of
  // the second line decides which device is updated; after its restart that device is followed,
  // not chosen again. By double click, or
  // by Enter on the line selected with the mouse (Enter with nothing selected chooses nothing).
  void theOperatorsChoiceDecidesWhichDeviceIsUpdated_data() {
    QTest::addColumn<bool>("by_enter");
    QTest::newRow("double click") << false;
    QTest::newRow("Enter") << true;
  }
  void theOperatorsChoiceDecidesWhichDeviceIsUpdated() {
    QFETCH(bool, by_enter);
    UsbWindow rig(2);
    QVERIFY(rig.package.ok());
    QCOMPARE(rig.Start({}), 0);
    rig.Step();
    QListWidget& list = *rig.form.LBhiddevs;

    std::vector<Showing> showings;
    bool shown = false;
    bool enter_without_selection_chose = false;
    QImage picture;
    rig.on_usb_step = [&] {
      if (list.isHidden()) {
        shown = false;
        return;
      }
      if (shown || rig.hid_link.device()) return;
      shown = true;
      Showing seen{{}, list.geometry(), list.isEnabled(), rig.form.focusWidget() == &list,
                   int(list.selectedItems().size())};
      for (int i = 0; i < list.count(); ++i) seen.lines << list.item(i)->text();
      showings.push_back(seen);
      if (list.count() != 2) return;
      if (picture.isNull()) {
        picture = testing::Screenshot(&rig.form, QStringLiteral("usb_device_list"));
      }
      if (by_enter) {
        // The focus frame on the first line, which is not selected by it.
        list.setCurrentRow(0, QItemSelectionModel::NoUpdate);
        QTest::keyClick(&list, Qt::Key_Return);
        enter_without_selection_chose = rig.hid_link.device().has_value();
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, LineCentre(list, 1));
        QTest::keyClick(&list, Qt::Key_Return);
      } else {
        DoubleClick(list, 1);
      }
    };
    QTest::mouseClick(rig.form.Iprogram, Qt::LeftButton);

    const QString line = DialogText(DeviceName(rig.devices[0]->Info()));
    // Before the write only: the restarted device is followed by itself.
    QVERIFY2(showings.size() == 1, rig.Lines().c_str());
    for (const Showing& seen : showings) {
      QCOMPARE(seen.lines, (QStringList{line, line}));
      QCOMPARE(seen.geometry, QRect(88, 289, 593, 32));
      QVERIFY(seen.enabled);
      QVERIFY(seen.focused);
      QCOMPARE(seen.selected, 0);
    }
    QVERIFY(!enter_without_selection_chose);
    QVERIFY(testing::HasDetail(picture, list.geometry()));
    QVERIFY2(rig.answerer.seen.contains(QStringLiteral("Continue ?")),
             qPrintable(rig.answerer.seen.join(QStringLiteral(" | "))));
    QVERIFY2(rig.Shows("firmware successfully updated"), rig.Lines().c_str());
    QCOMPARE(rig.proc.ExitCode & 0xFF, 6);
    QVERIFY(rig.Holds(1, NewImage()));
    QVERIFY(rig.Holds(0, OldImage()));
    QVERIFY(list.isHidden());
    QVERIFY(!list.isEnabled());
    QVERIFY(rig.form.Iprogram->isEnabled() && !rig.form.busy());
  }

  // Unattended, no one is there to choose: the list comes up, the run ends at its wait limit
  // saying why, and neither device is written.
  void withNoOneToChooseTheUnattendedRunEndsAtItsLimit() {
    UsbWindow rig(2);
    QCOMPARE(rig.Start({}), 0);
    rig.automation.AutoMode = true;
    rig.automation.FullAutoMode = true;
    rig.Step();
    bool list_came_up = false;
    rig.on_usb_step = [&] { list_came_up |= !rig.form.LBhiddevs->isHidden(); };
    QTest::mouseClick(rig.form.Iprogram, Qt::LeftButton);

    QVERIFY(list_came_up);
    QCOMPARE(rig.proc.ExitCode & 0xFF, 3);
    QVERIFY2(rig.run.FailureReason.find("2 USB devices of the family stayed attached") !=
                 std::string::npos,
             rig.run.FailureReason.c_str());
    QVERIFY(rig.devices[0]->payloads().empty());
    QVERIFY(rig.devices[1]->payloads().empty());
    QVERIFY(rig.form.LBhiddevs->isHidden());
  }

  // The list sits where it was made for two devices and grows upwards by a line for each device
  // beyond two, also while it is up, never past the status display's top; hidden again, it takes
  // no input.
  void theListGrowsWithTheDevicesUpToTheStatusDisplay() {
    UsbWindow rig(0);
    QCOMPARE(rig.Start({}), 0);
    rig.state.DeviceTypeCode = kType;  // as after a run of the type
    QListWidget& list = *rig.form.LBhiddevs;
    QCOMPARE(list.geometry(), QRect(88, 289, 593, 32));
    QVERIFY(list.isHidden());
    QVERIFY(!list.isEnabled());

    PlugUnit(rig.hid_backend, "1");
    PlugUnit(rig.hid_backend, "2");
    QTRY_COMPARE(list.count(), 2);
    rig.form.ShowUsbDeviceList(true);
    QVERIFY(list.isVisible());
    QVERIFY(list.isEnabled());
    // Over the status display it covers.
    QCOMPARE(rig.form.childAt(list.geometry().center()), list.viewport());

    struct Case {
      int devices;
      QRect geometry;
    };
    const Case cases[] = {
        {2, QRect(88, 289, 593, 32)},
        {3, QRect(88, 275, 593, 46)},
        {5, QRect(88, 247, 593, 74)},
        {20, QRect(88, 48, 593, 273)},  // one line more than fits: the status display's top
        {30, QRect(88, 48, 593, 273)},
    };
    int plugged = 2;
    for (const Case& c : cases) {
      while (plugged < c.devices) PlugUnit(rig.hid_backend, std::to_string(++plugged));
      QTRY_COMPARE(list.count(), c.devices);
      QCOMPARE(list.geometry(), c.geometry);
      if (c.devices == 5) testing::Screenshot(&rig.form, QStringLiteral("usb_device_list_five"));
      // The lines fill the box one line step apart.
      QCOMPARE(list.visualItemRect(list.item(1)).top() - list.visualItemRect(list.item(0)).top(),
               TispFORM::kUsbLineHeight);
    }
    rig.form.ShowUsbDeviceList(false);
    QVERIFY(list.isHidden());
    QVERIFY(!list.isEnabled());
  }

  // While no run goes, plug events reach the list and panel 1 of the status bar: through the
  // backend's descriptor, or the 100 ms timer where there is none. One device shows its product
  // and serial strings there; two, or none, a single space. A link that is not active for the
  // device type leaves the panel alone.
  void plugEventsReachThePanelWhileNoRunGoes_data() {
    QTest::addColumn<bool>("descriptor");
    QTest::newRow("descriptor") << true;
    QTest::newRow("timer") << false;
  }
  void plugEventsReachThePanelWhileNoRunGoes() {
    QFETCH(bool, descriptor);
    UsbWindow rig(0);
    QCOMPARE(rig.Start({}), 0);
    rig.form.AttachUsb(&rig.hid_link, descriptor ? rig.hid_backend.EventFd() : -1);
    if (descriptor) rig.form.ispTimer->stop();  // the descriptor alone brings the events
    rig.state.DeviceTypeCode = kType;
    QLabel& panel = *rig.form.StatusPanel1;

    const uint64_t first = PlugUnit(rig.hid_backend, "A17");
    QTRY_COMPARE(panel.text(), QStringLiteral(" Unit  A17"));
    QCOMPARE(rig.form.LBhiddevs->count(), 1);
    const std::string counter = "Z\xC3\xA4hler";  // a product string beyond ASCII, in UTF-8
    const uint64_t second = PlugUnit(rig.hid_backend, "B02", counter);
    QTRY_COMPARE(rig.form.LBhiddevs->count(), 2);
    QCOMPARE(panel.text(), QStringLiteral(" "));
    rig.hid_backend.Unplug(first);
    QTRY_COMPARE(panel.text(), QString::fromUtf8(" " + counter + "  B02"));
    QCOMPARE(rig.form.LBhiddevs->item(0)->text(),
             QString::fromUtf8(DeviceName(rig.hid_link.devices()[0].device)));
    QVERIFY(rig.form.LBhiddevs->item(0)->text().contains(QString::fromUtf8(counter)));
    rig.hid_backend.Unplug(second);
    QTRY_COMPARE(rig.form.LBhiddevs->count(), 0);
    QCOMPARE(panel.text(), QStringLiteral(" "));

    rig.state.DeviceTypeCode = 17;  // a device on a serial port
    rig.form.SetLinkText(" COM7");
    rig.form.AttachUsb(&rig.hid_link, descriptor ? rig.hid_backend.EventFd() : -1);
    PlugUnit(rig.hid_backend, "C33");
    QTest::qWait(3 * TispFORM::kTimerMs);
    QVERIFY(rig.hid_backend.TakeEvents().empty());  // the window took the arrival
    QCOMPARE(panel.text(), QStringLiteral(" COM7"));
    QCOMPARE(rig.form.LBhiddevs->count(), 0);
  }

  // Closing the window lets go of the USB device it holds; while a run goes, the window stays.
  void closingTheWindowReleasesTheDevice() {
    UsbWindow rig(0);
    QCOMPARE(rig.Start({}), 0);
    rig.state.DeviceTypeCode = kType;
    const uint64_t id = PlugUnit(rig.hid_backend, "A17");
    QTRY_COMPARE(rig.form.LBhiddevs->count(), 1);
    QVERIFY(rig.hid_link.Choose(0));
    QCOMPARE(rig.hid_backend.open_device(), std::optional<uint64_t>(id));

    rig.form.Istop->ZQenable("IA_stop");  // as while a run goes
    QVERIFY(!rig.form.close());
    QCOMPARE(rig.hid_backend.open_device(), std::optional<uint64_t>(id));
    rig.form.Istop->ZQdisable("II_stop");
    QVERIFY(rig.form.close());
    QVERIFY(!rig.hid_backend.open_device());
    QVERIFY(!rig.hid_link.device());
  }
};

}  // namespace isp

QTEST_MAIN(isp::UsbListWindowTest)
#include "usb_list_window_test.moc"
