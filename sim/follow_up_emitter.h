// A device that programs itself after its restart and shows the end of it: some time after
// Start() (a test calls it, or a device model when its restart command arrives) it sends its text
// once ("rdy", "run" or '?', line noise first when asked), at its own speed. A line set to another
// speed receives it garbled, a closed line not at all. Its own USB serial port may go away while
// it programs and come back; the port follows the device when Apply() is called as time passes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sim/byte_pipe.h"
#include "sim/handshake_model.h"
#include "sim/sim_device.h"

namespace isp::sim {

class FollowUpEmitter : public SimDevice {
 public:
  struct Plan {
    std::string text;          // sent when the programming ends; empty: the device never does
    std::string noise;         // sent just before the text
    uint32_t after_ms = 3000;  // from Start() to the text
    uint32_t baud = 0;         // the device's speed; 0: understood at any speed
    bool port_vanishes = false;
    uint32_t gone_after_ms = 400;   // from Start() until the port is gone
    uint32_t back_after_ms = 3000;  // from Start() until it is back (RestartSchedule::kNever)
  };

  explicit FollowUpEmitter(Plan plan)
      : plan_(std::move(plan)), port_(plan_.gone_after_ms, plan_.back_after_ms) {}

  // The device restarts and begins to program itself.
  void Start(uint32_t now_ms);
  // Hangs the line up or reconnects it as the device's port comes and goes.
  void Apply(BytePipe& pipe, uint32_t now_ms) const;
  // Whether the device's port is there at `now_ms`.
  bool PortPresent(uint32_t now_ms) const { return !plan_.port_vanishes || port_.Present(now_ms); }
  const Plan& plan() const { return plan_; }

  std::optional<uint32_t> NextActionMs() const override;
  DeviceReply OnAction(uint32_t now_ms, const LineSettings& line) override;
  DeviceReply OnByteFromTool(uint8_t, uint32_t, const LineSettings&) override { return {}; }

  bool sent() const { return sent_; }
  // The line as it was when the text went out.
  const LineSettings& line_at_send() const { return line_at_send_; }

 private:
  Plan plan_;
  RestartSchedule port_;
  std::optional<uint32_t> started_at_;
  bool sent_ = false;
  LineSettings line_at_send_;
};

}  // namespace isp::sim
