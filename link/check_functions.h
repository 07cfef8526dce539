// Check functions of the device link.
#pragma once

#include <cstdint>
#include <span>

namespace isp {

// CRC-32/MPEG-2: polynomial 0x04C11DB7, most significant bit first, no reflection, no final
// XOR. Start from 0xFFFFFFFF; the check of "123456789" is 0x0376E6E7.
inline constexpr uint32_t kCrc32Start = 0xFFFFFFFF;
uint32_t Crc32Step(uint32_t crc, uint8_t byte);
uint32_t Crc32(std::span<const uint8_t> bytes, uint32_t crc = kCrc32Start);

}  // namespace isp

namespace isp {

// CRC-16/CCITT, most significant bit first, polynomial 0x1021. The frames start it at 0x1D0F;
// the check of "123456789" from there is 0xE5CC.
inline constexpr uint16_t kCrc16Start = 0x1D0F;
uint16_t Crc16Step(uint16_t crc, uint8_t byte);
uint16_t Crc16(std::span<const uint8_t> bytes, uint16_t crc = kCrc16Start);

// The 8-bit and 16-bit rotating sums: c = rotate-left-1(c + b).
uint8_t RotSum8Step(uint8_t sum, uint8_t byte);
inline constexpr uint16_t kRotSum16Start = 0x1357;
uint16_t RotSum16Step(uint16_t sum, uint8_t byte);

// The check pair of stuffed frames.
inline constexpr uint8_t kCheckXStart = 0x31;
inline constexpr uint8_t kCheckYStart = 0xF7;
// The same pair from a start of its own: the two-byte check of a page, and of the paired option
// bytes.
inline constexpr uint8_t kPairCheckXStart = 0x9B;
inline constexpr uint8_t kPairCheckYStart = 0x45;
struct StuffedCheck {
  uint8_t x = kCheckXStart;
  uint8_t y = kCheckYStart;
  void Step(uint8_t byte);
};

}  // namespace isp
