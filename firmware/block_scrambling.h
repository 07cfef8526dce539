// The running-key scrambling of firmware blocks. The keys restart from their start values for
// every block; after the image, K2 is the block's check value.
#pragma once

#include <cstdint>
#include <span>

namespace isp {

inline constexpr uint32_t kScrambleStartK1 = 0x6A09E667;
inline constexpr uint32_t kScrambleStartK2 = 0xBB67AE85;

// Descrambles `in` into `out` (same length; `out` may equal `in`) and returns the final K2.
uint32_t Descramble(std::span<const uint8_t> in, uint8_t* out);

// Scrambles `in` into `out` (same length; may be the same) and returns the check value that a
// reader of the block will compute.
uint32_t Scramble(std::span<const uint8_t> in, uint8_t* out);

}  // namespace isp
