#include "tools/isp-pack/image_synth.h"

#include "sim/flash_model.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "firmware/image_buffer.h"
#include "firmware/memory_profiles.h"
#include "firmware/size_classes.h"
#include "sim/flash_model.h"
#include "sim/page_check.h"

namespace isp::pack {
namespace {

uint64_t SplitMix(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

void FillRandom(std::vector<uint8_t>& image, uint64_t seed) {
  uint64_t state = seed;
  for (size_t i = 0; i < image.size(); i += 8) {
    uint64_t v = SplitMix(state);
    std::memcpy(image.data() + i, &v, std::min<size_t>(8, image.size() - i));
  }
}

uint32_t ReadLe32Padded(const std::vector<uint8_t>& image, uint64_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    if (at + i < image.size()) v |= uint32_t(image[at + i]) << (8 * i);
  }
  return v;
}

// Writes the check table of a table-checked profile: entry q holds the check of the image page
// that the page check q asks for (in a memory of two modules, a page of the second module is
// later in the image than its entry). An entry that would fall on the header or past the image
// end keeps the bytes there; its page is made to check to them instead.
void FillCheckTable(std::vector<uint8_t>& image, const ProfilePages& pages,
                    uint64_t header_offset) {
  const int end = std::min(pages.last_verify, pages.table_end);
  for (int q = pages.first_page; q < end; ++q) {
    const uint64_t page_at = uint64_t(ImagePageOfCheck(pages.profile, q)) * kPageSize;
    if (page_at + kPageSize > image.size()) break;
    std::span<uint8_t, kPageSize> page(image.data() + page_at, kPageSize);
    const uint64_t entry = pages.table_base + 4ull * q;
    const bool collides =
        entry + 4 > image.size() || (entry + 4 > header_offset && entry < header_offset + 64);
    if (collides) {
      sim::ForcePageCheck(page, ReadLe32Padded(image, entry));
    } else {
      const uint32_t check = sim::PageCheck(page);
      for (int i = 0; i < 4; ++i) image[entry + i] = uint8_t(check >> (8 * i));
    }
  }
}

}  // namespace

bool SynthesizeImage(const ImageShape& shape, std::vector<uint8_t>* image, std::string* error) {
  std::optional<ImageSizeClass> size_class;
  uint64_t size = 0;
  uint64_t header_offset = 0;
  if (shape.kind == BlockKind::kSizeClass) {
    size_class = SizeClassFor(shape.block_size);
    if (!size_class) {
      *error = "no size class has N = " + std::to_string(shape.block_size);
      return false;
    }
    size = size_class->image_size();
    header_offset =
        size_class->place == HeaderPlace::kLegacy ? size - 64 : size_class->header_offset;
  } else if (shape.kind == BlockKind::kHeaderAtEnd || shape.kind == BlockKind::kDeviceLayout) {
    size = shape.image_size;
    const uint64_t least = shape.kind == BlockKind::kHeaderAtEnd ? 68 : 128;
    if (size < least) {
      *error = "a kind-" + std::to_string(int(shape.kind)) + " image needs at least " +
               std::to_string(least) + " bytes";
      return false;
    }
    if (size > ImageBuffer::kSize) {
      *error = "the image is longer than the 16 MiB image buffer";
      return false;
    }
    if (shape.identifier.size() != 4) {
      *error = "kinds 1 and 2 need a four-byte identifier";
      return false;
    }
    header_offset = shape.kind == BlockKind::kHeaderAtEnd ? size - 64 : 64;
  } else {
    *error = "the block kind must be 0, 1 or 2";
    return false;
  }

  std::vector<uint8_t> out(size);
  FillRandom(out, shape.seed);
  if (shape.header) {
    std::array<uint8_t, 64> header{};
    if (!WriteHeader(*shape.header, &header, error)) return false;
    std::copy(header.begin(), header.end(), out.begin() + header_offset);
    // The program keeps a copy of its header, which the simulated devices report as the version
    // of the firmware they run.
    if (size_class && size_class->memory_profile != kNoProfile &&
        size >= sim::kFirmwareIdentityOffset + 64) {
      std::copy(header.begin(), header.end(), out.begin() + sim::kFirmwareIdentityOffset);
    }
  }
  if (shape.kind == BlockKind::kHeaderAtEnd) {
    std::copy(shape.identifier.begin(), shape.identifier.end(), out.begin() + (size - 68));
  } else if (shape.kind == BlockKind::kDeviceLayout) {
    for (int i = 0; i < 4; ++i) out[11 - i] = uint8_t(shape.identifier[i]);
  }
  if (size_class) {
    std::optional<ProfilePages> pages = PagesOfProfile(size_class->memory_profile);
    if (pages && pages->check == PageCheckSource::kTable) {
      FillCheckTable(out, *pages, header_offset);
    }
  }
  *image = std::move(out);
  return true;
}

}  // namespace isp::pack
