// How long the window goes without its events being processed during a whole update through it,
// at a real line's pace: the window's operator against a simulated device whose line takes its
// wire time on the machine's clock (a paced loopback). An unattended run of "isp 7 AUTO", on the
// offscreen platform unless another is set. Prints the longest gap between two processed events,
// how many times the events were processed, the run's length, and how the gaps spread.
//
// The rig comes first: Qt's `slots` keyword macro would eat the firmware set's member of that name.
#include "window/testing/window_rig.h"

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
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
  // Every pump's start, to see how the gaps spread, with the status line of each gap.
  std::vector<std::pair<double, std::string>> spread;
  Steady::time_point last{};
  rig.on_pump = [&] {
    const Steady::time_point now = Steady::now();
    if (last != Steady::time_point{}) {
      spread.emplace_back(std::chrono::duration<double, std::milli>(now - last).count(),
                        rig.status().LastText());
    }
    last = now;
  };
  rig.op.ResetPumpGaps();
  const Steady::time_point start = Steady::now();
  const int exit_code = rig.Start({"7", "AUTO"});
  const double run_s = std::chrono::duration<double>(Steady::now() - start).count();
  const QtOperator::PumpGaps gaps = rig.op.pump_gaps();

  std::sort(spread.begin(), spread.end());
  const auto at = [&spread](double q) {
    return spread.empty() ? 0.0 : spread[size_t(q * double(spread.size() - 1))].first;
  };
  std::printf("update of a profile-%d device through the window, real pace: exit code %d, %.1f s\n",
              profile, exit_code & 0xFF, run_s);
  std::printf("events processed %lld times; longest gap between two (end to start) %.2f ms\n",
              static_cast<long long>(gaps.pumps),
              std::chrono::duration<double, std::milli>(gaps.longest).count());
  std::printf("pump to pump: median %.2f ms, 99th percentile %.2f ms; the longest:\n", at(0.5),
              at(0.99));
  for (size_t i = spread.size(); i > 0 && i + 5 > spread.size(); --i) {
    std::printf("  %.2f ms during \"%s\"\n", spread[i - 1].first, spread[i - 1].second.c_str());
  }
  return (exit_code & 0xFF) == 6 ? 0 : 1;
}
