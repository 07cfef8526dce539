// The block scan written the plain way, byte by byte: what the fast scan must always agree with.
// For tests and fuzz targets only.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>
#include <span>

#include "firmware/container.h"
#include "firmware/markers.h"

namespace isp::testing {

// The reader as it has always been written: one byte at a time through a 16-byte window, a new
// scan from the container start for every block number. The fast reader must agree with it.
inline std::optional<BlockLocation> ReferenceLocate(std::span<const uint8_t> file, int number) {
  const uint64_t size = file.size();
  uint64_t pos = kContainerStart;
  uint64_t skip = 0;
  BlockLocation found;
  for (int j = 1; j <= number; ++j) {
    pos += skip;
    uint32_t n = 0;
    std::deque<uint8_t> window;
    do {
      if (pos >= size) return std::nullopt;  // a read past the end ends the search
      window.push_back(file[pos++]);
      if (window.size() > 16) window.pop_front();
      for (int kind = 0; kind < 3 && window.size() == 16; ++kind) {
        if (std::equal(window.begin(), window.end(), BlockMarkers()[kind].begin())) {
          if (pos + 4 > size) return std::nullopt;
          std::memcpy(&n, &file[pos], 4);
          pos += 4;
          found.kind = BlockKind(kind);
          break;
        }
      }
    } while (n == 0 && pos + 8 < size);
    if (n == 0) return std::nullopt;
    found.block_size = n;
    found.image_offset = pos;
    skip = n;
  }
  return found;
}

}  // namespace isp::testing
