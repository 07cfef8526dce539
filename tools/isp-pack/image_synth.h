// Synthetic firmware images for tests and demonstrations: seeded pseudo-random content with an
// identification header, an identifier and, for table-checked memory profiles, a check table
// filled with the simulated devices' page check.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "firmware/block_kind.h"
#include "tools/isp-pack/header_writer.h"

namespace isp::pack {

struct ImageShape {
  BlockKind kind = BlockKind::kSizeClass;
  uint32_t block_size = 0;  // kind 0: N of a size class (image length + 4)
  uint32_t image_size = 0;  // kinds 1 and 2: the image length
  uint64_t seed = 1;
  std::optional<HeaderFields> header;  // none: the header place keeps random bytes
  std::string identifier;              // kinds 1 and 2: four bytes
};

// Fills `image`; false with `error` when the shape cannot be built (no size class, a size that
// cannot hold header and identifier, an image above the 16 MiB buffer, a bad header field).
bool SynthesizeImage(const ImageShape& shape, std::vector<uint8_t>* image, std::string* error);

}  // namespace isp::pack
