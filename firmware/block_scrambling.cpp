#include "firmware/block_scrambling.h"

#include <bit>

namespace isp {
namespace {

// One step of the key chain for image byte j: p is the plain byte, c the stored one.
inline void Advance(uint32_t& k1, uint32_t& k2, uint32_t j, uint8_t p, uint8_t c) {
  k2 = std::rotl(k2 + p, 1);
  k1 = std::rotl(k1 + k2, 1);
  k1 = std::rotl(k1 + j, 1);
  k1 = std::rotl(k1 + c, 1);
}

}  // namespace

uint32_t Descramble(std::span<const uint8_t> in, uint8_t* out) {
  uint32_t k1 = kScrambleStartK1, k2 = kScrambleStartK2;
  const uint8_t* src = in.data();
  const size_t n = in.size();
  for (size_t j = 0; j < n; ++j) {
    const uint8_t c = src[j];
    const uint8_t p = c ^ uint8_t(k1);
    out[j] = p;
    Advance(k1, k2, uint32_t(j), p, c);
  }
  return k2;
}

uint32_t Scramble(std::span<const uint8_t> in, uint8_t* out) {
  uint32_t k1 = kScrambleStartK1, k2 = kScrambleStartK2;
  const uint8_t* src = in.data();
  const size_t n = in.size();
  for (size_t j = 0; j < n; ++j) {
    const uint8_t p = src[j];
    const uint8_t c = p ^ uint8_t(k1);
    out[j] = c;
    Advance(k1, k2, uint32_t(j), p, c);
  }
  return k2;
}

}  // namespace isp
