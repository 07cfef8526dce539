// The firmware choice and the card address choice: what they show, and which line of the
// request their answer names.
#include <QtTest>
#include <string>
#include <vector>

#include "window/dialogs.h"
#include "window/testing/dialog_test_support.h"

namespace isp {

namespace {

// The request indexes are Zone 0, bus 1 and Keypad 2. The second values (1 to 3) differ from those
// indexes, so the expected answers show that the index, not this value, comes back.
DeviceChoiceRequest FirmwareRequest() {
  DeviceChoiceRequest request;
  request.caption = "Choose firmware";
  request.info = "File contains several firmwares. Please choose firmware to use.";
  request.items = {{"Zone panel v2.10", 1}, {"bus expander v1.04", 2}, {"Keypad v3.00", 3}};
  return request;
}

// Index 0 is "auto" and indexes 1 to 16 are "0" to "15", so preselecting 6 shows "5".
AddressChoiceRequest AddressRequest(int preselected) {
  AddressChoiceRequest request;
  request.caption = "Choose card address";
  request.items.push_back({"auto", 255});
  for (uint16_t a = 0; a <= 15; ++a) request.items.push_back({std::to_string(a), a});
  request.preselected = preselected;
  return request;
}

// The combo box's texts in their display order, that is, after any sorting.
QStringList Lines(const QComboBox* list) {
  QStringList lines;
  for (int i = 0; i < list->count(); ++i) lines << list->itemText(i);
  return lines;
}

void Click(QWidget* button) { QTest::mouseClick(button, Qt::LeftButton); }

}  // namespace

class ChoiceDialogsTest : public QObject {
  Q_OBJECT

 private slots:
  // The lines are sorted by text, none is selected, and Ok without a line answers -1 (the
  // caller asks again).
  void firmwareChoiceStartsWithoutALine() {
    // What the open dialog shows is captured inside the callback and checked only after Run has
    // returned.
    TISP_CH dialog;
    QStringList lines;
    // The starting values differ from the expected ones, so a pass must come from the dialog
    // itself.
    int current = 0;
    bool focused = false;
    QImage picture;
    testing::WhileModal(&dialog, [&] {
      lines = Lines(dialog.CBhardware);
      current = dialog.CBhardware->currentIndex();
      focused = dialog.focusWidget() == dialog.CBhardware;
      picture = testing::Screenshot(&dialog, "firmware_choice");
      // Ok with no line selected ends the modal loop.
      Click(dialog.Bok);
    });
    const DialogAnswer answer = dialog.Run(FirmwareRequest());
    QVERIFY(answer.confirmed);
    QCOMPARE(answer.selected, -1);
    // Sorting ignores case, so lowercase "bus" comes first.
    QCOMPARE(lines, (QStringList{"bus expander v1.04", "Keypad v3.00", "Zone panel v2.10"}));
    QCOMPARE(current, -1);
    QVERIFY(focused);
    QCOMPARE(dialog.windowTitle(), QString("Choose firmware"));
    QCOMPARE(dialog.STinfo->text(),
             QString("File contains several firmwares. Please choose firmware to use."));
    // The screenshot has the fixed client size from kChoiceLayout.
    QCOMPARE(picture.size(), QSize(488, 210));
    QVERIFY(testing::HasDetail(picture, dialog.STinfo->geometry()));
  }

  void firmwareChoiceAnswersTheRequestsIndex_data() {
    QTest::addColumn<int>("line");      // the line chosen in the sorted list
    QTest::addColumn<int>("selected");  // its index in the request
    QTest::newRow("first line") << 0 << 1;
    QTest::newRow("second line") << 1 << 2;
    QTest::newRow("last line") << 2 << 0;
  }
  void firmwareChoiceAnswersTheRequestsIndex() {
    QFETCH(int, line);
    QFETCH(int, selected);
    TISP_CH dialog;
    testing::WhileModal(&dialog, [&] {
      // Selects a line in the open dialog, as the operator would, before pressing Ok.
      dialog.CBhardware->setCurrentIndex(line);
      Click(dialog.Bok);
    });
    const DialogAnswer answer = dialog.Run(FirmwareRequest());
    QVERIFY(answer.confirmed);
    QCOMPARE(answer.selected, selected);
  }

