#include "firmware/container.h"

#include <algorithm>
#include <cstring>
#include <functional>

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

// Finds the earliest marker lying wholly in [from, limit]: kinds 1 and 2 share their first 15
// bytes, so two searches (kind 0, and that common part) cover all three. The range is searched in
// slices so that a kind that never occurs does not cost a pass over the whole file per block.
std::optional<Match> FindMarker(std::span<const uint8_t> file, uint64_t from, uint64_t limit) {
  const auto& markers = BlockMarkers();
  static const std::boyer_moore_horspool_searcher kind0(markers[0].begin(), markers[0].end());
  static const std::boyer_moore_horspool_searcher kind12(markers[1].begin(),
                                                         markers[1].end() - 1);
  constexpr uint64_t kSlice = 1 << 16;
  const uint8_t* base = file.data();
  // Each slice holds every window starting in [a, a + kSlice) that ends at or before `limit`.
  for (uint64_t a = from; a + kMarkerSize <= limit + 1; a += kSlice) {
    const uint8_t* first = base + a;
    const uint8_t* last = base + std::min<uint64_t>(limit + 1, a + kSlice + kMarkerSize - 1);
    const uint8_t* hit = std::search(first, last, kind0);
    // The common part counts only when followed by 1 or 2; look on past any other.
    for (const uint8_t* p = first; p < hit;) {
      const uint8_t* stop = hit == last ? last : hit + kMarkerSize - 1;
      const uint8_t* q = std::search(p, stop, kind12);
      if (q + kMarkerSize > last || q >= hit) break;
      if (q[kMarkerSize - 1] == 1 || q[kMarkerSize - 1] == 2) {
        hit = q;
        break;
      }
      p = q + 1;
    }
    if (hit != last) return Match{uint64_t(hit - base) + kMarkerSize - 1, MatchKind(hit)};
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
  uint64_t from = start;      // windows wholly made of file bytes from here on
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
    if (n != 0) return BlockLocation{n, uint8_t(match->kind), from};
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
