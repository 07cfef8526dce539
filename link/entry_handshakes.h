// The handshake entry engines: bus modules called by slot, the text handshake, the CRC-32 unlock
// challenge, and the restart after which a device's serial port goes away and comes back.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "link/engine_context.h"

namespace isp {

// The bus modules' line before the entry: 4800 baud, even parity.
inline constexpr uint16_t kBusSlotSpeed = 24;
// LinkAddress asking the bus engine to search every slot.
inline constexpr uint16_t kSearchAllSlots = 255;
inline constexpr uint8_t kBusSlotCount = 16;

// Calls the module in slot LinkAddress (every slot 0-15 when it is 255) with phrase A, or phrase
// B on every second call when B is not empty, until it answers with its slot followed by answer
// 1 or answer 2. The answering slot becomes LinkAddress; with none, OpTimer is left at 1200 and
// the engine ends. Otherwise the port is reopened at the after-entry speed (after-re-entry under
// IspReentry, which skips the search) and the prompt awaited; AbortFlag is cleared afterwards.
void IspEnterBusSlot(EngineContext& ctx, std::span<const uint8_t> phrase_a,
                     std::span<const uint8_t> phrase_b, std::span<const uint8_t> answer1,
                     std::span<const uint8_t> answer2, uint16_t speed_after_entry,
                     uint16_t speed_after_reentry);

// The text handshake: the first request at 19200, 9600 and 4800 in turn (42 tries) until the
// expected answer comes, then up to 3 tries of the second request. The port is closed at the
// end; true when the second request was answered.
bool IspEnterText(EngineContext& ctx);

// The response the unlock rule gives to a 4-byte challenge.
std::array<uint8_t, 4> UnlockResponse(std::span<const uint8_t, 4> challenge);

// The CRC-32 unlock challenge: the unlock request (without the relay FF), and when the device
// answers with a challenge under reply code FE, the response after FE, then the restart with the
// unlock request as restart command.
void IspUnlockChallenge(EngineContext& ctx);

// Sends `command`, lets the device restart, and reopens the port at 115200 once it has gone
// (four failed opens in a row) and come back (four good opens in a row). 24 s at most, counted
// twice; AbortFlag ends it.
void IspRestartReopen(EngineContext& ctx, std::span<const uint8_t> command);

}  // namespace isp
