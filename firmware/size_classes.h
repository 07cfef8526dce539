// Image size classes: the exact block size N of a kind-0 block (or a resource) selects where the
// identification header lies inside the image and the image's memory profile.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace isp {

// Memory profiles are 1..34; kNoProfile for the legacy 32 KiB class.
inline constexpr int kNoProfile = 0;
inline constexpr int kMaxProfile = 34;

enum class HeaderPlace : uint8_t {
  kAtOffset,  // the 64-byte header at `header_offset`
  kLegacy,    // legacy 32 or 64 KiB image: header A at the end, else signature and header B
};

struct ImageSizeClass {
  uint32_t block_size;  // N: image length + 4
  HeaderPlace place;
  uint32_t header_offset;  // for kAtOffset
  int memory_profile;      // 1..34 or kNoProfile

  uint32_t image_size() const { return block_size - 4; }
};

// The class that N selects, or nothing for an N that is in no class.
std::optional<ImageSizeClass> SizeClassFor(uint32_t block_size);

// Every class: one per memory profile row, in profile order.
std::span<const ImageSizeClass> SizeClasses();

// The class of a memory profile (each profile belongs to exactly one class).
std::optional<ImageSizeClass> SizeClassForProfile(int profile);

}  // namespace isp
