#include "procedure/memory_layout.h"

#include <algorithm>

#include "firmware/memory_profile_table.h"

namespace isp {
namespace {

// A block-kind-2 image: the layout byte, and the fields of a device's header page.
constexpr size_t kLayoutByte = 63;
constexpr size_t kDataStartField = 0;
constexpr size_t kPageCountField = 4;
constexpr size_t kSectorCountField = 12;
constexpr size_t kBlankCheckByte = 13;
// A block-kind-1 image ends with its identifier and header: 72 bytes of the block are no pages.
constexpr int64_t kKindOneTail = 72;
constexpr int64_t kBlockTrailer = 4;  // the block is 4 bytes longer than the image
// Kinds 1 and 2 name a page by three address bytes.
constexpr int64_t kMaxPlainPages = (int64_t{1} << 24) / kPageSize;
// A command is a short string; the erase command byte and the count leave this for sectors.
constexpr size_t kMaxCommand = 255;
constexpr size_t kMaxSectors = kMaxCommand - 2;
// More header pages than this are no device list (a relay names at most this many modules).
constexpr uint32_t kMaxDevices = 255;

uint32_t ImageLe32(const MemoryJob& job, size_t offset) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(ImageByte(job, offset + i)) << (8 * i);
  return v;
}

size_t HeaderPage(const MemoryJob& job) { return size_t(job.device_index) * kPageSize; }

// The pages of `plan` must lie inside the image (the last one may run past its end) and be
// nameable by their addresses.
bool InsideImage(const MemoryJob& job, const PagePlan& plan) {
  const int64_t pages = int64_t(plan.end) - plan.first;
  if (pages <= 0) return true;
  if (plan.end > kMaxPlainPages) return false;
  const int64_t headers = std::min<int64_t>(plan.header_pages, pages);
  if (headers > 0 &&
      int64_t(plan.header_source) + (headers - 1) * kPageSize >= int64_t(job.image_size)) {
    return false;
  }
  const int64_t data_pages = pages - headers;
  return data_pages <= 0 ||
         int64_t(plan.data_start) + (data_pages - 1) * kPageSize < int64_t(job.image_size);
}

PagePlan PlanKindZero(const MemoryJob& job) {
  PagePlan plan;
  const MemoryProfileRow* row = MemoryProfileRowOf(job.memory_profile);
  if (row == nullptr) return plan;
  plan.first = job.device().memory.checks_from_page_24 ? 24 : row->first_page;
  plan.end = row->pages;
  plan.data_start = size_t(plan.first) * kPageSize;  // every page at its own place in the image
  plan.addressing = WriteAddressingOfProfile(job.memory_profile).value_or(PageAddressing{});
  plan.every_page = row->every_page;
  plan.usable = true;
  return plan;
}

PagePlan PlanKindTwo(const MemoryJob& job) {
  PagePlan plan;
  const size_t header = HeaderPage(job);
  switch (ImageByte(job, kLayoutByte)) {
    case uint8_t(DeviceLayout::kPerDevice):
    case uint8_t(DeviceLayout::kWithHeaders): {
      plan.data_start = ImageLe32(job, header + kDataStartField);
      int64_t pages = ImageLe32(job, header + kPageCountField);
      if (ImageByte(job, kLayoutByte) == uint8_t(DeviceLayout::kWithHeaders)) {
        plan.header_pages =
            job.device().memory.three_header_pages && job.device_index == 0 ? 3 : 1;
        plan.header_source = header;
        pages += plan.header_pages;  // the header pages count among the device's pages
      }
      if (pages > kMaxPlainPages) return plan;
      plan.end = int(pages);
      break;
    }
    case uint8_t(DeviceLayout::kWhole): {
      // The first word is where the data of the first device starts, after the header pages;
      // the last header page names the end of the image's data.
      const int64_t first_data = ImageLe32(job, 0);
      if (first_data < 2 * kPageSize) return plan;
      const int64_t last = (first_data - kPageSize) / kPageSize - 1;
      const int64_t end =
          int64_t(ImageLe32(job, size_t(last) * kPageSize + kDataStartField)) +
          int64_t(kPageSize) * ImageLe32(job, size_t(last) * kPageSize + kPageCountField);
      if (end / kPageSize > kMaxPlainPages) return plan;
      plan.end = int(end / kPageSize);
      break;
    }
    default:
      return plan;  // a layout this program does not know
  }
  plan.usable = true;
  return plan;
}

}  // namespace