  // The dialog is kept between uses: a second Run shows only its own lines, none selected.
  void aSecondRunShowsOnlyItsLines() {
    TISP_CH dialog;
    testing::WhileModal(&dialog, [&] {
      dialog.CBhardware->setCurrentIndex(0);
      Click(dialog.Bok);
    });
    dialog.Run(FirmwareRequest());
    DeviceChoiceRequest second;
    // The second request has no caption and no info, only a single line.
    second.items = {{"Only one", 9}};
    QStringList lines;
    int current = 0;
    testing::WhileModal(&dialog, [&] {
      lines = Lines(dialog.CBhardware);
      current = dialog.CBhardware->currentIndex();
      Click(dialog.Bcancel);
    });
    QVERIFY(!dialog.Run(second).confirmed);
    // The dialog's own result confirms that Cancel rejected it.
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(lines, QStringList{"Only one"});
    QCOMPARE(current, -1);
  }

  // preselected is a request index. 17 is one past the last of the 17 lines, so nothing is shown.
  void addressChoicePreselects_data() {
    QTest::addColumn<int>("preselected");
    QTest::addColumn<QString>("shown");
    QTest::newRow("auto") << 0 << "auto";
    QTest::newRow("address 5") << 6 << "5";
    QTest::newRow("address 15") << 16 << "15";
    QTest::newRow("out of range") << 17 << "";
  }
  void addressChoicePreselects() {
    QFETCH(int, preselected);
    QFETCH(QString, shown);
    TISP_ADR dialog;
    QString text;
    bool focused = false;
    QImage picture;
    testing::WhileModal(&dialog, [&] {
      text = dialog.CBadr->currentText();
      focused = dialog.focusWidget() == dialog.CBadr;
      picture = testing::Screenshot(&dialog, shown == "5" ? "address_choice" : "");
      Click(dialog.Bok);
    });
    const DialogAnswer answer = dialog.Run(AddressRequest(preselected));
    QVERIFY(answer.confirmed);
    QCOMPARE(text, shown);
    // Out of range gives no current line, so Ok answers -1; otherwise the preselected index comes
    // back.
    QCOMPARE(answer.selected, shown.isEmpty() ? -1 : preselected);
    QVERIFY(focused);
    // Every case lists all 17 lines, whatever is preselected.
    QCOMPARE(dialog.CBadr->count(), 17);
    QCOMPARE(picture.size(), QSize(256, 174));
    QVERIFY(testing::HasDetail(picture, dialog.CBadr->geometry()));
  }

  // Escape presses Cancel in both choices, whatever line is selected.
  void escapeCancels() {
    TISP_CH firmware;
    testing::WhileModal(&firmware, [&] {
      // A line is selected first to show that Escape cancels even with a choice made.
      firmware.CBhardware->setCurrentIndex(1);
      // The key goes to the drop-down, which has the focus, and the dialog still ends as Cancel.
      QTest::keyClick(firmware.CBhardware, Qt::Key_Escape);
    });
    const DialogAnswer first = firmware.Run(FirmwareRequest());
    QVERIFY(!first.confirmed);
    QCOMPARE(firmware.result(), int(QDialog::Rejected));  // not left open by a failed step

    TISP_ADR address;
    // The address dialog has a line preselected (index 6) when Escape arrives.
    testing::WhileModal(&address, [&] { QTest::keyClick(address.CBadr, Qt::Key_Escape); });
    const DialogAnswer second = address.Run(AddressRequest(6));
    QVERIFY(!second.confirmed);
    QCOMPARE(address.result(), int(QDialog::Rejected));
  }
};

}  // namespace isp

// Creates the application object that the dialogs need and runs each private slot as a test.
QTEST_MAIN(isp::ChoiceDialogsTest)
#include "choice_dialogs_test.moc"
