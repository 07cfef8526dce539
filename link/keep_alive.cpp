#include "link/keep_alive.h"

#include "link/bootloader_commands.h"
#include "link/exchange.h"
#include "base/clock.h"

namespace isp {
namespace {

// Counts of 100 ms steps: the keep-alive goes out when the counter reaches the limit and starts
// again from the restart value. 1 -> 46 is 4.5 s; the CRC-32 panels wait 60 s (1 -> 601) for the
// first, then 5 s (551 -> 601).
struct KeepAliveTiming {
  uint16_t limit;
  uint16_t restart;
};
constexpr KeepAliveTiming kDefaultTiming{46, 1};
constexpr KeepAliveTiming kSlowTiming{601, 551};
// The answer to the keep-alive is read and dropped for this long.
constexpr uint16_t kDrainMs = 80;

}  // namespace

void KeepAliveTick(EngineContext& e) {
  LinkState& s = e.state;
  if (s.KeepAliveCounter == 0 || s.KeepAliveSending) return;
  const KeepAliveTiming timing = e.device().link.slow_keep_alive ? kSlowTiming : kDefaultTiming;
  ++s.KeepAliveCounter;
  if (s.KeepAliveCounter < timing.limit) return;

  s.KeepAliveSending = true;
  s.OpTimer = 0;
  static constexpr uint8_t kKeepAlive[] = {kIdentifyCommand};
  e.link.LinkSendCommand(kKeepAlive);
  s.KeepAliveCounter = timing.restart;
  const uint16_t start = uint16_t(e.clock.NowMs());
  do {
    e.link.LinkIdle();
    uint8_t dropped;
    while (e.link.LinkReadByte(&dropped)) {
    }
  } while (uint16_t(uint16_t(e.clock.NowMs()) - start) < kDrainMs);
  s.KeepAliveSending = false;
}

}  // namespace isp
