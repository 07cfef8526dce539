// The blank check of one module: the device reads its erased memory and sends a '.' now and
// then while it works, then '+' when every byte is erased or '-' when one is not. The position
// moves by the profile's step with every '.' and is shown against 8192.
#pragma once

#include <cstdint>
#include <optional>

#include "procedure/memory_programming.h"

namespace isp {

inline constexpr int kBlankCheckScale = 8192;

enum class BlankCheckResult {
  kBlank,    // the device passed the check
  kFailed,   // '-', or no answer in time; the line has been settled
  kAborted,  // AbortFlag
};

struct BlankCheckOutcome {
  BlankCheckResult result = BlankCheckResult::kFailed;
  uint32_t position = 0;  // the position the '.' marks reached
};

// The check of module `relay` (0, or 1 for the second module): sends the command and waits for
// the device's verdict. The caller has added the status line.
BlankCheckOutcome CheckModuleBlank(ProcedureContext& ctx, const MemoryJob& job, int relay);

// How long the device may stay silent between its marks.
uint32_t BlankCheckWaitMs(uint16_t device_type);

}  // namespace isp
