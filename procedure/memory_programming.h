// The memory programming of a single device that sits in its bootloader: unlock its flash where
// the chip needs it, erase, check that the memory is blank, write the image page by page, verify
// it, and close the memory. One call of ProgramMemory is one attempt; the procedure runs up to
// three and then CloseMemory once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "firmware/block_kind.h"
#include "link/device_record.h"
#include "procedure/procedure_context.h"

namespace isp {

// Everything one attempt needs to know about the image and the device.
struct MemoryJob {
  // The image buffer: bytes at or past image_size read as zero, and so do bytes past the span.
  std::span<const uint8_t> image;
  size_t image_size = 0;
  BlockKind block_kind = BlockKind::kSizeClass;
  int memory_profile = 0;    // 1..34; 0 for none (the legacy 32 KiB image, and block kinds 1 and 2)
  int device_index = 0;      // d: the device's header page in a block-kind-2 image
  uint16_t device_type = 0;  // the device-type code in use
  // The bootloader erases with 8B and writes with 83 (ISP module version "500" and above), or
  // with 'k' and '#' (older ones).
  bool new_generation = false;
  int module_count = 1;  // 2: a second module sits behind relay 1
  // The module of a multi-module run this job writes: its commands go through this relay (the
  // panel's blank check excepted, which always goes to the first).
  int module_relay = 0;
  // The package holds a firmware of the panel family whose blank check names the device.
  bool panel_family_b_loaded = false;
  // What the status lines end with: " 2/3" for the second of three devices of a run, empty for
  // a single device; the verification's line carries the same position.
  std::string suffix;
  int run_position = 1;
  int run_devices = 1;

  // The record of `device_type`.
  const DeviceRecord& device() const { return DeviceRecordFor(device_type); }
};

// Builds the job from the procedure: the loaded image (buffer, block kind, memory profile, the
// types of the package), the ISP module version and module count of the identification, and the
// device-type code in use. A single device: the caller sets the run position of a run of several
// devices with SetRunPosition. In a multi-module run device `device_index` is the module behind
// that relay.
MemoryJob MemoryJobFor(const ProcedureContext& ctx, int device_index);

// The modules a run serves one after the other when the bootloader reported `reported`: two for
// the panels of codes 166 and 167 whose loaded image describes at least two devices, else one.
int ModulesOfRun(const ProcedureContext& ctx, uint16_t reported);

// The device is the `position`th (from 1) of `devices` in the run.
void SetRunPosition(MemoryJob& job, int position, int devices);

enum class AttemptResult {
  kSucceeded,  // written, and verified unless the device is one that is not read back
  kFailed,     // the blank check or the verification failed: the next attempt may start
  kAborted,    // AbortFlag: Stop, a time-out that ends the run, or the operator declined a retry
};

// One attempt: erase, blank check, write, verify, each with its status line and progress.
AttemptResult ProgramMemory(ProcedureContext& ctx, const MemoryJob& job);

// The closing commands after a successful attempt, and "ok" on the last line. AbortFlag tells
// whether they were all confirmed.
void CloseMemory(ProcedureContext& ctx, const MemoryJob& job);

}  // namespace isp
