/*
 * Translates a memory profile's unlock key pair and closing command into their command bytes from
 * the bootloader command constants; kNone, or any value not listed, yields empty spans.
 */
#include "procedure/profile_commands.h"

#include "link/bootloader_commands.h"

namespace isp {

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
    case UnlockPair::kNone:
      break;
  }
  // kNone and any unlisted value end here, so both spans of the pair are empty.
  return {};
}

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
  // An empty span here means no closing command is sent.
  return {};
}

}  // namespace isp
