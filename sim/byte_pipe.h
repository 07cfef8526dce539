// An in-process line between the tool and a simulated device on a shared VirtualClock. Bytes in
// either direction are scheduled for delivery at a virtual time (the device's reply delay, a
// late-answer fault and, when enabled, the time a byte takes at the line speed); fault injection
// works per direction, and everything is written to a traffic log.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>

#include "sim/faults.h"
#include "sim/sim_device.h"
#include "sim/traffic_log.h"
#include "base/clock.h"

namespace isp::sim {

class BytePipe {
 public:
  // `clock` and `device` must outlive the pipe.
  BytePipe(VirtualClock& clock, SimDevice& device);

  VirtualClock& clock() { return clock_; }
  SimDevice& device() { return device_; }
  TrafficLog& log() { return log_; }
  FaultInjector& faults(Direction direction) {
    return direction == Direction::kToolToDevice ? to_device_faults_ : to_tool_faults_;
  }
  // Spaces bytes by the time ten bits take at the line's speed. Off: a chunk arrives at once.
  void set_line_timing(bool on) { line_timing_ = on; }

  // ---- The tool's end ----
  // The line as the tool set it (open, speed, parity, modem lines). The device hears of changes.
  void SetLine(const LineSettings& line);
  const LineSettings& line() const { return line_; }
  void ToolWrite(std::span<const uint8_t> bytes);
  // A byte that has arrived for the tool by now; false when none has (or the line is hung up).
  bool ToolRead(uint8_t* byte);
  // Lets virtual time pass until a byte arrives for the tool or `timeout_ms` has passed, whichever
  // is first; true when a byte is waiting. Costs no real time.
  bool WaitForTool(uint32_t timeout_ms);
  // Bytes that have arrived for the tool by now and are not yet read.
  size_t ToolReadable();

  // The line goes away: the tool's port reports errors until Reconnect().
  void HangUp();
  void Reconnect() { hung_up_ = false; }
  bool hung_up() const { return hung_up_; }
  // How many times the line went away.
  uint32_t hang_ups() const { return hang_ups_; }

  // Hands the tool's bytes that are due to the device and schedules its replies, and runs the
  // device's own actions that are due.
  void Pump();

 private:
  struct Timed {
    uint64_t due_us;
    uint8_t byte;
  };

  uint64_t NowUs() const { return uint64_t(clock_.NowMs()) * 1000; }
  uint64_t ByteTimeUs() const;
  // Schedules `bytes` from `start_us` on, each no earlier than the one before it.
  void Schedule(std::deque<Timed>& queue, std::span<const uint8_t> bytes, uint64_t start_us);
  void SendFromDevice(const DeviceReply& reply, uint64_t event_us);
  void SendChunk(const std::vector<uint8_t>& bytes, uint64_t start_us);
  std::optional<uint64_t> NextEventUs() const;
  // The device's own actions whose time has come, in order, each sent from its own time.
  void RunDueActions();

  VirtualClock& clock_;
  SimDevice& device_;
  TrafficLog log_;
  FaultInjector to_device_faults_;
  FaultInjector to_tool_faults_;
  LineSettings line_;
  bool line_timing_ = false;
  bool hung_up_ = false;
  uint32_t hang_ups_ = 0;
  std::deque<Timed> to_device_;
  std::deque<Timed> to_tool_;
};

}  // namespace isp::sim