uint8_t ImageByte(const MemoryJob& job, size_t offset) {
  if (offset >= job.image_size || offset >= job.image.size()) return 0;
  return job.image[offset];
}

PagePlan PlanPages(const MemoryJob& job) {
  PagePlan plan;
  switch (job.block_kind) {
    case BlockKind::kSizeClass:
      plan = PlanKindZero(job);
      break;
    case BlockKind::kHeaderAtEnd: {
      const int64_t block = int64_t(job.image_size) + kBlockTrailer;
      plan.end = int(std::max<int64_t>(0, (block - kKindOneTail) / kPageSize));
      plan.usable = true;
      break;
    }
    case BlockKind::kDeviceLayout:
      plan = PlanKindTwo(job);
      break;
    default:
      return plan;
  }
  if (job.block_kind != BlockKind::kSizeClass) {
    plan.addressing = PageAddressing{};  // three bytes, most significant first, no offset
    plan.every_page = true;
  }
  if (job.device().memory.every_page_written) plan.every_page = true;
  // A device that is not erased clears only the pages it is sent: a blank page left out would
  // keep the old firmware's bytes, and nothing verifies these devices.
  if (job.device().memory.erase_skipped) plan.every_page = true;
  if (plan.usable) plan.usable = InsideImage(job, plan);
  return plan;
}

size_t PageSource(const PagePlan& plan, int page) {
  const int64_t index = int64_t(page) - plan.first;
  if (index < plan.header_pages) return plan.header_source + size_t(index) * kPageSize;
  return plan.data_start + size_t(index - plan.header_pages) * kPageSize;
}

void CopyPage(const MemoryJob& job, const PagePlan& plan, int page, uint8_t (&out)[kPageSize]) {
  const size_t at = PageSource(plan, page);
  for (int i = 0; i < kPageSize; ++i) out[i] = ImageByte(job, at + i);
}

std::optional<SectorList> SectorListOf(const MemoryJob& job) {
  if (job.block_kind != BlockKind::kDeviceLayout ||
      ImageByte(job, kLayoutByte) != uint8_t(DeviceLayout::kPerDevice)) {
    return std::nullopt;
  }
  const size_t at = HeaderPage(job) + kSectorCountField;
  const uint8_t count = ImageByte(job, at);
  SectorList list;
  if (count > kMaxSectors) {
    list.fits = false;
    return list;
  }
  for (size_t i = 0; i <= count; ++i) list.bytes.push_back(ImageByte(job, at + i));
  return list;
}

int DevicesDescribed(const MemoryJob& job) {
  const uint8_t layout = ImageByte(job, kLayoutByte);
  if (job.block_kind != BlockKind::kDeviceLayout ||
      (layout != uint8_t(DeviceLayout::kPerDevice) &&
       layout != uint8_t(DeviceLayout::kWithHeaders))) {
    return 1;
  }
  const uint32_t first_data = ImageLe32(job, kDataStartField);
  return int(std::clamp<uint32_t>(first_data / kPageSize, 1, kMaxDevices));
}

std::optional<uint8_t> BlankCheckDeviceByte(const MemoryJob& job) {
  if (job.block_kind != BlockKind::kDeviceLayout || job.device_index != 0 ||
      !job.panel_family_b_loaded) {
    return std::nullopt;
  }
  return ImageByte(job, kBlankCheckByte);
}

}  // namespace isp
