// The bytes of the commands a memory profile's row names: the key pair that unlocks the flash
// before the erase and the command that closes the memory after a good attempt.
#pragma once

#include <cstdint>
#include <span>

#include "firmware/memory_profile_table.h"

namespace isp {

// The two commands of a key pair (empty for kNone).
struct UnlockCommands {
  std::span<const uint8_t> first;
  std::span<const uint8_t> second;
};
UnlockCommands UnlockCommandsOf(UnlockPair pair);

// The bytes of a closing command (empty for kNone).
std::span<const uint8_t> ClosingCommandBytes(ClosingCommand command);

}  // namespace isp
