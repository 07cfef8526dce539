// Synthetic images for tests and benchmarks, by memory profile: the shape `isp-pack image` makes.
// The memory without a profile is the legacy 32 KiB one. An image that cannot be made comes back
// empty, which every caller's next check shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "firmware/size_classes.h"
#include "tools/isp-pack/image_synth.h"

namespace isp::pack::testing {

inline std::vector<uint8_t> ImageOfProfile(int profile, uint64_t seed,
                                           std::optional<HeaderFields> header = std::nullopt) {
  constexpr uint32_t kLegacyBlock = 32'768 + 4;
  ImageShape shape;
  shape.block_size =
      profile == kNoProfile ? kLegacyBlock : SizeClassForProfile(profile).value().block_size;
  shape.seed = seed;
  shape.header = std::move(header);
  std::vector<uint8_t> image;
  std::string error;
  if (!SynthesizeImage(shape, &image, &error)) image.clear();
  return image;
}

// A firmware of `type` with a valid header of `version`.
inline std::vector<uint8_t> FirmwareImage(uint16_t type, int profile, const std::string& version,
                                          uint64_t seed) {
  return ImageOfProfile(profile, seed,
                        HeaderFields{.format = 5, .type = type, .version = version,
                                     .date = "2026-03-01", .name = "Test"});
}

}  // namespace isp::pack::testing
