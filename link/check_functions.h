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
