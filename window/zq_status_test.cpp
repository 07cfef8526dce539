// The status widget's picture after real calls of the display: colours and weight of marks, the
// right edge, scrolling, the shaded progress part, cutting, the title and the cell size.
#include <QFontInfo>
#include <QFontMetrics>
#include <QPalette>
#include <QtTest>
#include <memory>
#include <string>
#include <vector>

#include "window/testing/screenshot.h"
#include "window/zq_status.h"

namespace isp {
namespace {

QColor ToColor(Rgb c) { return QColor(c.r, c.g, c.b); }

// The colour a pixel of the background gets where the shade is ANDed into it.
QColor Shaded(const StatusColours& c) {
  return QColor(c.background.r & c.shade.r, c.background.g & c.shade.g,
                c.background.b & c.shade.b);
}

QPalette PaletteOf(QColor button, QColor text) {
  QPalette palette;
  palette.setColor(QPalette::Button, button);
  palette.setColor(QPalette::WindowText, text);
  return palette;
}

// A display set up as the main window sets it up: ZQinit, the 10-point font, ZQclear.
std::unique_ptr<TZQStatus> MakeDisplay(const QPalette* palette = nullptr, QSize size = {}) {
  auto status = std::make_unique<TZQStatus>();
  if (palette) status->setPalette(*palette);
  if (size.isValid()) status->resize(size);
  status->ZQinit();
  status->SetFontPointSize(10);
  status->model().ZQclear();
  return status;
}

// The pixels of cells first .. last (columns, from 1) of a line.
QRect Cells(const TZQStatus& status, int line, int first, int last) {
  const StatusDisplay& m = status.model();
  return QRect((first - 1) * m.CharWidth(), (line - 1) * m.CharHeight(),
               (last - first + 1) * m.CharWidth(), m.CharHeight());
}

// Pixels of a neutral grey (red == green == blue) other than `except`: the ink of a glyph drawn
// in a grey text colour, with its smoothed edges.
int CountGreyInk(const QImage& image, const QRect& area, QColor except) {
  int count = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c != except && c.red() == c.green() && c.green() == c.blue()) ++count;
    }
  }
  return count;
}

// Pixels where red stands out: the ink of a red mark.
int CountReddish(const QImage& image, const QRect& area) {
  int count = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.red() > c.green() + 16 && c.green() == c.blue()) ++count;
    }
  }
  return count;
}

int CountExactly(const QImage& image, const QRect& area, QColor colour) {
  int count = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (image.pixelColor(x, y) == colour) ++count;
  return count;
}

// Pixels that are not the background: the ink of the glyphs.
int CountInk(const TZQStatus& status, const QRect& area) {
  const QImage& image = status.picture();
  const QColor background = ToColor(status.colours().background);
  return area.width() * area.height() - CountExactly(image, area, background);
}

// The ink of an area: how far its pixels are from the background, summed over the channels.
int InkWeight(const TZQStatus& status, const QRect& area) {
  const QImage& image = status.picture();
  const QColor background = ToColor(status.colours().background);
  int weight = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      weight += std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                std::abs(c.blue() - background.blue());
    }
  }
  return weight;
}

class ZQStatusTest : public QObject {
  Q_OBJECT

