// The firmware container inside the executable: scrambled, check-summed blocks after a fixed file
// offset, each opened by a 16-byte marker that tells its kind.
//
//   marker   16 bytes   kind 0, 1 or 2 (firmware/markers.h)
//   N         4 bytes   little-endian, image length + 4
//   image   N-4 bytes   scrambled
//   check     4 bytes   little-endian, must equal K2 after descrambling
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "firmware/block_kind.h"
#include "firmware/image_buffer.h"

namespace isp {

inline constexpr uint64_t kContainerStart = 487'424;  // 0x77000

struct BlockLocation {
  uint32_t block_size = 0;    // N, never 0
  BlockKind kind = BlockKind::kSizeClass;
  uint64_t image_offset = 0;  // file offset of the first scrambled byte
};

// Locates block `number` (1 = first) the way the reader always has: a new scan from
// kContainerStart, a sliding 16-byte window tested against kinds 0, 1, 2 in order, the payload of
// each earlier block skipped by its N. A marker followed by N = 0 does not count and the search
// goes on after its size field; bytes in the last 8 of the file are never read into the window.
// Nothing when the block does not exist.
std::optional<BlockLocation> LocateBlock(std::span<const uint8_t> file, int number);

// Why a block or resource did not load.
enum class LoadError {
  kNone,
  kShortRead,      // the image or its check value runs past the end of the data
  kTooLarge,       // a kind-1 or kind-2 image longer than the image buffer, or N below 4
  kCheckMismatch,  // the check value differs from K2
};

// Reads the image of a located block into `buffer` (image length N - 4) and checks it.
LoadError LoadBlockImage(std::span<const uint8_t> file, const BlockLocation& block,
                         ImageBuffer& buffer);

// Loads a named resource's bytes (N - 4 scrambled image bytes, then the check value) of the
// caller's size N into `buffer`.
LoadError LoadResourceImage(std::span<const uint8_t> resource, uint32_t block_size,
                            ImageBuffer& buffer);

}  // namespace isp
