#include "link/frame_kinds.h"

#include "firmware/device_sets.h"

namespace isp {

uint16_t EffectiveCode(uint16_t code, const LinkOptions& options) {
  if (code == kBusOrDirectCode && !options.Rs485 && options.DirectMode) return kBusOrDirectStandIn;
  return code;
}

FrameKind FrameKindFor(uint16_t code, const LinkOptions& options) {
  code = EffectiveCode(code, options);
  if (kWordSumKind.has(code)) return FrameKind::kWordSum;
  if (kByteSumKind.has(code)) return FrameKind::kByteSum;
  if (kSCrc16Kind.has(code)) return FrameKind::kSCrc16;
  if (kCrc32Kind.has(code)) return FrameKind::kCrc32;
  if (kPaddedWordSumKind.has(code)) return FrameKind::kPaddedWordSum;
  if (kHexTextKind.has(code)) return FrameKind::kHexText;
  if (kRkKind.has(code) && !options.DirectRS) return FrameKind::kRk;
  return FrameKind::kStuffed;
}

bool RepliesDeframed(uint16_t code, const LinkOptions& options) {
  switch (FrameKindFor(code, options)) {
    case FrameKind::kWordSum:
      return kWordSumDeframed.has(EffectiveCode(code, options));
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

bool HidLinkActive(uint16_t code, const LinkOptions& options) {
  return kHidSet.has(code) && options.LinkChoice == 0;
}

}  // namespace isp