 private slots:
  // A red bold mark shows in the mark red of the background's brightness, bold; the rest of the
  // line stays in the text colour.
  void errorMarkInMarkRed_data() {
    QTest::addColumn<QColor>("button");
    QTest::addColumn<QColor>("text");
    QTest::addColumn<int>("red");
    QTest::newRow("light face") << QColor(239, 239, 239) << QColor(0, 0, 0) << 208;
    QTest::newRow("brightness 672") << QColor(224, 224, 224) << QColor(0, 0, 0) << 255;
    QTest::newRow("dark face") << QColor(40, 40, 48) << QColor(230, 230, 230) << 255;
  }
  void errorMarkInMarkRed() {
    QFETCH(QColor, button);
    QFETCH(QColor, text);
    QFETCH(int, red);
    const QPalette palette = PaletteOf(button, text);
    auto status = MakeDisplay(&palette);
    StatusDisplay& m = status->model();
    const int columns = m.Columns();
    m.ZQadd("Erasing");
    m.ZQstatus("ERROR", 4, attr::kError);
    m.ZQadd("Erasing");
    m.ZQstatus("ERROR", 4, attr::kRed);  // the same mark, not bold

    const QImage& picture = status->picture();
    const QRect bold_mark = Cells(*status, 1, columns - 4, columns);
    const QRect plain_mark = Cells(*status, 2, columns - 4, columns);
    const QRect label = Cells(*status, 1, 1, 7);
    QVERIFY(CountExactly(picture, bold_mark, QColor(red, 0, 0)) > 20);
    QCOMPARE(CountGreyInk(picture, bold_mark, button), 0);
    QVERIFY(CountGreyInk(picture, label, button) > 20);
    QCOMPARE(CountReddish(picture, label), 0);
    // Bold glyphs carry more ink than the regular ones of the same text.
    QVERIFY2(InkWeight(*status, bold_mark) > InkWeight(*status, plain_mark) * 5 / 4,
             "the mark is not bold");
    // The two spaces before the mark carry its attribute but show nothing.
    QCOMPARE(CountInk(*status, Cells(*status, 1, columns - 6, columns - 5)), 0);
  }

  // A second ZQinit takes the palette of that time: nothing drawn later keeps the old colours.
  void initAgainTakesNewColours() {
    const QPalette light = PaletteOf(QColor(239, 239, 239), QColor(0, 0, 0));
    const QPalette dark = PaletteOf(QColor(40, 40, 48), QColor(230, 230, 230));
    auto status = MakeDisplay(&light);
    StatusDisplay& m = status->model();
    m.ZQadd("Erasing");
    m.ZQstatus("ERROR", 4, attr::kError);
    status->setPalette(dark);
    status->ZQinit();
    status->SetFontPointSize(10);
    m.ZQclear();
    m.ZQadd("Erasing");
    m.ZQstatus("ERROR", 4, attr::kError);
    const QImage& picture = status->picture();
    const QRect line = Cells(*status, 1, 1, m.Columns());
    QCOMPARE(CountExactly(picture, line, QColor(239, 239, 239)), 0);
    QCOMPARE(CountExactly(picture, line, QColor(208, 0, 0)), 0);
    QVERIFY(CountExactly(picture, line, QColor(255, 0, 0)) > 20);
    QVERIFY(CountExactly(picture, line, QColor(230, 230, 230)) > 0);
  }

  // "ok" with width 4 ends in the last cell of the line, two spaces before it.
  void okEndsAtRightEdge() {
    auto status = MakeDisplay();
    StatusDisplay& m = status->model();
    m.ZQadd("Erasing");
    m.ZQstatus("ok", 4, 0);
    const int columns = m.Columns();
    QVERIFY(m.line(1).text.ends_with("  ok"));
    QCOMPARE(columns * m.CharWidth(), status->width());  // the 10-point grid fills the width
    QVERIFY(CountInk(*status, Cells(*status, 1, columns, columns)) > 0);
    QVERIFY(CountInk(*status, Cells(*status, 1, columns - 1, columns - 1)) > 0);
    QCOMPARE(CountInk(*status, Cells(*status, 1, columns - 3, columns - 2)), 0);
  }

  // With 15 rows, the 16th line scrolls every line up; a coloured mark goes up with its line.
  void markScrollsWithItsLine() {
    const int h = MakeDisplay()->model().CharHeight();
    auto status = MakeDisplay(nullptr, QSize(TZQStatus::kDefaultWidth, 15 * h + 3));
    StatusDisplay& m = status->model();
    QCOMPARE(m.Rows(), 15);
    for (int i = 1; i <= 15; ++i) m.ZQadd("Phase " + std::to_string(i));
    m.ZQstatus("ERROR", 4, attr::kError);
    const QColor red = ToColor(status->colours().mark[0]);
    const int columns = m.Columns();
    QVERIFY(CountExactly(status->picture(), Cells(*status, 15, columns - 4, columns), red) > 0);

    m.ZQadd("Phase 16");
    QCOMPARE(m.line(14).text.substr(0, 8), "Phase 15");
    QVERIFY(CountExactly(status->picture(), Cells(*status, 14, columns - 4, columns), red) > 20);
    QCOMPARE(CountReddish(status->picture(), Cells(*status, 15, 1, columns)), 0);
    QVERIFY(CountInk(*status, Cells(*status, 15, 1, 8)) > 0);
  }

