// The page check of the simulated devices: CRC-32/MPEG-2 over the 128 bytes of a page, answered
// most significant byte first. Check tables inside synthetic images hold it.
#pragma once

#include <cstdint>
#include <span>

#include "firmware/memory_profiles.h"

namespace isp::sim {

uint32_t PageCheck(std::span<const uint8_t, kPageSize> page);

// Rewrites the last four bytes of `page` so that its PageCheck becomes `target`: CRC-32 without
// a final XOR is a bijection of the register over four appended bytes, so they can be solved for.
void ForcePageCheck(std::span<uint8_t, kPageSize> page, uint32_t target);

}  // namespace isp::sim
