// What an attempt reads of the image beyond its bytes: which pages it writes, where each page's
// bytes lie in the image and how the device names the page, and the erase sector list and
// blank-check byte of a block-kind-2 device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "firmware/memory_profiles.h"
#include "procedure/memory_programming.h"

namespace isp {

// A block-kind-2 image describes its devices in one of these layouts (the image's byte 63).
enum class DeviceLayout : uint8_t {
  kPerDevice = 0,    // each header page gives its device's data start and page count
  kWhole = 1,        // the whole image is written from its start
  kWithHeaders = 2,  // as kPerDevice, with the device's header pages written before its data
};

// The pages [first, end) of one attempt.
struct PagePlan {
  bool usable = false;  // false: the image does not describe pages that lie inside it
  int first = 0;        // S
  int end = 0;          // W; no page is written when it is not above `first`
  // Pages [first, first + header_pages) take their bytes from the header source, one page after
  // the other; the pages after them take theirs from the data start on (image offsets).
  int header_pages = 0;
  size_t header_source = 0;
  size_t data_start = 0;
  PageAddressing addressing;  // how the device names a page
  bool every_page = false;    // blank pages (all FF) are written too
};

PagePlan PlanPages(const MemoryJob& job);

// The image offset of page `page`'s 128 bytes.
size_t PageSource(const PagePlan& plan, int page);

// The 128 bytes of page `page`, zero past the image.
void CopyPage(const MemoryJob& job, const PagePlan& plan, int page, uint8_t (&out)[kPageSize]);

// A block-kind-2 device in the per-device layout erases only the sectors its header page lists:
// the count c and the c sector bytes that the erase command carries. Nothing for other images;
// `fits` is false when the list is too long for one command.
struct SectorList {
  std::vector<uint8_t> bytes;
  bool fits = true;
};
std::optional<SectorList> SectorListOf(const MemoryJob& job);

// The devices a block-kind-2 image describes one by one (layouts kPerDevice and kWithHeaders):
// its header pages, which come before the first device's data. 1 for any other image.
int DevicesDescribed(const MemoryJob& job);

// The byte that the blank check of the first device of a block-kind-2 image sends after its
// command, in a package of the panel family that takes it.
std::optional<uint8_t> BlankCheckDeviceByte(const MemoryJob& job);

// A byte of the image; zero at or past its end.
uint8_t ImageByte(const MemoryJob& job, size_t offset);

}  // namespace isp
