// Entry data of the families whose link is scrambled: values of our own choosing, kept in one
// place. The device side reads them too, so a tool and a simulated device agree.
#pragma once

#include <cstdint>

namespace isp {

// Added to ScrambleState before every scrambled session start (C4 and the state).
inline constexpr uint32_t kScrambleSessionIncrement = 0x2D7A61C5;

// The two option-unlock sequences the paired-byte option kind runs before reading in write mode.
inline constexpr uint8_t kOptionUnlockFirst[7] = {0x6C, 0x93, 0x1E, 0xD4, 0x52, 0xA7, 0x38};
inline constexpr uint8_t kOptionUnlockSecond[7] = {0xB5, 0x0F, 0x74, 0xC9, 0x2B, 0xE1, 0x86};

// ---- Bootloader entry ----
// Entry phrases of the families whose application listens for one; each is followed on the line
// by an entry word or parameter byte.
inline constexpr uint8_t kCyclingEntryPhrase[] = {'Z', 'k', 'B', 'o', 'o', 't', ':'};
inline constexpr uint8_t kTableEntryPhrase[] = {0xA7, 'L', 'D', 'R', 0x5C};
inline constexpr uint8_t kFixedEntryPhrase[] = {'%', 'U', 'P', 'D', '%'};
// The scrambled-link families: the last four bytes of the key request and the scrambler state
// the request goes out with.
inline constexpr uint8_t kKeyRequestTail[] = {0x6B, 0xD2, 0x17, 0x9E};
inline constexpr uint32_t kKeyedInitialState = 0x4C1F93A6;
// The fixed block that takes a plain-entry device from its prompt into the bootloader.
inline constexpr uint8_t kPlainEntryBlock[] = {0xB1, 0x0D, 'G', 'O', 0x72, 0xE4};

// The bus modules: the phrases that call a module in its slot and the texts it answers with.
inline constexpr uint8_t kBusSlotPhraseA[] = {'B', 'L', '>', 0x1D};
inline constexpr uint8_t kBusSlotPhraseB[] = {'B', 'L', '<', 0x2E};
inline constexpr uint8_t kBusSlotAnswer1[] = {'r', 'd', 'y'};
inline constexpr uint8_t kBusSlotAnswer2[] = {'R', 'D', 'Y', '!'};
// The text handshake: the first request and its exact answer, the second request and the lead
// ('$' and two hex digits) of its answer, which ends with CR LF.
inline constexpr char kTextFirstRequest[] = "$5A3C\r\n";
inline constexpr char kTextFirstAnswer[] = "$C3A5\r\n";
inline constexpr char kTextSecondRequest[] = "$B007E41D\r\n";
inline constexpr char kTextSecondAnswerLead[] = "$7F";
// The CRC-32 unlock challenge: the fixed request, and the rule's key and addend. The response to
// a challenge c (big-endian) is rotl32(c ^ kUnlockKey, kUnlockRotate) + kUnlockAddend, sent
// big-endian.
inline constexpr uint8_t kUnlockRequest[6] = {0x55, 0xC7, 0x2A, 0x91, 0x0E, 0x63};
inline constexpr uint32_t kUnlockKey = 0x93E15B27;
inline constexpr int kUnlockRotate = 11;
inline constexpr uint32_t kUnlockAddend = 0x1F4C8A05;
// The keypads' region update: the request byte before the 8 mask bytes, and the device's answer.
inline constexpr uint8_t kRegionUpdateRequest = 0xDE;
inline constexpr uint8_t kRegionUpdateAnswer[4] = {'R', 'G', 0x5A, 0xA5};
// The radio-module family's restart command.
inline constexpr char kRadioRestartCommand[] = "Asuojhs hlr RIR445";

// The communication modules behind a USB host (39, 100, 308) while they program themselves: the
// status request goes to the host plain, then 'Y' (stuffed, through the host) asks the module
// for its state. The module answers 'W', its version as d.dd, its code's low byte and a state
// byte that moves on while it programs itself and stays put once it is done ("W1.23\x64R"); or,
// with a 16-bit code, 'Y', d.dd, the code's high and low bytes and the state byte.
inline constexpr uint8_t kHidStatusRequest[7] = {0x53, 0xA9, 0x3F, 0x00, 0x6E, 0xC2, 0x17};
inline constexpr uint8_t kHidStatusQuery = 'Y';
inline constexpr uint8_t kHidStatusDone = 'R';

}  // namespace isp
