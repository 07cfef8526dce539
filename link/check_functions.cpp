/*
 * Implements the link's check functions: a CRC-32 whose 256-entry table is built at compile time,
 * a bitwise CRC-16, the 8-bit and 16-bit rotating sums and the stuffed-frame check pair. Each step
 * function folds one byte into a running value, and the span forms fold a whole buffer into the
 * start value they are given.
 */
#include "link/check_functions.h"

#include <array>

namespace isp {
namespace {

constexpr uint32_t kCrc32Poly = 0x04C11DB7;

constexpr std::array<uint32_t, 256> MakeCrc32Table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    // The byte sits in the top eight bits, so the eight shifts take it most significant bit first.
    uint32_t r = i << 24;
    for (int bit = 0; bit < 8; ++bit) r = (r & 0x80000000u) ? (r << 1) ^ kCrc32Poly : r << 1;
    table[i] = r;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kCrc32Table = MakeCrc32Table();

}  // namespace

uint32_t Crc32Step(uint32_t crc, uint8_t byte) {
  // One lookup on the top byte XOR the new byte stands for eight single-bit steps of the
  // polynomial.
  return (crc << 8) ^ kCrc32Table[((crc >> 24) ^ byte) & 0xFF];
}

uint16_t Crc16(std::span<const uint8_t> bytes, uint16_t crc) {
  for (uint8_t b : bytes) crc = Crc16Step(crc, b);
  return crc;
}

uint32_t Crc32(std::span<const uint8_t> bytes, uint32_t crc) {
  for (uint8_t b : bytes) crc = Crc32Step(crc, b);
  return crc;
}

}  // namespace isp

namespace isp {

uint16_t Crc16Step(uint16_t crc, uint8_t byte) {
  crc ^= uint16_t(byte << 8);
  for (int bit = 0; bit < 8; ++bit)
    crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
  return crc;
}

uint8_t RotSum8Step(uint8_t sum, uint8_t byte) {
  const uint8_t c = uint8_t(sum + byte);
  return uint8_t((c << 1) | (c >> 7));
}

uint16_t RotSum16Step(uint16_t sum, uint8_t byte) {
  const uint16_t c = uint16_t(sum + byte);
  return uint16_t((c << 1) | (c >> 15));
}

void StuffedCheck::Step(uint8_t byte) {
  // x is rotated before the byte and 9 are added; y gets 0x5B, then the byte by XOR, and is
  // rotated after.
  x = uint8_t((x << 1) | (x >> 7));
  x = uint8_t(x + byte + 9);
  y = uint8_t(y + 0x5B);
  y ^= byte;
  y = uint8_t((y << 1) | (y >> 7));
}

}  // namespace isp
