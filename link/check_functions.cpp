#include "link/check_functions.h"

#include <array>

namespace isp {
namespace {

constexpr uint32_t kCrc32Poly = 0x04C11DB7;

constexpr std::array<uint32_t, 256> MakeCrc32Table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i << 24;
    for (int bit = 0; bit < 8; ++bit) r = (r & 0x80000000u) ? (r << 1) ^ kCrc32Poly : r << 1;
    table[i] = r;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kCrc32Table = MakeCrc32Table();

}  // namespace

uint32_t Crc32Step(uint32_t crc, uint8_t byte) {
  return (crc << 8) ^ kCrc32Table[((crc >> 24) ^ byte) & 0xFF];
}

uint32_t Crc32(std::span<const uint8_t> bytes, uint32_t crc) {
  for (uint8_t b : bytes) crc = Crc32Step(crc, b);
  return crc;
}

}  // namespace isp
