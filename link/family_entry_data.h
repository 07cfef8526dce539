// Entry data of the device families: the phrases and blocks that take a running application into
// its bootloader, the ready requests that ask a bootloader for its banner, the texts that call a
// bus module in its slot, and the entry words of the table entries. All are values of our own
// choosing, kept in this one place; the simulated devices read them too, so that a tool and a
// device agree. The scrambled-link families take their key request tail and initial state, and
// the plain-entry family its block, from link/entry_data.h.
#pragma once

#include <cstdint>

#include "link/entry_engines.h"

namespace isp {

// ---- Entry phrases (16 printable characters) ----
// The keyed families that are woken with a phrase at 115200.
inline constexpr uint8_t kKeyedEntryPhrase[16] = {'V', 'r', '!', '7', 'k', 'Q', 'e', '2',
                                                  '#', 'L', 'm', 'Z', 'x', '9', 'P', 'w'};
// The families that are tried over three speeds, and the one at 57600.
inline constexpr uint8_t kCyclingFamilyPhrase[16] = {'c', 'Y', '8', '#', 't', 'q', '2', 'L',
                                                     'w', 'Z', 'r', '5', 'N', 'h', '0', 'D'};
inline constexpr uint8_t kFixedFamilyPhrase[16] = {'F', 'x', '4', '%', 'J', 'u', '9', 'k',
                                                   'Q', 'a', '7', '@', 'W', 'n', '1', 'e'};
// The table families: a 16-byte phrase before each row's entry word.
inline constexpr uint8_t kSlowTablePhrase[16] = {0x5B, 0xC2, 0x19, 0x7E, 0xA4, 0x3D, 0xF0, 0x66,
                                                 0x0B, 0x91, 0x2F, 0xD8, 0x44, 0xB7, 0x6A, 0x13};
inline constexpr uint8_t kFastTablePhrase[16] = {'T', 'b', 'L', '-', '3', 'x', 'R', 'u',
                                                 '8', 'M', 'e', 'K', '=', 'q', '6', 'G'};
// The families prompted after their phrase at the speed they listen on. For the two that take
// the run's random bytes, those replace the last four characters.
inline constexpr uint8_t kPromptFamilyPhrase[16] = {'p', 'H', '3', 's', 'W', '!', 'o', 'K',
                                                    '7', 'd', 'Y', 'r', 'e', 'J', '2', 'u'};
inline constexpr int kRandomPhrasePrefix = 12;
// The families that listen at 19200 (or 57600) and prompt after a reopen.
inline constexpr uint8_t kReopenFamilyPhrase[16] = {'R', 'q', '5', 'z', 'E', 'v', '8', 'n',
                                                    'A', '@', 'k', 'T', '1', 'y', 'C', 'g'};
// The two that listen at 115200.
inline constexpr uint8_t kFastFamilyPhrase[16] = {'h', '9', 'X', 'c', '^', 'B', 'f', '4',
                                                  's', 'U', 'm', '0', 'O', 'j', 'D', 'l'};
// The device behind a modem-like line.
inline constexpr uint8_t kModemFamilyPhrase[16] = {'M', 'd', '6', 'w', 'S', 'a', 'Y', 'i',
                                                   'G', 'v', '3', 'Q', 'z', 'N', 'b', '7'};

// ---- Entry blocks ----
inline constexpr uint8_t kKeyedBlock12[12] = {0xA1, 0x37, 0x5C, 0xE8, 0x02, 0x9B,
                                              0x74, 0xD6, 0x1F, 0x40, 0xCB, 0x68};
inline constexpr uint8_t kKeyedBlock4[4] = {0x3E, 0xB9, 0x61, 0xD4};
inline constexpr uint8_t kKeyedBlock24[24] = {0x0C, 0x87, 0xF2, 0x5D, 0x26, 0xA9, 0x70, 0x1B,
                                              0xE4, 0x49, 0x93, 0x3A, 0xC5, 0x0E, 0x58, 0xBF,
                                              0x62, 0xD1, 0x2C, 0x85, 0x17, 0xFA, 0x43, 0x9E};
// Sent at 4800 before the device is awaited at 115200.
inline constexpr uint8_t kReopenBlock16[16] = {0x71, 0x2A, 0xC6, 0x0F, 0x95, 0x58, 0xE3, 0x3C,
                                               0x8D, 0x14, 0x6B, 0xB0, 0x47, 0xFE, 0x29, 0xD2};
// The direct form of the bus-or-direct code.
inline constexpr uint8_t kDirectEntryBlock16[16] = {0x4A, 0x93, 0x1C, 0xE5, 0x76, 0x0D, 0xB8, 0x21,
                                                    0xCF, 0x52, 0x8A, 0x35, 0xF6, 0x6E, 0x03, 0xA7};
// After two single FF bytes: 5 bytes, or 14 for the two that listen at 1200.
inline constexpr uint8_t kDoubleFfBlock5[5] = {0xB4, 0x19, 0x7D, 0xC2, 0x56};
inline constexpr uint8_t kDoubleFfBlock14[14] = {0x2E, 0x91, 0x4F, 0xD7, 0x08, 0x6C, 0xA3,
                                                 0x35, 0xEA, 0x1B, 0x80, 0x5F, 0xC9, 0x64};
// What one of them takes at 115200 before the rest.
inline constexpr uint8_t kDoubleFfPreBlock8[8] = {0x9C, 0x23, 0xE6, 0x41, 0x0A, 0xB5, 0x78, 0xDF};
// After the train of 256 FF bytes.
inline constexpr uint8_t kFfTrainBlock[10] = {0x63, 0xC8, 0x1D, 0xA0, 0x5E,
                                              0xF3, 0x27, 0x8B, 0x42, 0xB9};
// Before the single FF bytes; the second family has a variant.
inline constexpr uint8_t kBlockThenFf16[16] = {0xD5, 0x3A, 0x87, 0x1E, 0x60, 0xCB, 0x04, 0x99,
                                               0x2D, 0xF8, 0x53, 0xAE, 0x16, 0x7B, 0xE0, 0x4C};
inline constexpr uint8_t kBlockThenFf16Variant[16] = {
    0xD5, 0x3A, 0x87, 0x1E, 0x60, 0xCB, 0x04, 0x99, 0x2D, 0xF8, 0x53, 0xAE, 0x16, 0x7B, 0xE1, 0x4D};
// In the "RK" frame before the device restarts.
inline constexpr uint8_t kRkRestartBlock9[9] = {0x11, 0x8E, 0x3B, 0xC4, 0x70,
                                                0x2F, 0x95, 0x5A, 0xE7};
// The hex-text families' 2-byte request.
inline constexpr uint8_t kHexTextEntryRequest[2] = {0x7A, 0x03};
// The family that announces its banner after the block, without a prompt.
inline constexpr uint8_t kAnnounceBlock16[16] = {0x38, 0xA5, 0x0E, 0x73, 0xDC, 0x41, 0xB6, 0x2B,
                                                 0x90, 0x6D, 0xF4, 0x17, 0x5A, 0xC1, 0x86, 0x3F};
// The 9-byte and the 7-byte requests of the two families that reopen (or not) after them.
inline constexpr uint8_t kEntryRequest9[9] = {0x05, 0xE2, 0x4B, 0x90, 0x37, 0xAC, 0x61, 0xDA, 0x18};
inline constexpr uint8_t kEntryRequest7[7] = {0x46, 0xB1, 0x0C, 0x7F, 0xD3, 0x28, 0x95};
// The 18-byte command, sent as a stuffed command frame.
inline constexpr uint8_t kEntryCommand18[18] = {'E',  'N',  'T',  'E',  'R',  '-',
                                                'B',  'O',  'O',  'T',  0x00, 0x5D,
                                                0xA2, 0x31, 0xC7, 0x6E, 0x09, 0xF4};
// The 7-byte block with a split delay, and the 8-byte block at 57600.
inline constexpr uint8_t kSplitBlock7[7] = {0xC3, 0x5E, 0x12, 0xA9, 0x74, 0x0B, 0xE6};
inline constexpr uint8_t kBlock8At57600[8] = {0x6F, 0x20, 0xD5, 0x8A, 0x3B, 0xF1, 0x46, 0x9C};
// The restart block of the devices that come back as a new USB-serial port.
inline constexpr uint8_t kRestartBlock13[13] = {0x52, 0x65, 0xA7, 0x1C, 0xF0, 0x39, 0x84,
                                                0x4E, 0xDB, 0x06, 0x73, 0xB8, 0x2D};

// ---- Ready requests (16 characters) ----
inline constexpr uint8_t kReadyRequestA[16] = {'i', 's', 'p', ':', 'r', 'e', 'a', 'd',
                                               'y', '#', 'Q', '7', 'w', 'B', '2', 'x'};
inline constexpr uint8_t kReadyRequestB[16] = {'S', 't', 'a', 't', 'e', ':', '4', 'K',
                                               'm', '!', 'z', 'R', 'a', '8', 'c', 'U'};
inline constexpr uint8_t kReadyRequestC[16] = {'b', 'o', 'o', 't', '-', 'c', 'h', 'k',
                                               '5', 'V', 'n', '%', 'e', 'T', '1', 'j'};
inline constexpr uint8_t kReadyRequestD[16] = {'H', 'e', 'l', 'l', 'o', '.', 'b', 'l',
                                               '3', 'g', 'W', '*', 'p', 'Z', '6', 'y'};

// ---- Bus modules called by slot: the upper- and the lower-case form of three letters ----
struct BusSlotTexts {
  uint8_t upper[3];
  uint8_t lower[3];
};
inline constexpr BusSlotTexts kBusTexts14{{'Q', 'M', 'A'}, {'q', 'm', 'a'}};
inline constexpr BusSlotTexts kBusTexts15{{'Q', 'M', 'B'}, {'q', 'm', 'b'}};
inline constexpr BusSlotTexts kBusTexts16{{'V', 'D', 'K'}, {'v', 'd', 'k'}};
inline constexpr BusSlotTexts kBusTexts20{{'R', 'L', 'Y'}, {'r', 'l', 'y'}};
inline constexpr BusSlotTexts kBusTexts59{{'P', 'X', 'E'}, {'p', 'x', 'e'}};
inline constexpr BusSlotTexts kBusTexts60{{'P', 'X', 'F'}, {'p', 'x', 'f'}};
inline constexpr BusSlotTexts kBusTexts227{{'N', 'W', 'T'}, {'n', 'w', 't'}};

// ---- Entry tables of the table families ----
// Base speed 4800: at 4800 with even parity, at 9600 with even parity, then at 4800 without.
inline constexpr EntryRow kSlowEntryTable[] = {
    {.speed_code = 24, .framing = 'E', .entry_word = 0x5E18, .after_entry_speed = 24},
    {.speed_code = 12, .framing = 'E', .entry_word = 0x3C07, .after_entry_speed = 24},
    {.speed_code = 24, .framing = 'N', .entry_word = 0x5E18, .after_entry_speed = 0},
};
// Base speed 19200.
inline constexpr EntryRow kMidEntryTable[] = {
    {.speed_code = 6, .framing = 'E', .entry_word = 0x6A51, .after_entry_speed = 6},
    {.speed_code = 6, .framing = 'N', .entry_word = 0x6A51, .after_entry_speed = 0},
};
// Base speed 115200: at 115200 and at 57600 with even parity, then at 115200 without.
inline constexpr EntryRow kFastEntryTable[] = {
    {.speed_code = 1, .framing = 'E', .entry_word = 0x71C3, .after_entry_speed = 1},
    {.speed_code = 2, .framing = 'E', .entry_word = 0x71C3, .after_entry_speed = 1},
    {.speed_code = 1, .framing = 'N', .entry_word = 0x71C3, .after_entry_speed = 0},
};

}  // namespace isp