  // The part not yet done is shaded: every inner pixel row of the line from x = width * p / 100
  // to the right edge is the background ANDed with the shade; the rest stays background.
  void progressShadesThePartNotDone_data() {
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("total");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("percent");
    QTest::newRow("half") << 50 << 100 << "50%" << 50;
    QTest::newRow("total 0 takes the position") << 30 << 0 << "30%" << 30;
    QTest::newRow("past the total") << 250 << 200 << "100%" << 100;
    QTest::newRow("below zero") << -5 << 200 << "0%" << 0;
  }
  void progressShadesThePartNotDone() {
    QFETCH(int, position);
    QFETCH(int, total);
    QFETCH(QString, shown);
    QFETCH(int, percent);
    auto status = MakeDisplay();
    StatusDisplay& m = status->model();
    m.ZQadd("Done");
    m.ZQadd("Writing");
    m.ZQprogress(position, total, 1);
    QCOMPARE(QString::fromStdString(m.LastStatus()), shown);
    QVERIFY(QString::fromStdString(m.line(2).text).endsWith(shown));

    const StatusColours& c = status->colours();
    const QColor background = ToColor(c.background);
    const QColor shaded = Shaded(c);
    QVERIFY(shaded != background);
    const QImage& picture = status->picture();
    const int h = m.CharHeight();
    const int top = h;  // line 2
    const int from = status->width() * percent / 100;
    // The space cells between "Writing" and the percentage.
    const int left = 8 * m.CharWidth();
    const int right = (m.Columns() - shown.size()) * m.CharWidth();
    for (int y = top; y < top + h; ++y) {
      const bool inner = y >= top + 1 && y <= top + h - 2;
      for (int x = left; x < right; ++x) {
        const QColor expected = inner && x >= from ? shaded : background;
        if (picture.pixelColor(x, y) != expected) {
          QFAIL(qPrintable(QStringLiteral("pixel %1,%2 is %3, not %4")
                               .arg(x)
                               .arg(y)
                               .arg(picture.pixelColor(x, y).name(), expected.name())));
        }
      }
    }
    // The line above is left as it was.
    QCOMPARE(CountExactly(picture, Cells(*status, 1, 5, m.Columns()), shaded), 0);
  }

  // A text longer than the grid is cut at the last column: the strips of the component beyond
  // the grid stay background.
  void longTextIsCut() {
    const int h = MakeDisplay()->model().CharHeight();
    auto status = MakeDisplay(nullptr, QSize(TZQStatus::kDefaultWidth + 5, 15 * h + h - 1));
    StatusDisplay& m = status->model();
    const int grid_width = m.Columns() * m.CharWidth();
    const int grid_height = m.Rows() * m.CharHeight();
    QVERIFY(grid_width < status->width());
    QVERIFY(grid_height < status->height());
    for (int i = 0; i <= m.Rows(); ++i) m.ZQadd(std::string(300, 'W'));
    m.ZQstatus(std::string(300, 'M'), 0, attr::kError);
    QCOMPARE(int(m.line(m.Rows()).text.size()), m.Columns());
    QCOMPARE(status->picture().size(), status->size());
    QCOMPARE(CountInk(*status, Cells(*status, 1, 1, m.Columns())) > 0, true);
    QCOMPARE(CountInk(*status, QRect(grid_width, 0, status->width() - grid_width,
                                     status->height())),
             0);
    QCOMPARE(CountInk(*status, QRect(0, grid_height, status->width(),
                                     status->height() - grid_height)),
             0);
  }

  // The title handler hears the caption with the phase, the percentage, or the caption alone.
  void titleFollowsTheLine() {
    auto status = MakeDisplay();
    std::vector<std::string> titles;
    status->SetTitleHandler([&](std::string_view t) { titles.emplace_back(t); });
    status->model().SetFormCaption("ISP");
    StatusDisplay& m = status->model();
    m.ZQadd("Writing: page 3 of 90");
    m.ZQprogress(45, 100, 1);
    m.ZQstatus("ok", 4, 0);
    m.ZQadd("Restarting");
    const std::vector<std::string> expected = {"ISP - Writing", "ISP - 45% - Writing", "ISP",
                                               "ISP - Restarting" + std::string(74, ' ')};
    QCOMPARE(titles.size(), expected.size());
    for (size_t i = 0; i < 3; ++i) QCOMPARE(titles[i], expected[i]);
    QVERIFY(titles[3].starts_with("ISP - Restarting"));
  }

