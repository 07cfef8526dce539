// The kinds of firmware block, as the marker that opens a block tells them. A block's kind says
// where its image keeps its header and identifier, and how its pages are laid out.
#pragma once

#include <cstdint>

namespace isp {

enum class BlockKind : uint8_t {
  kSizeClass = 0,     // its N names a size class, which places its header and gives its profile
  kHeaderAtEnd = 1,   // its header is its last 64 bytes, its identifier the four bytes before
  kDeviceLayout = 2,  // identifier in bytes 8..11, header at 64, a layout of the devices it serves
};

}  // namespace isp
