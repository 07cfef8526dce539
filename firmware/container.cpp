#include "firmware/container.h"

#include <algorithm>
#include <cstring>

#include "firmware/block_scrambling.h"
#include "firmware/markers.h"

namespace isp {
namespace {

uint32_t ReadLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Which kind's marker the 16 window bytes are; -1 for none. Bytes 9..16 are compared first.
int MatchKind(const uint8_t* window) {
  const auto& markers = BlockMarkers();
  for (int kind = 0; kind < kBlockKinds; ++kind) {
    if (std::memcmp(window + 8, markers[kind].data() + 8, 8) == 0 &&
        std::memcmp(window, markers[kind].data(), 8) == 0) {
      return kind;
    }
  }
  return -1;
}

struct Match {
  uint64_t end;  // file offset of the marker's last byte
  int kind;
};

// Finds the earliest marker lying wholly in [from, limit]. Every marker holds the byte that
// opens the second half of kind 0 (byte 9 of kind 0, byte 8 of kinds 1 and 2), a byte that is rare
// in program code, so the search runs memchr over that anchor and compares whole windows only at
// its hits. At one anchor the kind-0 window ends one byte before the kind-1/2 window, and a later
// anchor's windows end later still, so the first window that matches is the earliest.
std::optional<Match> FindMarker(std::span<const uint8_t> file, uint64_t from, uint64_t limit) {
  const auto& markers = BlockMarkers();
  const uint8_t anchor = markers[0][8];
  constexpr int kAnchorIn0 = 8, kAnchorIn12 = 7;
  if (limit < from + kMarkerSize - 1) return std::nullopt;
  const uint8_t* base = file.data();
  const uint8_t* p = base + from + kAnchorIn12;
  const uint8_t* const last = base + limit - (kMarkerSize - 1 - kAnchorIn0);  // inclusive
  while (p <= last) {
    const uint8_t* hit = static_cast<const uint8_t*>(std::memchr(p, anchor, size_t(last - p) + 1));
    if (hit == nullptr) return std::nullopt;
    const uint64_t at = uint64_t(hit - base);
    if (at >= from + kAnchorIn0 && at - kAnchorIn0 + kMarkerSize - 1 <= limit &&
        MatchKind(hit - kAnchorIn0) == 0) {
      return Match{at - kAnchorIn0 + kMarkerSize - 1, 0};
    }
    const int kind =
        at - kAnchorIn12 + kMarkerSize - 1 <= limit ? MatchKind(hit - kAnchorIn12) : -1;
    if (kind > 0) return Match{at - kAnchorIn12 + kMarkerSize - 1, kind};
    p = hit + 1;
  }
  return std::nullopt;
}

// Scans for the next marker with a non-zero size from `start`, with an empty window. On success
// returns the marker's kind and N and sets `*pos` right after the size field.
std::optional<BlockLocation> ScanFrom(std::span<const uint8_t> file, uint64_t start) {
  const uint64_t size = file.size();
  // The first read of a scan needs a byte; it cannot match (the window holds one byte).
  // Every later read at offset r happens only while r + 8 < size.
  if (start >= size || size < 9) return std::nullopt;
  const uint64_t last_read = size - 9;
  uint64_t from = start;        // windows wholly made of file bytes from here on
  std::optional<Marker> carry;  // the window left by a marker whose N was 0

  for (;;) {
    std::optional<Match> match;
    if (carry) {
      // The next 15 windows still hold bytes of that marker, followed by the new bytes.
      Marker window = *carry;
      for (int k = 0; k < kMarkerSize - 1 && !match; ++k) {
        const uint64_t r = from + k;
        if (r > last_read) return std::nullopt;
        std::memmove(window.data(), window.data() + 1, kMarkerSize - 1);
        window[kMarkerSize - 1] = file[r];
        const int kind = MatchKind(window.data());
        if (kind >= 0) {
          match = Match{r, kind};
          carry = window;
        }
      }
    }
    if (!match) {
      match = FindMarker(file, from, last_read);
      if (!match) return std::nullopt;
      carry.emplace();
      std::memcpy(carry->data(), file.data() + match->end + 1 - kMarkerSize, kMarkerSize);
    }
    const uint32_t n = ReadLe32(file.data() + match->end + 1);  // end <= size - 9: in the file
    from = match->end + 5;
    if (n != 0) return BlockLocation{n, BlockKind(match->kind), from};
    if (from > last_read) return std::nullopt;
  }
}

LoadError DescrambleChecked(std::span<const uint8_t> data, uint32_t block_size,
                            ImageBuffer& buffer) {
  const uint64_t image_size = uint64_t(block_size) - 4;
  if (data.size() < image_size + 4) {
    // Keep what a byte-by-byte reader would have left: the bytes that were there, descrambled.
    std::span<uint8_t> out = buffer.BeginLoad(std::min<uint64_t>(data.size(), image_size));
    Descramble(data.first(out.size()), out.data());
    return LoadError::kShortRead;
  }
  std::span<uint8_t> out = buffer.BeginLoad(image_size);
  const uint32_t k2 = Descramble(data.first(image_size), out.data());
  return ReadLe32(data.data() + image_size) == k2 ? LoadError::kNone : LoadError::kCheckMismatch;
}

}  // namespace

std::optional<BlockLocation> LocateBlock(std::span<const uint8_t> file, int number) {
  uint64_t pos = kContainerStart;
  uint64_t skip = 0;
  std::optional<BlockLocation> block;
  for (int j = 1; j <= number; ++j) {
    pos += skip;
    block = ScanFrom(file, pos);
    if (!block) return std::nullopt;
    pos = block->image_offset;
    skip = block->block_size;
  }
  return block;
}

LoadError LoadBlockImage(std::span<const uint8_t> file, const BlockLocation& block,
                         ImageBuffer& buffer) {
  if (block.block_size < 4 || block.block_size - 4 > ImageBuffer::kSize) {
    return LoadError::kTooLarge;
  }
  if (block.image_offset > file.size()) return LoadError::kShortRead;
  return DescrambleChecked(file.subspan(block.image_offset), block.block_size, buffer);
}

LoadError LoadResourceImage(std::span<const uint8_t> resource, uint32_t block_size,
                            ImageBuffer& buffer) {
  if (block_size < 4 || block_size - 4 > ImageBuffer::kSize) return LoadError::kTooLarge;
  return DescrambleChecked(resource, block_size, buffer);
}

}  // namespace isp
