// The tool's half of each frame kind, taken from the link itself: the frames the tool writes and
// what its de-framers pass on from a reply. Tests of the simulated devices drive them with it, so
// every test of a device is also a round trip through the real tool code.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "link/link_state.h"
#include "sim/device_frames.h"

namespace isp::sim {

struct ToolRequestOptions {
  uint16_t address = 0;                   // word-sum, byte-sum, 'S'
  uint16_t code = 0;                      // 'S': 225 keeps the low-address header; "RK": picks T
  std::vector<uint8_t> s_override{};      // 'S': sent instead of the payload when not empty
  uint8_t relay = 0;                      // CRC-32: FF E1 (1) or FF E2 (2) in front
  StuffedScrambler* scrambler = nullptr;  // stuffed: the tool's scrambler (none: off)
};

// The bytes the tool writes for `payload` in `kind`, all pieces together.
std::vector<uint8_t> FrameToolRequest(FrameKind kind, std::span<const uint8_t> payload,
                                      const ToolRequestOptions& options = {});

// The tool's receive side of one kind, byte by byte: what reaches its payload ring.
class ToolReplyReader {
 public:
  explicit ToolReplyReader(FrameKind kind) : kind_(kind) {}

  void Push(uint8_t byte);
  void Push(std::span<const uint8_t> bytes) {
    for (uint8_t b : bytes) Push(b);
  }

  const std::vector<uint8_t>& ring() const { return ring_; }
  uint8_t last_reply_code() const { return link_.LastReplyCode; }
  int rx_count() const { return link_.RxCount; }
  void set_relay_mode(uint8_t mode) { link_.RelayMode = mode; }
  void set_relay_ff(bool on) { link_.RelayFF = on; }
  // The expander relay option: a CRC-32 remainder is the payload whole, reply code and all.
  void set_expander_relay_whole(bool on) { options_.ExpanderRelayPayloadWhole = on; }

 private:
  FrameKind kind_;
  LinkState link_;
  LinkOptions options_;
  std::vector<uint8_t> ring_;
};

}  // namespace isp::sim
