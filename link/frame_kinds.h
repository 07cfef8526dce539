// Which frame kind the device-type code in use selects.
#pragma once

#include <cstdint>

#include "link/frame_kind.h"
#include "link/link_state.h"

namespace isp {

// The code as the frame kinds see it: the bus-or-direct code leaves the word-sum kind in direct
// mode without the RS-485 option.
uint16_t EffectiveCode(uint16_t code, const LinkOptions& options);

// The kind of the device's frames; kStuffed for every code of no other kind (whose commands
// LinkSendCommand stuffs, while LinkSendFrame writes its bytes raw). Never kRaw.
FrameKind FrameKindFor(uint16_t code, const LinkOptions& options);

// True when replies of this code are de-framed (false: every byte goes to the ring as it comes).
bool RepliesDeframed(uint16_t code, const LinkOptions& options);

// True for the kinds whose receive side is reset before each frame is sent.
bool ResetsReceiveOnSend(FrameKind kind);

// True when the USB HID link carries the exchange for this code.
bool HidLinkActive(uint16_t code, const LinkOptions& options);

}  // namespace isp
