/*
 * Maps a device-type code and the link options to the frame kind and reply handling of the link.
 * FrameKindFor reads the record of the code as EffectiveCode adjusts it, then turns "RK" into
 * stuffed on a direct connection, and RepliesDeframed builds on FrameKindFor's result, so both see
 * the same options.
 */
#include "link/frame_kinds.h"

#include "firmware/device_sets.h"
#include "link/device_record.h"

namespace isp {

// A different record takes over only when this code's record is bus-or-direct, RS-485 is off and
// direct mode is on; every other case returns the code unchanged.
uint16_t EffectiveCode(uint16_t code, const LinkOptions& options) {
  if (DeviceRecordFor(code).bus_or_direct && !options.Rs485 && options.DirectMode) {
    return kBusOrDirectStandIn;
  }
  return code;
}

FrameKind FrameKindFor(uint16_t code, const LinkOptions& options) {
  const FrameKind kind = DeviceRecordFor(EffectiveCode(code, options)).link.frame_kind;
  // The "RK" devices on a direct connection take the stuffed frames.
  if (kind == FrameKind::kRk && options.DirectRS) return FrameKind::kStuffed;
  return kind;
}

// Word-sum leaves the choice to the effective code's word_sum_deframed flag; "RK", stuffed and raw
// hand bytes on as they come; every other kind is de-framed.
bool RepliesDeframed(uint16_t code, const LinkOptions& options) {
  switch (FrameKindFor(code, options)) {
    case FrameKind::kWordSum:
      return DeviceRecordFor(EffectiveCode(code, options)).link.word_sum_deframed;
    case FrameKind::kRk:
    case FrameKind::kStuffed:
    case FrameKind::kRaw:
      return false;
    default:
      return true;
  }
}

bool ResetsReceiveOnSend(FrameKind kind) {
  switch (kind) {
    case FrameKind::kWordSum:
    case FrameKind::kByteSum:
    case FrameKind::kSCrc16:
    case FrameKind::kCrc32:
    case FrameKind::kPaddedWordSum:
      return true;
    default:
      return false;
  }
}

// Uses the code as given, not EffectiveCode, and needs LinkChoice 0 besides the record's hid flag.
bool HidLinkActive(uint16_t code, const LinkOptions& options) {
  return DeviceRecordFor(code).link.hid && options.LinkChoice == 0;
}

}  // namespace isp
