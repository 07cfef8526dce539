// A serial backend for link tests: records every write, delivers scripted input at virtual times,
// and lets waits jump the virtual clock to the next delivery.
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "transport/serial_backend.h"

namespace isp::testing {

class FakeLine : public SerialBackend {
 public:
  explicit FakeLine(VirtualClock& clock) : clock_(clock) {}

  // Input that arrives `delay_ms` after now (after earlier scheduled input).
  void Deliver(const std::vector<uint8_t>& bytes, uint32_t delay_ms = 0) {
    uint32_t at = clock_.NowMs() + delay_ms;
    for (uint8_t b : bytes) incoming_.push_back({at, b});
  }
  // Called with every write; may Deliver an answer.
  std::function<void(const std::vector<uint8_t>&)> on_write;

  std::vector<std::vector<uint8_t>> writes;  // one entry per Write call
  std::vector<uint8_t> Written() const {
    std::vector<uint8_t> all;
    for (const auto& w : writes) all.insert(all.end(), w.begin(), w.end());
    return all;
  }
  std::vector<uint32_t> write_times;
  int read_attempts = 0;

  std::vector<std::string> ListPorts() override { return {"COM1"}; }
  bool Open(const std::string&, uint32_t, Parity) override { return open_ = true; }
  void Close() override { open_ = false; }
  bool IsOpen() const override { return open_; }
  ReadResult ReadByte(uint8_t* byte) override {
    ++read_attempts;
    if (!open_) return ReadResult::kError;
    if (incoming_.empty() || incoming_.front().first > clock_.NowMs()) return ReadResult::kEmpty;
    *byte = incoming_.front().second;
    incoming_.pop_front();
    return ReadResult::kByte;
  }
  void Write(std::span<const uint8_t> bytes) override {
    writes.emplace_back(bytes.begin(), bytes.end());
    write_times.push_back(clock_.NowMs());
    if (on_write) on_write(writes.back());
  }
  void SetDtr(bool) override {}
  void SetRts(bool) override {}
  bool GetCts() override { return false; }
  bool WaitReadable(uint32_t timeout_ms) override {
    const uint32_t now = clock_.NowMs();
    if (!incoming_.empty() && incoming_.front().first <= now) return true;
    uint32_t step = timeout_ms;
    if (!incoming_.empty()) step = std::min(step, incoming_.front().first - now);
    clock_.Advance(step);
    return !incoming_.empty() && incoming_.front().first <= clock_.NowMs();
  }
  uint32_t LastErrorCode() const override { return 0; }

 private:
  VirtualClock& clock_;
  std::deque<std::pair<uint32_t, uint8_t>> incoming_;
  bool open_ = false;
};

}  // namespace isp::testing
