// The expander file server through the window, as a person drives it: Program, the port dialog's
// expanders box and COM7, then Stop once the simulated panel has fetched everything; the window
// is wider while it serves and comes back as it was. Its picture goes to ISP_SCREENSHOT_DIR.
//
// The rig comes first: Qt's `slots` keyword macro would eat the firmware set's member of that name.
#include "window/testing/window_rig.h"
// Then the simulated panel and the window's.
#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <array>
#include <fstream>
#include <optional>
#include <string>

#include "sim/file_panel.h"
#include "tools/isp-pack/header_writer.h"
#include "window/dialogs.h"
#include "window/testing/dialog_test_support.h"
#include "window/testing/port_dialog_answer.h"

namespace isp {
namespace {

constexpr uint16_t kPanel = 166;
constexpr int kProfile = 1;
constexpr int kWider = TispFORM::kFileServerWidening;
constexpr int kLeftBy = TispFORM::kFileServerShift;
// The panel's checks that fetch whole files come first: after this many, several were served.
constexpr size_t kChecksBeforePicture = 3;

std::vector<uint8_t> Counting(size_t size, uint8_t from) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(from + i);
  return bytes;
}

// An expander firmware file: its header at 64 shows the version on the file's report line.
std::vector<uint8_t> ExpanderFile(size_t size, const std::string& version) {
  std::vector<uint8_t> file = Counting(size, 7);
  std::array<uint8_t, 64> header{};
  std::string error;
  if (!pack::WriteHeader(
          {.format = 5, .type = 193, .version = version, .date = "2026-03-01", .name = "Expander"},
          &header, &error)) {
    return {};
  }
  std::copy(header.begin(), header.end(), file.begin() + 64);
  return file;
}

sim::PanelFolder PanelFiles() {
  return {{"exp193.gcd", ExpanderFile(5000, "1.04")},
          {"exp194.gcd", ExpanderFile(1500, "2.11")},
          {"plain.gcd", Counting(300, 1)},
          {"tiny.gcd", Counting(70, 3)}};
}

// The files written into `folder`, as the panel knows them.
bool WriteFiles(const std::filesystem::path& folder, const sim::PanelFolder& files) {
  for (const auto& [name, bytes] : files) {
    std::ofstream out(folder / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) return false;
  }
  return true;
}

// The package of a panel firmware in `folder`, the panel over the files written beside it.
struct FileServerWindow : qt_testing::WindowRigOf<sim::FilePanel> {
  FileServerWindow(const QString& folder, const sim::PanelFolder& files)
      : WindowRigOf(qt_testing::PackageFolder{folder.toStdString()},
                    {{0, pack::testing::FirmwareImage(kPanel, kProfile, "2.10", 21)}},
                    /*paced=*/false, files),
        files_written(WriteFiles(folder.toStdString(), files)) {}
  bool files_written;
};

// The sizes and place the file server's layout changes.
struct Layout {
  QPoint position;
  int window = 0, caption = 0, status = 0, picture = 0, panel = 0;
};
Layout LayoutOf(TispFORM& form) {
  return {form.pos(),
          form.width(),
          form.Lver->width(),
          form.Info1->width(),
          form.Info1->picture().width(),
          form.StatusPanel0->width()};
}

void ExpectSameLayout(const Layout& seen, const Layout& expected) {
  QCOMPARE(seen.position, expected.position);
  QCOMPARE(seen.window, expected.window);
  QCOMPARE(seen.caption, expected.caption);
  QCOMPARE(seen.status, expected.status);
  QCOMPARE(seen.picture, expected.picture);
  QCOMPARE(seen.panel, expected.panel);
}

// The widened layout of `narrow`: every width by kWider, the window kLeftBy further left where
// that keeps its right edge on the screen.
Layout Widened(const Layout& narrow, const QRect& screen, int frame_extra) {
  const int wide = narrow.window + kWider + frame_extra;
  const int left = std::max(screen.left(), std::min(narrow.position.x() - kLeftBy,
                                                    screen.left() + screen.width() - wide));
  return {QPoint(left, narrow.position.y()), narrow.window + kWider,
          narrow.caption + kWider,           narrow.status + kWider,
          narrow.picture + kWider,           narrow.panel + kWider};
}

// The width the window's frame adds to its client area.
int FrameExtra(const TispFORM& form) { return form.frameGeometry().width() - form.width(); }

// Answers the modal windows of a run from a timer inside their own loops: the port dialog gets
// the expanders box ticked, COM7 and Ok; a message box is kept ("TEXT") and answered Ok. Anything
// else is kept as unexpected and rejected: the test fails instead of hanging.
class ServerAnswerer : public QObject {
 public:
  explicit ServerAnswerer(TispFORM& form) : form_(form) {
    connect(&timer_, &QTimer::timeout, this, [this] { Answer(); });
    timer_.start(5);
  }
  QStringList seen;  // window titles and box texts, in order
  bool expanders_offered = false;

