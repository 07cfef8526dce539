/*
 * Computes the simulated devices' check values byte by byte, along with the stuffed kind's
 * scrambler, whose state advances with each plain byte.
 */
#include "sim/device_checks.h"

#include <bit>

namespace isp::sim {

uint16_t RotSum16(std::span<const uint8_t> bytes, uint16_t start) {
  uint16_t sum = start;
  // Adds first, truncates, then rotates. Example: from a start of 0, the bytes 01 02 give 2 after
  // the first byte and 8 after the second.
  for (uint8_t b : bytes) sum = std::rotl(uint16_t(sum + b), 1);
  return sum;
}

uint8_t RotSum8(std::span<const uint8_t> bytes, uint8_t start) {
  uint8_t sum = start;
  for (uint8_t b : bytes) sum = std::rotl(uint8_t(sum + b), 1);
  return sum;
}

uint16_t Crc16(std::span<const uint8_t> bytes, uint16_t start) {
  uint16_t crc = start;
  for (uint8_t b : bytes) {
    crc ^= uint16_t(b << 8);
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? uint16_t(crc << 1) ^ 0x1021 : crc << 1;
  }
  return crc;
}

uint8_t Sum8(std::span<const uint8_t> bytes) {
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum += b;
  return sum;
}

void StuffedCheck::Step(uint8_t plain) {
  x = uint8_t(std::rotl(x, 1) + plain + 9);
  y = std::rotl(uint8_t((y + 0x5B) ^ plain), 1);
}

void StuffedScrambler::Advance(uint8_t plain) {
  state_ = std::rotl(uint32_t(~state_ + kStateIncrement), 3) + plain;
}

uint8_t StuffedScrambler::Scramble(uint8_t plain) {
  if (!on_) return plain;
  const uint8_t k0 = state_, k1 = state_ >> 8, k2 = state_ >> 16, k3 = state_ >> 24;
  // Each key byte of the state is applied in turn, alternating XOR and addition modulo 256;
  // Unscramble undoes the steps in reverse order.
  const uint8_t wire = uint8_t((uint8_t((plain ^ k0) + k1) ^ k2) + k3);
  Advance(plain);
  return wire;
}

uint8_t StuffedScrambler::Unscramble(uint8_t wire) {
  if (!on_) return wire;
  const uint8_t k0 = state_, k1 = state_ >> 8, k2 = state_ >> 16, k3 = state_ >> 24;
  const uint8_t plain = uint8_t((uint8_t((wire - k3) ^ k2) - k1) ^ k0);
  Advance(plain);
  return plain;
}

}  // namespace isp::sim
