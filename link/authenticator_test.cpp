#include "link/authenticator.h"

#include <gtest/gtest.h>

#include <bit>
#include <set>

namespace isp {
namespace {

// Neighbouring device values must give unrelated authenticators: every input bit flips about
// half of the output bits, so no keypad's authenticator tells another's.
TEST(Authenticator, EveryInputBitChangesAboutHalfTheOutput) {
  const uint32_t values[] = {0, 1, 0x80000000, 0x12345678, 0xFFFFFFFF, 0x0BADF00D};
  std::set<uint32_t> seen;
  for (uint32_t v : values) {
    seen.insert(Authenticator(v));
    for (int bit = 0; bit < 32; ++bit) {
      const int flipped = std::popcount(Authenticator(v) ^ Authenticator(v ^ (1u << bit)));
      EXPECT_GE(flipped, 6) << std::hex << v << " bit " << std::dec << bit;
      EXPECT_LE(flipped, 26) << std::hex << v << " bit " << std::dec << bit;
    }
  }
  EXPECT_EQ(seen.size(), std::size(values));
}

}  // namespace
}  // namespace isp
