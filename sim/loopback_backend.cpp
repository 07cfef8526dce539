#include "sim/loopback_backend.h"

namespace isp::sim {

LoopbackSerialBackend::LoopbackSerialBackend(BytePipe& pipe, std::string port_name)
    : pipe_(pipe), port_name_(std::move(port_name)), listed_{port_name_} {}

LoopbackSerialBackend::~LoopbackSerialBackend() { Close(); }

void LoopbackSerialBackend::UpdateLine() { pipe_.SetLine(line_); }

bool LoopbackSerialBackend::Dead() const {
  return pipe_.hung_up() || (vanishes_with_line_ && pipe_.hang_ups() != hang_ups_at_open_);
}

std::vector<std::string> LoopbackSerialBackend::ListPorts() {
  if (!vanishes_with_line_ || !pipe_.hung_up()) return listed_;
  std::vector<std::string> present;
  for (const std::string& name : listed_) {
    if (name != port_name_) present.push_back(name);
  }
  return present;
}

bool LoopbackSerialBackend::Open(const std::string& name, uint32_t baud, Parity parity) {
  if (line_.open) Close();
  if (name != port_name_) {
    last_error_ = kNoSuchPort;
    return false;
  }
  if (pipe_.hung_up()) {
    last_error_ = kLineGone;
    return false;
  }
  line_ = {.open = true, .baud = baud, .parity = parity, .dtr = false, .rts = false};
  opens_.push_back({name, baud, parity});
  hang_ups_at_open_ = pipe_.hang_ups();
  last_error_ = 0;
  UpdateLine();
  return true;
}

void LoopbackSerialBackend::Close() {
  if (!line_.open) return;
  line_ = {};
  UpdateLine();
}

ReadResult LoopbackSerialBackend::ReadByte(uint8_t* byte) {
  if (!line_.open || Dead()) {
    last_error_ = kLineGone;
    return ReadResult::kError;
  }
  last_error_ = 0;
  return pipe_.ToolRead(byte) ? ReadResult::kByte : ReadResult::kEmpty;
}

void LoopbackSerialBackend::Write(std::span<const uint8_t> bytes) {
  if (!line_.open) return;
  if (Dead()) {
    last_error_ = kLineGone;
    return;
  }
  pipe_.ToolWrite(bytes);
}

void LoopbackSerialBackend::SetDtr(bool on) {
  if (!line_.open) return;
  line_.dtr = on;
  UpdateLine();
}

void LoopbackSerialBackend::SetRts(bool on) {
  if (!line_.open) return;
  line_.rts = on;
  UpdateLine();
}

bool LoopbackSerialBackend::GetCts() { return line_.open && pipe_.device().Cts(); }

bool LoopbackSerialBackend::WaitReadable(uint32_t timeout_ms) {
  if (!line_.open) return false;
  if (Dead() && !pipe_.hung_up()) {  // a dead handle never becomes readable; its wait runs out
    pipe_.clock().Advance(timeout_ms);
    return false;
  }
  return pipe_.WaitForTool(timeout_ms);
}

}  // namespace isp::sim
