// How each memory profile is programmed: how many pages are written and from which page on, the
// step of the blank-check position, the key pair that unlocks the flash before the erase and the
// command that closes the memory after a good attempt. One row per profile, in one table.
#pragma once

#include <cstdint>
#include <span>

namespace isp {

// The key pairs that unlock a chip's flash through the bootloader (its published flash key
// registers), each two commands sent one after the other.
enum class UnlockPair : uint8_t { kNone, kA, kB, kC, kD, kE };

// What closes the memory after a good attempt.
enum class ClosingCommand : uint8_t {
  kNone,
  kTwo,       // the single character '2'
  kModeExit,  // the five bytes 'M' 'R' 74 'G' 'Y'
  kKeyBlock,  // the key block, one command of nine bytes
};

struct MemoryProfileRow {
  int profile;     // 1..34, 0 for the legacy 32 KiB image without a profile
  int pages;       // W: pages [first_page, pages) are written
  int first_page;  // S
  int blank_step;  // D: what each '.' of the blank check adds to its position
  // Devices with two modules: the step while the first and while the second module is checked;
  // 0 when the step does not depend on the module.
  int blank_step_first_module;
  int blank_step_second_module;
  UnlockPair unlock;
  ClosingCommand closing;
};

// The row of `profile` (0: the image without a profile); null for a number that is no profile.
const MemoryProfileRow* MemoryProfileRowOf(int profile);

// The blank-check step of a device with `modules` modules while module `relay` is checked.
int BlankCheckStep(const MemoryProfileRow& row, int modules, int relay);

// The two commands of a key pair (empty for kNone).
struct UnlockCommands {
  std::span<const uint8_t> first;
  std::span<const uint8_t> second;
};
UnlockCommands UnlockCommandsOf(UnlockPair pair);

// The bytes of a closing command (empty for kNone).
std::span<const uint8_t> ClosingCommandBytes(ClosingCommand command);

}  // namespace isp
