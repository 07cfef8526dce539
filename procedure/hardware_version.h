// The firmware version in the hardware: the bootloader answers 'W' with the 64-byte identification
// header of the firmware it holds, followed by the 8-bit sum of those bytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "firmware/version_header.h"
#include "procedure/procedure_context.h"

namespace isp {

struct HardwareIdentity {
  std::array<uint8_t, kHeaderSize> header{};  // the identity record as the device sent it
  DecodedHeader decoded;                      // decoded like a package header
};

// Up to three tries; nothing when no try brought a header with the right sum or the run was
// aborted.
std::optional<HardwareIdentity> ReadHardwareVersion(ProcedureContext& ctx, int relay = 0);

}  // namespace isp
