/*
 * Checks that Crc32 gives the catalogue check value for "123456789", and that ForcePageCheck
 * reaches each target on random pages while leaving all but the last four bytes unchanged.
 */
#include "sim/page_check.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string_view>

#include "link/check_functions.h"

namespace isp::sim {
namespace {

TEST(Crc32Mpeg2, MatchesTheCatalogueCheckValue) {
  constexpr std::string_view kCheck = "123456789";
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(kCheck.data()), kCheck.size());
  EXPECT_EQ(Crc32(bytes), 0x0376E6E7u);
}

TEST(PageCheck, CanBeForcedToAnyValue) {
  // The fixed seed makes the random targets and pages the same on every run. The listed targets
  // cover zero, all ones, and the single high and low bits.
  std::mt19937 rng(3);
  const uint32_t targets[] = {0,          0xFFFFFFFF,      0x80000000,     0x00000001,
                              0xDEADBEEF, uint32_t(rng()), uint32_t(rng())};
  for (uint32_t target : targets) {
    std::array<uint8_t, kPageSize> page;
    for (auto& b : page) b = uint8_t(rng());
    const std::array<uint8_t, kPageSize> before = page;
    ForcePageCheck(page, target);
    EXPECT_EQ(PageCheck(page), target) << std::hex << target;
    EXPECT_TRUE(std::equal(page.begin(), page.end() - 4, before.begin()))
        << "only the last four bytes may change";
  }
}

}  // namespace
}  // namespace isp::sim
