/*
 * Moves bytes between the tool and a SimDevice on virtual time. ToolWrite and SendChunk log each
 * chunk, pass it through that direction's FaultInjector and queue the surviving bytes, with due
 * times, in to_device_ or to_tool_. Pump hands due tool bytes to the device and queues its replies
 * from the time each byte arrived, then runs the device's own due actions. The tool side reads
 * only bytes whose due time has passed, and WaitForTool moves the clock to the next queued event,
 * so no real time passes. The line settings and the hung-up flag gate both directions.
 */
#include "sim/byte_pipe.h"

#include <algorithm>
#include <string>

namespace isp::sim {
namespace {

// Short text for the line's log entry. For example, an open line at 9600 with no parity and only
// DTR set gives "open 9600 N DTR". A closed line gives "closed" whatever its other fields hold.
std::string DescribeLine(const LineSettings& line) {
  if (!line.open) return "closed";
  const char parity = line.parity == Parity::kEven ? 'E' : line.parity == Parity::kOdd ? 'O' : 'N';
  return "open " + std::to_string(line.baud) + " " + parity + (line.dtr ? " DTR" : "") +
         (line.rts ? " RTS" : "");
}

// Field-by-field equality, so that SetLine can ignore a repeated setting without logging it or
// telling the device.
bool SameLine(const LineSettings& a, const LineSettings& b) {
  return a.open == b.open && a.baud == b.baud && a.parity == b.parity && a.dtr == b.dtr &&
         a.rts == b.rts;
}

}  // namespace

BytePipe::BytePipe(VirtualClock& clock, SimDevice& device) : clock_(clock), device_(device) {}

uint64_t BytePipe::ByteTimeUs() const {
  // With zero spacing a whole chunk is due at its start time. Example: at 9600 baud, 10,000,000 /
  // 9600 gives 1041 us a byte, by integer division.
  if (!line_timing_ || line_.baud == 0) return 0;
  return 10'000'000ull / line_.baud;  // a start bit, eight data bits and a stop bit
}

void BytePipe::SetLine(const LineSettings& line) {
  if (SameLine(line, line_)) return;
  RunDueActions();  // what the device did before the change met the line as it was
  log_.Add({clock_.NowMs(), Direction::kToolToDevice, TrafficEvent::kLine, {}, DescribeLine(line)});
  line_ = line;
  if (!line.open) to_tool_.clear();  // the port's input buffer goes with it
  // The device's answer to the change is scheduled from now. If the line has just been closed,
  // SendChunk drops that answer as "port closed".
  SendFromDevice(device_.OnLineChange(line_, clock_.NowMs()), NowUs());
}

void BytePipe::Schedule(std::deque<Timed>& queue, std::span<const uint8_t> bytes,
                        uint64_t start_us) {
  // Starting no earlier than the last queued byte keeps each queue in due-time order, which the
  // front-only checks in Pump, ToolRead and NextEventUs rely on. Each byte, the first included, is
  // due one byte time after the one before it, so with line timing off a whole chunk is due at
  // once.
  uint64_t due = std::max(start_us, queue.empty() ? 0 : queue.back().due_us);
  const uint64_t step = ByteTimeUs();
  for (uint8_t b : bytes) {
    due += step;
    queue.push_back({due, b});
  }
}

void BytePipe::ToolWrite(std::span<const uint8_t> bytes) {
  // Writes on a hung-up or closed line, and empty writes, leave no log entry and never reach the
  // device.
  if (hung_up_ || !line_.open || bytes.empty()) return;
  const uint32_t now = clock_.NowMs();
  // The data entry records the bytes as the tool sent them, before any fault alters them.
  log_.Add({now, Direction::kToolToDevice, TrafficEvent::kData, {bytes.begin(), bytes.end()}, {}});
  const std::vector<uint8_t> delivered =
      to_device_faults_.Apply(bytes, now, Direction::kToolToDevice, &log_);
  // A late-answer fault shifts the start of the delivered bytes by late_ms.
  Schedule(to_device_, delivered, NowUs() + uint64_t(to_device_faults_.late_ms()) * 1000);
  // With line timing off the bytes are due now, so Pump delivers them and the device's reply is
  // queued before ToolWrite returns.
  Pump();
}

void BytePipe::SendFromDevice(const DeviceReply& reply, uint64_t event_us) {
  // Reply times count from the event that caused them, either a tool byte's arrival or a due
  // action, not from the current clock.
  SendChunk(reply.bytes, event_us + uint64_t(reply.delay_ms) * 1000);
  // What the device sends later follows its answer, whatever the delays say.
  for (const LaterBytes& later : reply.later) {
    SendChunk(later.bytes, event_us + uint64_t(std::max(later.delay_ms, reply.delay_ms)) * 1000);
  }
}

void BytePipe::SendChunk(const std::vector<uint8_t>& bytes, uint64_t start_us) {
  if (bytes.empty()) return;
  // The log gets the time the device sent, truncated to a millisecond. Delivery can come later, by
  // the fault's late_ms and by line timing.
  const uint32_t time_ms = uint32_t(start_us / 1000);
  log_.Add({time_ms, Direction::kDeviceToTool, TrafficEvent::kData, bytes, {}});
  // Bytes sent while the line is closed or hung up are logged as sent and then as dropped, and are
  // never queued.
  if (hung_up_ || !line_.open) {
    log_.Add({time_ms, Direction::kDeviceToTool, TrafficEvent::kDropped, bytes,
              hung_up_ ? "hung up" : "port closed"});
    return;
  }
  const std::vector<uint8_t> delivered =
      to_tool_faults_.Apply(bytes, time_ms, Direction::kDeviceToTool, &log_);
  Schedule(to_tool_, delivered, start_us + uint64_t(to_tool_faults_.late_ms()) * 1000);
}

void BytePipe::Pump() {
  // Each tool byte goes to the device at its own due time, so its reply is scheduled from that
  // time even when the clock has already passed it.
  while (!to_device_.empty() && to_device_.front().due_us <= NowUs()) {
    const Timed next = to_device_.front();
    to_device_.pop_front();
    const DeviceReply reply =
        device_.OnByteFromTool(next.byte, uint32_t(next.due_us / 1000), line_);
    SendFromDevice(reply, next.due_us);
  }
  RunDueActions();
}

void BytePipe::RunDueActions() {
  for (;;) {
    const std::optional<uint32_t> due = device_.NextActionMs();
    // An action runs only once its millisecond has come, and the loop ends when no action is
    // pending.
    if (!due || *due > clock_.NowMs()) return;
    SendFromDevice(device_.OnAction(*due, line_), uint64_t(*due) * 1000);
    const std::optional<uint32_t> next = device_.NextActionMs();
    if (next && *next <= *due) return;  // a device that does not move on acts once per pump
  }
}

size_t BytePipe::ToolReadable() {
  Pump();
  // Pump still runs while the line is hung up; the hang-up only hides the tool's queue.
  if (hung_up_) return 0;
  const uint64_t now = NowUs();
  // Counts every due byte. The queue is kept in due order, so these are the front bytes that
  // ToolRead takes.
  return size_t(std::count_if(to_tool_.begin(), to_tool_.end(),
                              [now](const Timed& t) { return t.due_us <= now; }));
}

bool BytePipe::ToolRead(uint8_t* byte) {
  if (ToolReadable() == 0) return false;
  *byte = to_tool_.front().byte;
  to_tool_.pop_front();
  return true;
}

// The earliest due time, in microseconds, among the front of each queue and the device's next
// action; empty when nothing is pending. The fronts are enough because Schedule keeps each queue
// in order.
std::optional<uint64_t> BytePipe::NextEventUs() const {
  std::optional<uint64_t> next;
  if (!to_device_.empty()) next = to_device_.front().due_us;
  if (!to_tool_.empty()) next = std::min(next.value_or(UINT64_MAX), to_tool_.front().due_us);
  if (const std::optional<uint32_t> action = device_.NextActionMs()) {
    next = std::min(next.value_or(UINT64_MAX), uint64_t(*action) * 1000);
  }
  return next;
}

bool BytePipe::WaitForTool(uint32_t timeout_ms) {
  if (hung_up_) {  // a dead line never becomes readable: the wait lasts its time, as a real one does
    clock_.Advance(timeout_ms);
    return false;
  }
  // Computed in 64 bits so that a late clock plus a long timeout does not wrap.
  const uint64_t deadline_ms = uint64_t(clock_.NowMs()) + timeout_ms;
  for (;;) {
    if (ToolReadable() > 0) return true;
    const std::optional<uint64_t> next = NextEventUs();
    const uint64_t now_ms = clock_.NowMs();
    // Rounds the next event up to a whole millisecond, because the clock moves in milliseconds: an
    // event due at 1,001,041 us wakes the wait at 1002 ms. An event past the deadline is ignored,
    // and the wait goes to the deadline.
    uint64_t target_ms =
        next && (*next + 999) / 1000 <= deadline_ms ? (*next + 999) / 1000 : deadline_ms;
    // A device action that does not move on must not stop the clock.
    if (target_ms <= now_ms) target_ms = std::min<uint64_t>(now_ms + 1, deadline_ms);
    if (target_ms > now_ms) clock_.Advance(uint32_t(target_ms - now_ms));
    // Reaching the deadline ends the wait with one last check, so a byte due exactly at the
    // deadline still counts.
    if (target_ms == deadline_ms) return ToolReadable() > 0;
  }
}

void BytePipe::HangUp() {
  // A second HangUp before Reconnect is neither counted nor logged again.
  if (hung_up_) return;
  hung_up_ = true;
  ++hang_ups_;
  log_.Add({clock_.NowMs(), Direction::kDeviceToTool, TrafficEvent::kHangUp, {}, {}});
}

}  // namespace isp::sim
