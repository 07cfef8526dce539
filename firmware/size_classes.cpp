#include "firmware/size_classes.h"

#include <array>

namespace isp {
namespace {

constexpr HeaderPlace kAt = HeaderPlace::kAtOffset;

// N, header place, header offset in the image, memory profile.
constexpr std::array<ImageSizeClass, 35> kClasses{{
    {524'292, kAt, 68, 31},
    {28'676, kAt, 0, 33},
    {57'348, kAt, 0, 32},
    {25'544, kAt, 25'476, 1},
    {29'636, kAt, 29'568, 2},
    {54'980, kAt, 54'912, 3},
    {59'204, kAt, 59'136, 4},
    {63'428, kAt, 63'360, 5},
    {118'340, kAt, 118'272, 6},
    {120'452, kAt, 120'384, 7},
    {122'884, kAt, 240, 8},
    {253'508, kAt, 253'440, 9},
    {1'108'648, kAt, 1'108'580, 10},
    {261'956, kAt, 261'888, 11},
    {262'088, kAt, 262'020, 12},
    {1'326'660, kAt, 1'326'592, 13},
    {523'844, kAt, 523'776, 14},
    {532'292, kAt, 532'224, 15},
    {1'051'844, kAt, 1'051'776, 16},
    {1'051'716, kAt, 1'051'648, 17},
    {1'064'516, kAt, 1'064'448, 18},
    {1'068'740, kAt, 1'068'672, 19},
    {2'145'860, kAt, 2'145'792, 20},
    {1'266'868, kAt, 1'266'800, 21},
    {6'475, kAt, 6'400, 22},
    {8'523, kAt, 8'448, 23},
    {34'923, kAt, 34'848, 24},
    {105'675, kAt, 105'600, 25},
    {132'075, kAt, 132'000, 26},
    {137'355, kAt, 137'280, 27},
    {33'867, kAt, 33'792, 28},
    {67'659, kAt, 67'584, 29},
    {135'243, kAt, 135'168, 30},
    {32'772, HeaderPlace::kLegacy, 0, kNoProfile},
    {65'540, HeaderPlace::kLegacy, 0, 34},
}};

}  // namespace

std::optional<ImageSizeClass> SizeClassFor(uint32_t block_size) {
  for (const ImageSizeClass& c : kClasses) {
    if (c.block_size == block_size) return c;
  }
  return std::nullopt;
}

std::span<const ImageSizeClass> SizeClasses() { return kClasses; }

std::optional<ImageSizeClass> SizeClassForProfile(int profile) {
  for (const ImageSizeClass& c : kClasses) {
    if (profile != kNoProfile && c.memory_profile == profile) return c;
  }
  return std::nullopt;
}

}  // namespace isp
