#include "sim/page_check.h"

#include "link/check_functions.h"

namespace isp::sim {
namespace {

constexpr uint32_t kPoly = 0x04C11DB7;

// Undoes one bit step of the register: the polynomial has its bit 0 set, so the bit shifted out
// on the way in shows in bit 0 of the result.
uint32_t StepBack(uint32_t r) { return (r & 1u) ? ((r ^ kPoly) >> 1) | 0x80000000u : r >> 1; }

}  // namespace

uint32_t PageCheck(std::span<const uint8_t, kPageSize> page) { return Crc32(page); }

void ForcePageCheck(std::span<uint8_t, kPageSize> page, uint32_t target) {
  // Four bytes B appended to register R give the register f(R ^ B), f being 32 plain bit steps.
  const uint32_t r = Crc32(page.first(kPageSize - 4));
  uint32_t x = target;
  for (int i = 0; i < 32; ++i) x = StepBack(x);
  const uint32_t b = r ^ x;
  for (int i = 0; i < 4; ++i) page[kPageSize - 4 + i] = uint8_t(b >> (24 - 8 * i));
}

}  // namespace isp::sim
