/*
 * The steady clock's milliseconds cut to 32 bits, so they wrap; sleeping blocks the calling
 * thread.
 */
#include "base/clock.h"

#include <chrono>
#include <thread>

namespace isp {

uint32_t RealClock::NowMs() {
  using namespace std::chrono;
  return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void RealClock::SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace isp
