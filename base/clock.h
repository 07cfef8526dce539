// Millisecond time for the link's waits: the real clock, and a virtual one for tests in which
// time jumps ahead whenever everything waits, so that a 60-second wait runs in microseconds.
#pragma once

#include <cstdint>

namespace isp {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary start; wraps at 2^32.
  virtual uint32_t NowMs() = 0;
  // Lets `ms` milliseconds pass (a real sleep, or a jump of the virtual time).
  virtual void SleepMs(uint32_t ms) = 0;
};

// The machine's monotonic clock.
class RealClock : public Clock {
 public:
  uint32_t NowMs() override;
  void SleepMs(uint32_t ms) override;
};

// Time that moves only when someone sleeps or advances it.
class VirtualClock : public Clock {
 public:
  explicit VirtualClock(uint32_t start_ms = 0) : now_(start_ms) {}
  uint32_t NowMs() override { return now_; }
  void SleepMs(uint32_t ms) override { now_ += ms; }
  void Advance(uint32_t ms) { now_ += ms; }

 private:
  uint32_t now_;
};

}  // namespace isp
