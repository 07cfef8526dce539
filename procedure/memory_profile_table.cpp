/*
 * Looks up, by memory profile number, how an image of the size-class kind is programmed: the pages
 * to write, the blank-check step and the unlock and closing commands. MemoryProfileRowOf indexes
 * one constant table, and the other functions turn a row's fields into steps or command bytes.
 * BlankCheckStep picks the step of a two-module device, and UnlockCommandsOf and
 * ClosingCommandBytes map the enum values to command byte spans.
 */
#include "procedure/memory_profile_table.h"

#include <array>

#include "link/bootloader_commands.h"

namespace isp {
namespace {

// Short aliases that keep each table row on one line.
constexpr UnlockPair kNo = UnlockPair::kNone;
constexpr UnlockPair kA = UnlockPair::kA;
constexpr UnlockPair kB = UnlockPair::kB;
constexpr UnlockPair kC = UnlockPair::kC;
constexpr UnlockPair kD = UnlockPair::kD;
constexpr ClosingCommand kOpen = ClosingCommand::kNone;
constexpr ClosingCommand kTwo = ClosingCommand::kTwo;
constexpr ClosingCommand kExit = ClosingCommand::kModeExit;
constexpr ClosingCommand kKeys = ClosingCommand::kKeyBlock;

// profile, W, S, D, D of the first and of the second module, unlock pair, closing command
constexpr std::array<MemoryProfileRow, 35> kRows{{
    {0, 256, 0, 64, 0, 0, kNo, kOpen},  // the legacy 32 KiB image
    {1, 193, 0, 1, 0, 0, kNo, kOpen},
    {2, 224, 0, 3, 0, 0, kA, kOpen},
    {3, 416, 0, 39, 0, 0, kC, kOpen},
    {4, 448, 0, 36, 0, 0, kA, kOpen},
    {5, 480, 0, 35, 0, 0, kB, kOpen},
    {6, 896, 0, 16, 0, 0, kNo, kOpen},
    {7, 912, 0, 16, 0, 0, kA, kOpen},
    {8, 960, 0, 17, 0, 0, kA, kOpen},
    {9, 1920, 0, 7, 0, 0, kA, kOpen},
    {10, 8599, 0, 6, 0, 0, kNo, kOpen},
    {11, 1984, 0, 8, 0, 0, kC, kOpen},
    {12, 1985, 0, 128, 0, 0, kNo, kOpen},
    // One module: 64. Two modules: 128 for the first, 2 for the second.
    {13, 10050, 0, 64, 128, 2, kNo, kOpen},
    {14, 3968, 0, 8, 0, 0, kNo, kOpen},
    {15, 4032, 0, 4, 0, 0, kA, kOpen},
    {16, 7968, 0, 2, 0, 0, kA, kOpen},
    {17, 7968, 0, 2, 0, 0, kNo, kOpen},
    {18, 8064, 0, 2, 0, 0, kNo, kKeys},
    {19, 8096, 0, 2, 0, 0, kNo, kOpen},
    {20, 16256, 0, 1, 0, 0, kNo, kKeys},
    {21, 9600, 0, 52, 0, 0, kNo, kOpen},
    {22, 50, 0, 327, 0, 0, kNo, kTwo},
    {23, 64, 20, 372, 0, 0, kNo, kTwo},
    {24, 256, 20, 69, 0, 0, kNo, kTwo},
    {25, 800, 0, 32, 0, 0, kNo, kExit},
    {26, 1000, 0, 32, 0, 0, kNo, kOpen},
    {27, 1040, 20, 32, 0, 0, kNo, kTwo},
    {28, 256, 20, 32, 0, 0, kNo, kTwo},
    {29, 512, 20, 32, 0, 0, kNo, kTwo},
    {30, 1024, 20, 32, 0, 0, kNo, kTwo},
    {31, 4096, 0, 4, 0, 0, kD, kOpen},
    {32, 448, 0, 32, 0, 0, kNo, kOpen},
    {33, 224, 0, 64, 0, 0, kNo, kOpen},
    {34, 512, 0, 32, 0, 0, kNo, kOpen},
}};

}  // namespace

// The row is found by its index alone, so row i of kRows must carry profile i. Negative numbers
// and numbers of 35 and above give null.
const MemoryProfileRow* MemoryProfileRowOf(int profile) {
  if (profile < 0 || profile >= int(kRows.size())) return nullptr;
  return &kRows[size_t(profile)];
}

// Row 13 gives 64 for a one-module device, and 128 for relay 0 and 2 for relay 1 of a two-module
// device. Rows whose first-module step is 0 always give blank_step.
int BlankCheckStep(const MemoryProfileRow& row, int modules, int relay) {
  if (modules < 2 || row.blank_step_first_module == 0) return row.blank_step;
  return relay == 0 ? row.blank_step_first_module : row.blank_step_second_module;
}

// kE has no row in the table; the caller picks it for devices that carry their own pair.
UnlockCommands UnlockCommandsOf(UnlockPair pair) {
  switch (pair) {
    case UnlockPair::kA:
      return {kUnlockPairAFirst, kUnlockPairASecond};
    case UnlockPair::kB:
      return {kUnlockPairBFirst, kUnlockPairBSecond};
    case UnlockPair::kC:
      return {kUnlockPairCFirst, kUnlockPairCSecond};
    case UnlockPair::kD:
      return {kUnlockPairDFirst, kUnlockPairDSecond};
    case UnlockPair::kE:
      return {kUnlockPairEFirst, kUnlockPairESecond};
    // kNone, and any value outside the enum, falls out of the switch to the empty pair.
    case UnlockPair::kNone:
      break;
  }
  return {};
}

// The kTwo command is sent before the "ok" of CloseMemory, and the other two after it.
std::span<const uint8_t> ClosingCommandBytes(ClosingCommand command) {
  switch (command) {
    case ClosingCommand::kTwo:
      return kClosingTwoCommand;
    case ClosingCommand::kModeExit:
      return kModeExitCommand;
    case ClosingCommand::kKeyBlock:
      return kKeyBlockCommand;
    case ClosingCommand::kNone:
      break;
  }
  return {};
}

}  // namespace isp
