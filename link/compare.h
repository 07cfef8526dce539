// Version comparison and read-back verification: asks the device, page by page, for a 4-byte
// check of its memory and compares it with what the loaded image says the page should give, or
// exchanges the 4-byte firmware identifier for images that carry one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "firmware/block_kind.h"
#include "firmware/memory_profiles.h"
#include "link/device_record.h"
#include "link/engine_context.h"

namespace isp {

// What a comparison reads of the procedure and of the loaded image.
struct CompareInput {
  // The image buffer: bytes at or past the image's end read as zero, and so do bytes past the
  // end of the span.
  std::span<const uint8_t> image;
  size_t image_size = 0;     // the image's length
  BlockKind block_kind = BlockKind::kSizeClass;
  int memory_profile = 0;    // 1..34, 0 for none
  uint16_t device_type = 0;  // the device-type code in use
  // kDeviceLayout: the 64-byte info text read from the device, and the index of the current
  // device's header page in the image.
  std::span<const uint8_t> device_info;
  int device_index = 0;
  // The device's position in the run, counted from 1, and the number of devices in the run.
  int run_position = 1;
  int run_devices = 1;

  // The record of `device_type`.
  const DeviceRecord& device() const { return DeviceRecordFor(device_type); }
};

// The page check request for `page` under `profile`: the command letter and the address bytes,
// and the relay it goes through.
struct PageRequest {
  uint8_t bytes[4] = {};
  uint8_t length = 0;
  int relay = 0;
};
PageRequest BuildPageRequest(int profile, int page, bool verify, uint16_t device_type);

// The computed 32-bit check of one 128-byte page.
uint32_t PageSum32(std::span<const uint8_t, kPageSize> page, uint32_t seed);
// The computed two-byte check of one page: the stuffed check pair from kPairCheckXStart and
// kPairCheckYStart.
void PagePairCheck(std::span<const uint8_t, kPageSize> page, uint8_t* x, uint8_t* y);

// The time an answer byte is waited for, and how often a page is asked before the comparison
// starts over.
inline constexpr uint32_t kCheckByteWindowMs = 1200;
inline constexpr int kCheckTries = 5;
inline constexpr int kMismatchLimit = 3;

// True when the device holds the image's firmware. With `report` the status line ends with
// "the same" or "new". Only AbortFlag ends a comparison with a silent device (false).
bool Compare_uP(EngineContext& ctx, const CompareInput& in, bool verify, bool report, int relay);

}  // namespace isp
