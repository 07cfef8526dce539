// The check functions and the scrambler as the simulated devices compute them. The device side
// keeps its own copies on purpose: a device and the tool that read the link differently must
// disagree in a test, not share one mistake.
#pragma once

#include <cstdint>
#include <span>

namespace isp::sim {

// Rotate-left-by-one sums. The word-sum kinds start the 16-bit sum at 0x1357, the "RK" kind at 0;
// the hex-text kind starts the 8-bit sum at 7.
inline constexpr uint16_t kWordSumStart = 0x1357;
inline constexpr uint16_t kRkSumStart = 0;
inline constexpr uint8_t kHexTextSumStart = 7;
uint16_t RotSum16(std::span<const uint8_t> bytes, uint16_t start);
uint8_t RotSum8(std::span<const uint8_t> bytes, uint8_t start);

// CRC-16/CCITT, most significant bit first, polynomial 0x1021; the 'S' kind starts it at 0x1D0F.
inline constexpr uint16_t kSCrcStart = 0x1D0F;
uint16_t Crc16(std::span<const uint8_t> bytes, uint16_t start = kSCrcStart);

// The plain 8-bit sum of the byte-sum kind.
uint8_t Sum8(std::span<const uint8_t> bytes);

// The two running check bytes of the stuffed kind, run over the unscrambled length byte and
// payload.
struct StuffedCheck {
  uint8_t x = 0x31;
  uint8_t y = 0xF7;
  void Step(uint8_t plain);
};

// The link scrambler of the stuffed kind. While off it passes bytes through and keeps its state.
// Every scrambled byte advances the state with the plain byte, so both ends must see the same
// plain bytes in the same order to stay in step.
class StuffedScrambler {
 public:
  static constexpr uint32_t kStateIncrement = 0x513E2428;

  StuffedScrambler() = default;
  StuffedScrambler(bool on, uint32_t state) : on_(on), state_(state) {}

  bool on() const { return on_; }
  uint32_t state() const { return state_; }
  void Set(bool on, uint32_t state) {
    on_ = on;
    state_ = state;
  }
  void SetOn(bool on) { on_ = on; }

  // What the tool sends for `plain`; advances the state.
  uint8_t Scramble(uint8_t plain);
  // The device's inverse: the plain byte behind `wire`; advances the state with that plain byte.
  uint8_t Unscramble(uint8_t wire);

 private:
  void Advance(uint8_t plain);

  bool on_ = false;
  uint32_t state_ = 0;
};

}  // namespace isp::sim
