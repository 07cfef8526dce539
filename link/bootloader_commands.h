// The command bytes the tool sends to the bootloaders (and to the bus modules' applications), each
// written once. What goes with a command (its arguments, the answers expected of it) stays with
// the engine that sends it.
#pragma once

#include <cstdint>
#include <string_view>

namespace isp {

// ---- Identification ----
// Who is there: the bootloader answers with its version and its device-type code.
inline constexpr uint8_t kIdentifyCommand = 'Y';
// Sent to a device that let an identification window pass in silence; a bus module's application
// takes it as the call into its bootloader, and the bootloaders of the acknowledged option kind
// answer it with '+'.
inline constexpr uint8_t kNudgeCommand = 0xA4;
// The scrambled session: the phrase sent before it (unframed), and the command that starts it
// with the new scrambler state.
inline constexpr uint8_t kSessionPhrase[5] = {0x00, 0x00, 0x01, 0x00, 0xBA};
inline constexpr uint8_t kSessionCommand = 0xC4;
// The count command, and what goes before it for the memories of profile group five.
inline constexpr uint8_t kCountCommand = 0x8A;
inline constexpr uint8_t kCountGroupFivePrefix[2] = {0x5A, 0x08};

// ---- Reads ----
inline constexpr uint8_t kHeaderReadCommand = 'W';       // the firmware header the device holds
inline constexpr uint8_t kIdentifierReadCommand = 'I';   // the four identifier bytes
inline constexpr uint8_t kSignatureReadCommand = 0xDD;   // the option-register signature
// A page's check: as the device keeps it ('L'), or computed over the page as it is now ('C').
inline constexpr uint8_t kPageCheckCommand = 'L';
inline constexpr uint8_t kComputedCheckCommand = 'C';

// ---- Memory ----
// Bootloaders of this version and later take the new erase and write bytes, the others the old.
inline constexpr std::string_view kNewCommandSetVersion = "500";
inline constexpr uint8_t kEraseCommand = 0x8B;
inline constexpr uint8_t kEraseCommandOld = 'k';
inline constexpr uint8_t kWriteCommand = 0x83;
inline constexpr uint8_t kWriteCommandOld = '#';
inline constexpr uint8_t kBlankCheckCommand = 0x95;
// After the erase or blank-check byte: the whole memory (the memories that name it).
inline constexpr uint8_t kWholeMemoryArgument = 0x12;
// The flash of some devices goes into programming mode before the erase and out of it after the
// last page.
inline constexpr uint8_t kFlashModeOnCommand[2] = {0x1D, 0x12};
inline constexpr uint8_t kFlashModeOffCommand[2] = {0x1D, 0x00};

// ---- Flash unlock: the key pairs, each two commands sent before the erase ----
inline constexpr uint8_t kUnlockPairAFirst[] = {0x28, 0x45, 0x67, 0x01, 0x23};
inline constexpr uint8_t kUnlockPairASecond[] = {0x54, 0xCD, 0xEF, 0x89, 0xAB};
inline constexpr uint8_t kUnlockPairBFirst[] = {0x57, 0xEB, 0xBF, 0x8A, 0x9D};
inline constexpr uint8_t kUnlockPairBSecond[] = {0x61, 0x04, 0x92, 0x63, 0x85};
// Pair C unlocks the three-byte option registers' flash too.
inline constexpr uint8_t kUnlockPairCFirst[] = {0xCC, 0x23, 0x01, 0x67, 0x45};
inline constexpr uint8_t kUnlockPairCSecond[] = {0xCC, 0xAB, 0x89, 0xEF, 0xCD};
inline constexpr uint8_t kUnlockPairDFirst[] = {0x28, 0x60};
inline constexpr uint8_t kUnlockPairDSecond[] = {0x54, 0xD0};
inline constexpr uint8_t kUnlockPairEFirst[] = {0x39, 0x0E, 0x4B, 0xDC, 0xED};
inline constexpr uint8_t kUnlockPairESecond[] = {0x21, 0x90, 0x52, 0x74, 0x87};

// ---- Closing commands after the last page ----
inline constexpr uint8_t kClosingTwoCommand[] = {'2'};
inline constexpr uint8_t kModeExitCommand[] = {'M', 'R', 0x74, 'G', 'Y'};
inline constexpr uint8_t kKeyBlockCommand[] = {0xCC, 0x23, 0x01, 0x67, 0x45,
                                               0xAB, 0x89, 0xEF, 0xCD};

// ---- Option registers ----
// The paired-byte kind: read, unprotect (plain, or paired with its mark), write.
inline constexpr uint8_t kPairedOptionRead = '5';
inline constexpr uint8_t kOptionUnprotect = '4';
inline constexpr uint8_t kUnprotectedMark = 0xAA;
inline constexpr uint8_t kPairedOptionWrite = '3';
// The three-byte kind: read, and the three fixes; bootloaders before version "200" take the old
// bytes.
inline constexpr std::string_view kNewOptionCommandVersion = "200";
inline constexpr uint8_t kThreeByteOptionRead = 0xA0;
inline constexpr uint8_t kThreeByteOptionReadOld = 0xB1;
inline constexpr uint8_t kOptionFixFirst = 0xA1, kOptionFixFirstOld = 0xB2;
inline constexpr uint8_t kOptionFixSecond = 0xA2;
inline constexpr uint8_t kOptionFixThird = 0xA3, kOptionFixThirdOld = 0xB3;
// The six-byte kind: read, and the write that carries its keys and values.
inline constexpr uint8_t kSixByteOptionRead = 0xB0;
inline constexpr uint8_t kSixByteOptionWrite = 0xB1;
// The acknowledged kind: the key command.
inline constexpr uint8_t kOptionKeysCommand[] = {0xA5, 0x3B, 0x2A, 0x19, 0x08,
                                                 0x7F, 0x6E, 0x5D, 0x4C};

// ---- End ----
// Restarts the device into its (new) firmware.
inline constexpr uint8_t kRestartCommand = 0xF4;

// ---- The bus modules updated all at once ----
// Who is at the addresses that match a mask: the range form (low and high address), and the mask
// forms asked of the applications and of the bootloaders.
inline constexpr uint8_t kRangeQuery = 0xFC;
inline constexpr uint8_t kApplicationsMaskQuery = 0xFD;
inline constexpr uint8_t kBootloadersMaskQuery = 0xFE;
// The group update: prepare, then (after the erase) the blocks, then the query for blocks that
// did not arrive.
inline constexpr uint8_t kGroupPrepareCommand[2] = {0xF1, 0xAA};
inline constexpr uint8_t kMissingBlocksQuery = 0xF2;

// The answer of a command that is confirmed.
inline constexpr uint8_t kAcknowledge = '+';

}  // namespace isp
