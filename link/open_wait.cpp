/*
 * Bounds an open wait by the run's wait limit: each Expired call measures the time since
 * construction and, once the limit has passed, records a reason, sets WaitLimitReached and
 * AbortFlag and returns true; the default reason names the selected port and the limit in seconds.
 */
#include "link/open_wait.h"

#include "base/clock.h"
#include "transport/serial_port.h"

namespace isp {

OpenWait::OpenWait(EngineContext& ctx)
    : ctx_(ctx), start_ms_(ctx.clock.NowMs()), limit_ms_(ctx.run.WaitLimitMs) {}

bool OpenWait::Expired() {
  // The limit is checked before the reason is built, so polling an unexpired wait builds no text.
  if (limit_ms_ == 0 || ctx_.clock.NowMs() - start_ms_ < limit_ms_) return false;
  return Expired(NoAnswerReason(ctx_.port.SelectedPort, limit_ms_));
}

bool OpenWait::Expired(std::string reason) {
  if (limit_ms_ == 0 || ctx_.clock.NowMs() - start_ms_ < limit_ms_) return false;
  SetFailureReason(ctx_.run, std::move(reason));
  ctx_.run.WaitLimitReached = true;
  ctx_.state.AbortFlag = true;
  return true;
}

std::string SecondsText(uint32_t ms) {
  std::string text = std::to_string(ms / 1000);
  if (ms % 1000 != 0) {
    // Adding 1000 keeps the fraction's leading zeros: 250 ms gives "1250", then "250", stripped to
    // "25", so "0.25 s"; 1500 ms gives "500", then "5", so "1.5 s".
    std::string fraction = std::to_string(1000 + ms % 1000).substr(1);  // three digits
    while (fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  return text + " s";
}

std::string NoAnswerReason(std::string_view port, uint32_t limit_ms) {
  return "no device answered on " + std::string(port) + " within " + SecondsText(limit_ms) +
         ": is it powered and connected?";
}

}  // namespace isp
