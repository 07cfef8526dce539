// How long the window goes without its events being processed during a whole update through it,
// at a real line's pace: the window's operator against a simulated device whose line takes its
// wire time on the machine's clock (a paced loopback). An unattended run of "isp 7 AUTO", on the
// offscreen platform unless another is set. Prints the longest gap between two processed events,
// how many times the events were processed, the run's length, and how the gaps spread.
//
// The rig comes first: Qt's `slots` keyword macro would eat the firmware set's member of that name.
#include "ui/qt/testing/window_rig.h"

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr uint16_t kCode = 17;  // enters its bootloader on its entry phrase at 57600 bps
constexpr int kProfile = 1;

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  using namespace isp;
  using Steady = std::chrono::steady_clock;
  const int profile = argc > 1 ? std::atoi(argv[1]) : kProfile;

  qt_testing::WindowRig rig(kCode, {pack::testing::FirmwareImage(kCode, profile, "1.10", 21)},
                            pack::testing::FirmwareImage(kCode, profile, "1.02", 22), profile,
                            /*paced=*/true);
  // Every pump's start, to see how the gaps spread.
  std::vector<double> gaps_ms;
  Steady::time_point last{};
  rig.on_pump = [&] {
    const Steady::time_point now = Steady::now();
    if (last != Steady::time_point{}) {
      gaps_ms.push_back(std::chrono::duration<double, std::milli>(now - last).count());
    }
    last = now;
  };
  rig.op.ResetPumpGaps();
  const Steady::time_point start = Steady::now();
  const int exit_code = rig.Start({"7", "AUTO"});
  const double run_s = std::chrono::duration<double>(Steady::now() - start).count();
  const QtOperator::PumpGaps gaps = rig.op.pump_gaps();

  std::sort(gaps_ms.begin(), gaps_ms.end());
  const auto at = [&gaps_ms](double q) {
    return gaps_ms.empty() ? 0.0 : gaps_ms[size_t(q * double(gaps_ms.size() - 1))];
  };
  std::printf("update of a profile-%d device through the window, real pace: exit code %d, %.1f s\n",
              profile, exit_code & 0xFF, run_s);
  std::printf("events processed %lld times; longest gap between two (end to start) %.2f ms\n",
              static_cast<long long>(gaps.pumps),
              std::chrono::duration<double, std::milli>(gaps.longest).count());
  std::printf("pump to pump: median %.2f ms, 99th percentile %.2f ms, longest %.2f ms\n",
              at(0.5), at(0.99), gaps_ms.empty() ? 0.0 : gaps_ms.back());
  return (exit_code & 0xFF) == 6 ? 0 : 1;
}
