#include "link/authenticator.h"

namespace isp {
namespace {

constexpr int kRounds = 39;
// Our own round constants and rotations; each round uses the next of each list in turn.
constexpr uint32_t kRoundAdd[4] = {0x5B1D7A93, 0xC2E40F69, 0x8A37D15E, 0x1F96B4C2};
constexpr uint32_t kRoundXor[3] = {0x6D2B9E47, 0xA45C3F18, 0x37E8C6D1};
constexpr int kRotations[5] = {7, 13, 5, 19, 11};

uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

uint32_t Authenticator(uint32_t device_value) {
  uint32_t x = device_value;
  for (int round = 0; round < kRounds; ++round) {
    x += kRoundAdd[round % 4] + uint32_t(round);
    x = RotateLeft(x, kRotations[round % 5]);
    x ^= x >> 16;  // folds the high half into the low one, so every bit reaches every other
    x ^= kRoundXor[round % 3];
  }
  return x;
}

}  // namespace isp
