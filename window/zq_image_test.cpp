// The image buttons and their icons: lookup by name in any letter case, the icon files as the
// build embeds them, grey inactive pictures, clicks only while enabled, a picture loaded at every
// switch.
#include <QFile>
#include <QSignalSpy>
#include <QtEndian>
#include <QtTest>
#include <string>

#include "window/testing/screenshot.h"
#include "window/zq_image.h"

namespace isp {
namespace {

constexpr int kSide = 31;
const char* const kCommands[] = {"OPEN", "PROG", "STOP", "INFO"};

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

QImage Picture(std::string_view name) {
  return LoadIconResource(name).toImage().convertToFormat(QImage::Format_ARGB32);
}

bool IsGrey(QColor c) { return c.red() == c.green() && c.green() == c.blue(); }

class ZQImageTest : public QObject {
  Q_OBJECT

 private slots:
  void everyNameInAnyCase_data() {
    QTest::addColumn<QString>("name");
    for (const char* command : kCommands) {
      for (const char* kind : {"IA_", "II_"}) {
        const std::string upper = std::string(kind) + command;
        // As the callers write them: "IA_prog".
        const std::string mixed = std::string(kind) + Lower(command);
        for (const std::string& name : {upper, Lower(upper), mixed})
          QTest::newRow(name.c_str()) << QString::fromStdString(name);
      }
    }
  }
  void everyNameInAnyCase() {
    QFETCH(QString, name);
    const QImage picture = Picture(name.toStdString());
    QCOMPARE(picture.size(), QSize(kSide, kSide));
    QVERIFY(picture.hasAlphaChannel());
    // The corners are transparent: the icon's alpha survived loading.
    QCOMPARE(qAlpha(picture.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(picture.pixel(kSide / 2, kSide / 2)), 255);
  }

  void unknownNameGivesNothing() {
    for (const char* name : {"", "IA_SAVE", "IA_PROGX", "IA_PRO", "icons/IA_PROG"})
      QVERIFY2(LoadIconResource(name).isNull(), name);
  }

  // Active icons are in colour; inactive ones are the same shapes in greys.
  void inactiveIsGreyShapeOfActive_data() {
    QTest::addColumn<QString>("command");
    for (const char* command : kCommands) QTest::newRow(command) << QString(command);
  }
  void inactiveIsGreyShapeOfActive() {
    QFETCH(QString, command);
    const QImage active = Picture(("IA_" + command).toStdString());
    const QImage inactive = Picture(("II_" + command).toStdString());
    QVERIFY(active != inactive);
    int coloured = 0;
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        const QColor a = active.pixelColor(x, y);
        const QColor i = inactive.pixelColor(x, y);
        QCOMPARE(i.alpha(), a.alpha());  // the same shape
        if (i.alpha() == 255) QVERIFY2(IsGrey(i), qPrintable(QString("%1,%2").arg(x).arg(y)));
        if (a.alpha() == 255 && !IsGrey(a)) ++coloured;
      }
    }
    QVERIFY(coloured > 50);
  }

  // The files as embedded: one 31 x 31 image of 32 bits per pixel, 4030 bytes, its AND mask
  // marking exactly the transparent pixels.
  void iconFileLayout_data() { inactiveIsGreyShapeOfActive_data(); }
  void iconFileLayout() {
    QFETCH(QString, command);
    for (const QString& name : {"IA_" + command, "II_" + command}) {
      QFile file(":/icons/" + name + ".ico");
      QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(name));
      const QByteArray bytes = file.readAll();
      QCOMPARE(bytes.size(), 4030);
      const auto* d = reinterpret_cast<const uchar*>(bytes.constData());
      const auto u16 = [d](int at) { return qFromLittleEndian<quint16>(d + at); };
      const auto u32 = [d](int at) { return qFromLittleEndian<quint32>(d + at); };
      QCOMPARE(u16(0), 0);  // reserved
      QCOMPARE(u16(2), 1);  // icon
      QCOMPARE(u16(4), 1);  // one image
      QCOMPARE(int(d[6]), kSide);
      QCOMPARE(int(d[7]), kSide);
      QCOMPARE(u16(12), 32);
      QCOMPARE(u32(14), 4008u);  // bytes of the image
      QCOMPARE(u32(18), 22u);    // where it starts
      QCOMPARE(u32(22), 40u);    // BITMAPINFOHEADER
      QCOMPARE(u32(26), quint32(kSide));
      QCOMPARE(u32(30), quint32(2 * kSide));
      QCOMPARE(u16(36), 32);
      QCOMPARE(u32(38), 0u);  // not compressed

      const QImage picture = Picture(name.toStdString());
      constexpr int kPixels = 22 + 40;
      constexpr int kMask = kPixels + kSide * kSide * 4;
      for (int row = 0; row < kSide; ++row) {  // bottom-up
        const int y = kSide - 1 - row;
        for (int x = 0; x < kSide; ++x) {
          const uchar alpha = d[kPixels + (row * kSide + x) * 4 + 3];
          const bool masked = d[kMask + row * 4 + x / 8] & (0x80 >> (x % 8));
          QCOMPARE(masked, alpha == 0);
          QCOMPARE(qAlpha(picture.pixel(x, y)), int(alpha));
        }
      }
    }
  }

