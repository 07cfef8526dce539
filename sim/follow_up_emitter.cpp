#include "sim/follow_up_emitter.h"

namespace isp::sim {
namespace {

// What a byte sent at one speed looks like when read at another.
constexpr uint8_t kGarbleMask = 0xA5;

}  // namespace

// Sends one planned text, preceded by its noise, once after_ms has passed since Start; Start
// rearms it. When the plan names a baud and the line's baud differs at send time, every byte is
// XORed with a mask so that it looks misread.
void FollowUpEmitter::Start(uint32_t now_ms) {
  started_at_ = now_ms;
  sent_ = false;
  port_.Restart(now_ms);
}

void FollowUpEmitter::Apply(BytePipe& pipe, uint32_t now_ms) const {
  if (plan_.port_vanishes) port_.Apply(pipe, now_ms);
}

std::optional<uint32_t> FollowUpEmitter::NextActionMs() const {
  // Nothing is scheduled before Start, after the text has been sent, or when the plan has no text.
  if (!started_at_ || sent_ || plan_.text.empty()) return std::nullopt;
  return *started_at_ + plan_.after_ms;
}

DeviceReply FollowUpEmitter::OnAction(uint32_t, const LineSettings& line) {
  sent_ = true;
  line_at_send_ = line;
  const std::string text = plan_.noise + plan_.text;
  DeviceReply reply{{text.begin(), text.end()}, 0};
  if (plan_.baud != 0 && line.baud != plan_.baud) {
    for (uint8_t& b : reply.bytes) b ^= kGarbleMask;
  }
  return reply;
}

}  // namespace isp::sim
