// The frame kinds of the device link: the names of the formats a frame takes on the line. Which
// kind a device-type code uses is link/frame_kinds.h's business; the device side names its frames
// by the same names.
#pragma once

#include <cstdint>

namespace isp {

enum class FrameKind : uint8_t {
  kWordSum,
  kByteSum,
  kSCrc16,
  kCrc32,
  kPaddedWordSum,
  kHexText,
  kRk,
  kStuffed,  // scrambled and stuffed: the commands of every code of no other kind
  kRaw,      // no framing at all
};

}  // namespace isp
