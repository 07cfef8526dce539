#include "sim/loopback_backend.h"

namespace isp::sim {

LoopbackSerialBackend::LoopbackSerialBackend(BytePipe& pipe, std::string port_name)
    : pipe_(pipe), port_name_(std::move(port_name)), listed_{port_name_} {}

LoopbackSerialBackend::~LoopbackSerialBackend() { Close(); }

void LoopbackSerialBackend::UpdateLine() { pipe_.SetLine(line_); }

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
  if (!line_.open || pipe_.hung_up()) {
    last_error_ = kLineGone;
    return ReadResult::kError;
  }
  last_error_ = 0;
  return pipe_.ToolRead(byte) ? ReadResult::kByte : ReadResult::kEmpty;
}

void LoopbackSerialBackend::Write(std::span<const uint8_t> bytes) {
  if (!line_.open) return;
  if (pipe_.hung_up()) {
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
  return pipe_.WaitForTool(timeout_ms);
}

}  // namespace isp::sim