  void clickOnlyWhileEnabled() {
    TZQImage button;
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    QSignalSpy clicks(&button, &TZQImage::clicked);

    button.ZQdisable("II_prog");
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(clicks.count(), 0);

    button.ZQenable("IA_prog");
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(clicks.count(), 1);

    // Pressed inside, released outside: no click.
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(15, 15));
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(45, 15));
    QCOMPARE(clicks.count(), 1);
    QTest::mouseClick(&button, Qt::RightButton);
    QCOMPARE(clicks.count(), 1);

    button.ZQdisable("II_prog");
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(clicks.count(), 1);
  }

  // Every switch loads the picture again and the widget shows the icon it was given.
  void switchingReloadsAndShows() {
    TZQImage button;
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    QCOMPARE(button.size(), QSize(kSide, kSide));
    int loads = button.loads();
    for (int i = 0; i < 3; ++i) {
      for (bool enable : {true, false, false, true}) {
        const std::string name = enable ? "IA_stop" : "II_stop";
        if (enable) button.ZQenable(name); else button.ZQdisable(name);
        QCOMPARE(button.loads(), ++loads);
        QCOMPARE(button.isEnabled(), enable);
        QCOMPARE(button.pictureName(), QString::fromStdString(name));
        const QImage expected = Picture(name);
        QCOMPARE(button.picture().toImage().convertToFormat(QImage::Format_ARGB32), expected);
        // The white bar in the middle of the sign is opaque: the screen shows the icon's pixel.
        const QImage shown = button.grab().toImage();
        QCOMPARE(shown.pixelColor(15, 15), expected.pixelColor(15, 15));
        QCOMPARE(shown.pixelColor(4, 15), expected.pixelColor(4, 15));
      }
    }
  }

  void screenshotOfTheEightIcons() {
    QWidget strip;
    strip.resize(8 * 40 + 8, 47);
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(239, 239, 239));
    strip.setPalette(palette);
    strip.setAutoFillBackground(true);
    int index = 0;
    for (const char* command : kCommands) {
      for (bool active : {true, false}) {
        auto* button = new TZQImage(&strip);
        button->move(8 + 40 * index++, 8);
        const std::string name = std::string(active ? "IA_" : "II_") + command;
        if (active) button->ZQenable(name); else button->ZQdisable(name);
      }
    }
    strip.show();
    QVERIFY(QTest::qWaitForWindowExposed(&strip));
    const QImage shot = strip.grab().toImage();
    QCOMPARE(shot.size(), strip.size());
    // The stop sign (fifth) is red at its rim, its grey twin (sixth) is grey there.
    const QColor red = shot.pixelColor(8 + 40 * 4 + 4, 8 + 15);
    const QColor grey = shot.pixelColor(8 + 40 * 5 + 4, 8 + 15);
    QVERIFY(red.red() > 150 && red.green() < 80 && red.blue() < 80);
    QVERIFY(IsGrey(grey) && grey != QColor(239, 239, 239));
    QCOMPARE(shot.pixelColor(2, 2), QColor(239, 239, 239));
    QVERIFY(testing::SaveScreenshot(shot, QStringLiteral("icons")));
  }
};

}  // namespace
}  // namespace isp

QTEST_MAIN(isp::ZQImageTest)
#include "zq_image_test.moc"
