// Fuzzes the block scan and the block load: the input is what follows the program's own bytes.
// The fast scan must agree with the byte-by-byte scan; every located block loads or fails
// cleanly; its header decodes without touching memory it does not own.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "firmware/container.h"
#include "firmware/image_layout.h"
#include "firmware/size_classes.h"
#include "firmware/testing/reference_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static isp::ImageBuffer* buffer = new isp::ImageBuffer();
  static std::vector<uint8_t>& file = *new std::vector<uint8_t>(isp::kContainerStart, 0);
  file.resize(isp::kContainerStart);  // the program's bytes stay zero between runs
  file.insert(file.end(), data, data + size);
  for (int r = 1; r <= 4; ++r) {
    std::optional<isp::BlockLocation> fast = isp::LocateBlock(file, r);
    std::optional<isp::BlockLocation> slow = isp::testing::ReferenceLocate(file, r);
    if (fast.has_value() != slow.has_value()) std::abort();
    if (!fast) break;
    if (fast->image_offset != slow->image_offset || fast->kind != slow->kind ||
        fast->block_size != slow->block_size) {
      std::abort();
    }
    std::optional<isp::ImageSizeClass> size_class;
    if (fast->kind == isp::BlockKind::kSizeClass) {
      size_class = isp::SizeClassFor(fast->block_size);
      if (!size_class) continue;
    }
    if (isp::LoadBlockImage(file, *fast, *buffer) != isp::LoadError::kNone) continue;
    isp::DecodeImageHeader(fast->kind, size_class, fast->block_size, buffer->all());
    isp::BlockIdentifier(fast->kind, fast->block_size, buffer->all());
  }
  return 0;
}