 private:
  void Answer() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible()) return;
    if (modal == form_.ISP_RS) {
      QCheckBox* box = form_.ISP_RS->CBkorvex2expanders;
      if (box->isVisible() && box->isEnabled()) {
        expanders_offered = true;
        box->setChecked(true);
      }
      if (port_answer_.Look(*form_.ISP_RS) != testing::PortDialogAnswer::Step::kWaiting) {
        seen << modal->windowTitle();
      }
    } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      seen << box->text();
      box->accept();
    } else {
      seen << QStringLiteral("(unexpected) ") + modal->windowTitle();
      if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
    }
  }

  TispFORM& form_;
  QTimer timer_;
  testing::PortDialogAnswer port_answer_;
};

}  // namespace

class FileServerWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // Program with the expanders box serves the panel every file it asks for in the wide layout;
  // Stop ends the run with exit code 6 and the window as it was.
  void servesThePanelInTheWideLayoutUntilStop() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const sim::PanelFolder files = PanelFiles();
    FileServerWindow rig(folder.path(), files);
    QVERIFY(rig.package.ok());
    QVERIFY(rig.files_written);
    ServerAnswerer answerer(rig.form);
    QCOMPARE(rig.Start({}), 0);
    const QRect screen = rig.form.screen()->geometry();
    const Layout narrow = LayoutOf(rig.form);
    const Layout wide = Widened(narrow, screen, FrameExtra(rig.form));

    std::optional<Layout> serving;
    bool stop_pressed = false;
    QImage picture;
    rig.on_pump = [&] {
      if (!serving && rig.device.checks().size() >= kChecksBeforePicture) {
        serving = LayoutOf(rig.form);
        picture = testing::Screenshot(&rig.form, QStringLiteral("file_server_window"));
      }
      if (rig.device.done() && !stop_pressed) {
        stop_pressed = true;
        QTest::mouseClick(rig.form.Istop, Qt::LeftButton);
      }
    };
    QTest::mouseClick(rig.form.Iprogram, Qt::LeftButton);

    QVERIFY(answerer.expanders_offered);
    // A package of one panel firmware lacks the rest of its family: start-up warns of it.
    QCOMPARE(answerer.seen, (QStringList{QStringLiteral("Incomplete set of firmwares."),
                                         QStringLiteral("Choose port")}));
    QVERIFY2(rig.device.done(), rig.Lines().c_str());
    QVERIFY(stop_pressed);
    for (const sim::PanelCheck& check : rig.device.checks()) {
      QVERIFY2(check.passed, (check.name + ": " + check.text).c_str());
    }
    QVERIFY(rig.device.checks().size() > kChecksBeforePicture);

    QVERIFY(serving.has_value());
    ExpectSameLayout(*serving, wide);
    const QRect status_area = rig.form.Info1->geometry();
    QCOMPARE(picture.width(), narrow.window + kWider);
    QVERIFY(testing::HasDetail(picture, status_area));
    // The report line of a file with a header: its name padded to 35 characters, its version.
    QVERIFY2(rig.Shows("exp193.gcd" + std::string(25, ' ') + "v1.04"), rig.Lines().c_str());

    ExpectSameLayout(LayoutOf(rig.form), narrow);
    QCOMPARE(rig.proc.ExitCode & 0xFF, 6);
    QVERIFY2(rig.status().LastStatus().find('?') != std::string::npos, rig.Lines().c_str());
    QVERIFY(rig.form.Iprogram->isEnabled() && !rig.form.busy());
  }

  // A window near the bottom right corner, widened, stays on the screen: its right edge within
  // the screen's width and its bottom within the work area; narrow again, it is back where it
  // was. A second widening or narrowing changes nothing.
  void theWideLayoutStaysOnTheScreenAndComesBackExactly() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    FileServerWindow rig(folder.path(), PanelFiles());
    ServerAnswerer answerer(rig.form);  // answers start-up's warnings
    QCOMPARE(rig.Start({}), 0);
    TispFORM& form = rig.form;
    const QRect screen = form.screen()->geometry();
    const QRect work = form.screen()->availableGeometry();
    const int extra = FrameExtra(form);
    const int frame_height = form.frameGeometry().height();
    // The right edge 40 pixels inside the screen, the bottom 30 pixels below the work area.
    form.move(screen.left() + screen.width() - (form.width() + extra) - 40,
              work.top() + work.height() - frame_height + 30);
    const Layout narrow = LayoutOf(form);

    rig.op.ShowFileServerLayout(true);
    rig.op.ShowFileServerLayout(true);
    const QRect outer = form.frameGeometry();
    QCOMPARE(form.width(), narrow.window + kWider);
    if (outer.width() <= screen.width()) {
      QCOMPARE(outer.left() + outer.width(), screen.left() + screen.width());
    } else {
      QCOMPARE(outer.left(), screen.left());
    }
    QCOMPARE(outer.top() + outer.height(), work.top() + work.height());
    Layout wide = Widened(narrow, screen, extra);
    wide.position.setY(form.y());
    ExpectSameLayout(LayoutOf(form), wide);

    rig.op.ShowFileServerLayout(false);
    rig.op.ShowFileServerLayout(false);
    ExpectSameLayout(LayoutOf(form), narrow);
  }

  // The placement rule alone, on a screen of 1280 × 1024 whose work area ends 40 pixels above
  // its bottom; `left` is the narrow window's, the sizes the wide one's.
  void theWideWindowMovesLeftAndIsPulledBackOnTheScreen() {
    const QRect screen(0, 0, 1280, 1024);
    const QRect work(0, 0, 1280, 984);
    struct Case {
      const char* what;
      int left, top, width, height;
      int expected_left, expected_top;
    };
    const Case cases[] = {
        {"room on both sides: half the widening to the left", 300, 200, 908, 354, 192, 200},
        {"past the right edge", 500, 200, 908, 354, 372, 200},
        {"below the work area", 300, 700, 908, 354, 192, 630},
        {"left of the screen", 50, 200, 908, 354, 0, 200},
        {"above the screen", 300, -20, 908, 354, 192, 0},
        {"wider than the screen: left edge on it", 100, 200, 1400, 354, 0, 200},
        {"taller than the work area: top edge on it", 300, 100, 908, 1000, 192, 0},
    };
    for (const Case& c : cases) {
      const WindowPlacement at =
          TispFORM::FileServerPlacement(c.left, c.top, c.width, c.height, screen, work);
      QVERIFY2(at.left == c.expected_left && at.top == c.expected_top,
               qPrintable(QStringLiteral("%1: %2, %3").arg(c.what).arg(at.left).arg(at.top)));
    }
    // A screen right of the primary one keeps the window on itself.
    const QRect second(1280, 0, 1024, 768);
    QCOMPARE(TispFORM::FileServerPlacement(1300, 100, 908, 354, second, second).left, 1280);
  }
};

}  // namespace isp

QTEST_MAIN(isp::FileServerWindowTest)
#include "file_server_window_test.moc"
