// The waits the system leaves open: a prompt awaited after a restart that the operator or the
// device itself performs, a device asked for its identity again and again until it comes up. At
// the bench only Stop ends them, which suits a person who is about to power the device on; an
// unattended run bounds them by RunState::WaitLimitMs, so that a device that never comes costs a
// production line that long and no more. The limit ends the wait as a time-out does (AbortFlag)
// and records why the run ends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "link/engine_context.h"

namespace isp {

// One open wait, measured on the clock from its construction.
class OpenWait {
 public:
  explicit OpenWait(EngineContext& ctx);

  // True once the run's limit has passed: AbortFlag is then set and the failure reason recorded.
  // Always false while the run leaves the wait unlimited (WaitLimitMs 0).
  bool Expired();
  // The same with the reason to record when the wait was not for a device on the port.
  bool Expired(std::string reason);

 private:
  EngineContext& ctx_;
  uint32_t start_ms_;
  uint32_t limit_ms_;
};

// "5 s", "120 s", "1.5 s": a limit as the station's person reads it.
std::string SecondsText(uint32_t ms);

// The reason of a run whose device never answered on `port` within `limit_ms`.
std::string NoAnswerReason(std::string_view port, uint32_t limit_ms);

}  // namespace isp
