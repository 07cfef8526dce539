// Option registers: reading a device's option bytes through its bootloader, comparing them with
// what the firmware image expects and, when asked to, unprotecting the device and writing them.
// A separate read-only service reports the register signature of a family as a letter.
#pragma once

#include <cstdint>
#include <span>

#include "firmware/memory_profile_table.h"
#include "link/engine_context.h"

namespace isp {

// Results of OptionRegisters.
inline constexpr int kOptionsNothingDone = 0;
inline constexpr int kOptionsChecked = 1;  // checked, and written where they differed
inline constexpr int kOptionsInitial = 2;  // no kind finished its check without an error
inline constexpr int kOptionsRestartNeeded = 3;
inline constexpr int kOptionsDeviceRestarting = 4;  // written; IspReentry is set

// The option kind of the image's memory profile, unless the device type has none of it.
OptionKind OptionKindFor(int memory_profile, uint16_t device_type_code);

// Checks the option registers against `image`; with `write` also unprotects the device and
// writes the expected values. Returns one of the results above (the value reached so far when
// the run is aborted).
int OptionRegisters(EngineContext& ctx, std::span<const uint8_t> image, bool write);

// Reads the register signature; sets RunState::OptionSignatureText and RunState::RegionCode.
// True when the device gave the same answer three times in a row.
bool OptionSignature(EngineContext& ctx);

}  // namespace isp
