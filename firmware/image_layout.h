// Where a loaded image keeps its identification header and its identifier, by block kind and
// size class, and the decoding of that header.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "firmware/block_kind.h"
#include "firmware/size_classes.h"
#include "firmware/version_header.h"

namespace isp {

struct ImageIdentity {
  DecodedHeader header;
  uint8_t clock_flag = 1;  // from a legacy image; 1 otherwise
};

// Decodes the header of an image of `kind` and `size_class` (kSizeClass and resources; none for
// the other kinds). `buffer` is the whole image buffer: bytes past the image read as zero there.
//   kHeaderAtEnd: the last 64 bytes of the image; kDeviceLayout: offset 64; kSizeClass: the
//   class's offset; legacy classes: header A at the end, else header B with the signature of the
//   last 128 bytes.
ImageIdentity DecodeImageHeader(BlockKind kind, const std::optional<ImageSizeClass>& size_class,
                                uint32_t block_size, std::span<const uint8_t> buffer);

// The four identifier bytes of a kHeaderAtEnd image (the four bytes before its header) or a
// kDeviceLayout image (bytes 11, 10, 9, 8); empty for kSizeClass. Bytes before the image start
// read as zero.
std::string BlockIdentifier(BlockKind kind, uint32_t block_size, std::span<const uint8_t> buffer);

}  // namespace isp
