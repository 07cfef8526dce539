// The entry engines: each brings a device from its application into its serial bootloader and
// leaves the line at the speed and framing the bootloader uses. Success is a received prompt '?'
// (kPrompt), which every engine returns as true; each returns early when AbortFlag is set.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "link/engine_context.h"

namespace isp {

inline constexpr uint8_t kPrompt = '?';
// The prompt wait's default time-out.
inline constexpr uint32_t kPromptWaitMs = 1200;

// Opens the selected port at 115200 / speed_code baud with framing 'N' or 'E' (anything other
// than 'E' opens without parity). False when the port cannot be opened.
bool OpenPort(EngineContext& ctx, uint16_t speed_code, char framing);

// Polls for the prompt in idle steps until '?' arrives, AbortFlag is set or `timeout_ms` runs out
// (0 = no time-out; an unattended run's wait limit still ends it, see link/open_wait.h). True
// when the prompt came. A time-out sets AbortFlag, as every link wait does.
bool IspPromptWait(EngineContext& ctx, uint32_t timeout_ms);

// One row of a family's entry table.
struct EntryRow {
  uint16_t speed_code = 0;
  char framing = 'N';
  uint16_t entry_word = 0;
  uint16_t after_entry_speed = 0;  // used when framing is not 'N'
};

// Six tries over speeds 19200, 9600 and 4800 with the family's phrase followed by an entry word,
// or by a parameter byte sent after a parameter-long split delay.
bool IspEnterCycling(EngineContext& ctx, std::span<const uint8_t> phrase, bool with_parameter);

// One try per table row; sets AbortFlag when no row brought the prompt.
bool IspEnterByTable(EngineContext& ctx, std::span<const uint8_t> phrase, uint16_t base_speed,
                     std::span<const EntryRow> rows);

// The phrase followed by F3 FF at 57600, then the prompt.
bool IspEnterFixed(EngineContext& ctx, std::span<const uint8_t> phrase);

// Where a family's scrambled entry takes its values from.
struct KeyedEntryData {
  std::span<const uint8_t> key_tail;  // the last 4 bytes of the key request
  uint32_t initial_state = 0;         // ScrambleState while the key request goes out
};

// The scrambled-link families: the device's eight '?', a key request answered with the new
// ScrambleState, eight '?' back, then the prompt.
bool IspEnterKeyed(EngineContext& ctx, const KeyedEntryData& data, uint16_t speed_after_entry,
                   uint16_t base_speed, bool already_in_bootloader, bool no_timeout,
                   bool check_port_errors, uint32_t prompt_wait_ms, bool keep_port);

// The device's prompt, then the family's fixed entry block unscrambled, then the prompt again.
bool IspEnterPlain(EngineContext& ctx, std::span<const uint8_t> entry_block,
                   uint16_t speed_after_entry, uint16_t base_speed, bool already_in_bootloader,
                   bool no_timeout, uint32_t prompt_wait_ms, bool keep_port);

}  // namespace isp