  // The cell is the fixed font's " " measured at 12 points by ZQinit and at 10 points after the
  // main window's SetFontPointSize(10) and ZQclear, not before the ZQclear.
  void cellFollowsFontSize() {
    TZQStatus status;
    status.ZQinit();
    QVERIFY(QFontInfo(status.cellFont()).fixedPitch());
    const QFontMetrics twelve(status.cellFont());
    QCOMPARE(status.cellFont().pointSize(), 12);
    QCOMPARE(status.model().CharWidth(), twelve.horizontalAdvance(QStringLiteral(" ")));
    QCOMPARE(status.model().CharHeight(), twelve.height());
    QCOMPARE(twelve.horizontalAdvance(QStringLiteral("W")),
             twelve.horizontalAdvance(QStringLiteral(" ")));

    status.SetFontPointSize(10);
    QCOMPARE(status.model().CharHeight(), twelve.height());
    status.model().ZQclear();
    const QFontMetrics ten(status.cellFont());
    const int w = ten.horizontalAdvance(QStringLiteral(" "));
    const int h = ten.height();
    QVERIFY(h < twelve.height());
    QCOMPARE(status.model().CharWidth(), w);
    QCOMPARE(status.model().CharHeight(), h);
    QCOMPARE(status.model().Columns(), TZQStatus::kDefaultWidth / w);
    QCOMPARE(status.model().Rows(), TZQStatus::kDefaultHeight / h);
    // Line 2 is drawn one 10-point cell below line 1.
    status.model().ZQadd("");
    status.model().ZQadd("Mark");
    QCOMPARE(CountInk(status, QRect(0, 0, status.width(), h)), 0);
    QVERIFY(CountInk(status, QRect(0, h, 4 * w, h)) > 0);
  }

  // A shown display paints its picture when the run pumps events; the screenshot is a display
  // in the middle of an update.
  void shownDisplayInTheMiddleOfAnUpdate() {
    auto status = MakeDisplay();
    status->show();
    QVERIFY(QTest::qWaitForWindowExposed(status.get()));
    StatusDisplay& m = status->model();
    const int paints = status->paints();
    const struct {
      const char* line;
      const char* mark;
      uint8_t attribute;
    } phases[] = {
        {"Reading firmware", "ok", 0},
        {"Entering ISP mode", "ok", 0},
        {"Identifying: type 146, bootloader 2.10", "ok", 0},
        {"Comparing versions", "newer", 0},
        {"Erasing", "ok", 0},
        {"Blank check", "ERROR", attr::kError},
        {"Erasing", "ok", 0},
        {"Blank check", "ok", attr::kSuccess},
    };
    for (const auto& phase : phases) {
      m.ZQadd(phase.line);
      QCoreApplication::processEvents();
      m.ZQstatus(phase.mark, 4, phase.attribute);
      QCoreApplication::processEvents();
    }
    m.ZQadd("Writing: 0x012000");
    m.ZQprogress(45, 100, 1);
    QCoreApplication::processEvents();
    QVERIFY(status->paints() > paints);

    const QImage shot = status->grab().toImage();
    QCOMPARE(shot.size(), QSize(TZQStatus::kDefaultWidth, TZQStatus::kDefaultHeight));
    // What shows is the picture: the ERROR mark's red and the shade are on the screen.
    const int columns = m.Columns();
    const QColor red = ToColor(status->colours().mark[0]);
    QVERIFY(CountExactly(shot, Cells(*status, 6, columns - 4, columns), red) > 20);
    const int y = 8 * m.CharHeight() + 2;
    QCOMPARE(shot.pixelColor(status->width() * 45 / 100 + 1, y), Shaded(status->colours()));
    QCOMPARE(shot.pixelColor(status->width() * 45 / 100 - 1, y),
             ToColor(status->colours().background));
    QVERIFY(testing::SaveScreenshot(shot, QStringLiteral("status_display")));
  }
};

}  // namespace
}  // namespace isp

QTEST_MAIN(isp::ZQStatusTest)
#include "zq_status_test.moc"
