// What painting the status display costs: a run's status calls on the shown widget, with the
// event pump a run's idle step does after each call, against the same calls on the bare model
// (no canvas). Prints the time per call and the ratios, and how many calls showed on the screen
// at the very next pump. Runs on the offscreen platform unless another one is named.
#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "window/zq_status.h"
#include "base/status_display.h"

namespace isp {
namespace {

constexpr int kCalls = 1000;
constexpr int kRounds = 5;

using Clock = std::chrono::steady_clock;

// The median time of `work` over kRounds rounds, in microseconds; `setup` runs before each round
// and is not timed.
double MedianMicros(const std::function<void()>& setup, const std::function<void()>& work) {
  std::vector<double> times;
  for (int round = 0; round < kRounds; ++round) {
    setup();
    const auto start = Clock::now();
    work();
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// A progress run: one line, kCalls percentages. `min_step` 1 is what the phases use (a call
// draws when the percentage grew); -100 makes every call draw.
void Progress(StatusDisplay& m, int min_step, const std::function<void()>& pump) {
  for (int i = 0; i < kCalls; ++i) {
    m.ZQprogress(min_step < 0 ? i % 101 : i, kCalls, min_step);
    pump();
  }
}

// kCalls phase lines, each with its "ok" mark.
void Lines(StatusDisplay& m, const std::function<void()>& pump) {
  for (int i = 0; i < kCalls; ++i) {
    m.ZQadd("Phase " + std::to_string(i));
    pump();
    m.ZQstatus("ok", 4, 0);
    pump();
  }
}

void Report(const char* what, double painted, double bare) {
  std::printf("%-34s painted %9.1f us/call   bare %7.3f us/call   ratio %8.0f\n", what,
              painted / kCalls, bare / kCalls, painted / bare);
}

int Run() {
  TZQStatus status;
  status.ZQinit();
  status.SetFontPointSize(10);
  status.model().ZQclear();
  status.show();
  for (int i = 0; i < 10; ++i) QApplication::processEvents();

  StatusDisplay bare;
  bare.SetGeometry(status.width(), status.height(), status.model().CharWidth(),
                   status.model().CharHeight());
  bare.ZQclear();
  const auto pump = [] { QApplication::processEvents(); };
  const auto no_pump = [] {};
  std::printf("grid %d x %d cells of %d x %d pixels, %d calls, median of %d rounds\n",
              status.model().Columns(), status.model().Rows(), status.model().CharWidth(),
              status.model().CharHeight(), kCalls, kRounds);

  for (int min_step : {1, -100}) {
    const double painted = MedianMicros([&] { status.model().ZQadd("Writing: 0x012000"); },
                                        [&] { Progress(status.model(), min_step, pump); });
    const double bare_time = MedianMicros([&] { bare.ZQadd("Writing: 0x012000"); },
                                          [&] { Progress(bare, min_step, no_pump); });
    Report(min_step < 0 ? "ZQprogress, every call draws" : "ZQprogress, minStep 1", painted,
           bare_time);
  }
  const double painted = MedianMicros([] {}, [&] { Lines(status.model(), pump); });
  const double bare_time = MedianMicros([] {}, [&] { Lines(bare, no_pump); });
  Report("ZQadd + ZQstatus", painted, bare_time);

  // Does update() show at the next pump? Count the calls whose paint came with it.
  int shown = 0;
  status.model().ZQadd("Writing");
  for (int i = 0; i < kCalls; ++i) {
    const int before = status.paints();
    status.model().ZQprogress(i % 101, 100, -100);
    QApplication::processEvents();
    if (status.paints() > before) ++shown;
  }
  std::printf("progress calls painted at the next event pump: %d of %d\n", shown, kCalls);
  return 0;
}

}  // namespace
}  // namespace isp

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  return isp::Run();
}
