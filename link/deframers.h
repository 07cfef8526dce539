// The receive side of the frame kinds: every byte from the line goes through the de-framer of the
// kind in use, and only the payloads of good frames reach the payload ring. Bad checksums, markers
// and lengths are dropped silently; RxCount still shows that bytes came.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/frame_kinds.h"
#include "link/link_state.h"

namespace isp {

// The receive frame buffer's capacity: a frame that cannot fit is no frame.
inline constexpr size_t kRxFrameCapacity = 255;

// Takes one byte from the line for the code in use: de-frames it, or puts it straight into the
// ring when replies of that code are taken raw.
void ReceiveByte(uint8_t b, LinkState& link, const LinkOptions& options);

// One byte through the de-framer of `kind`; the kinds without one put it straight into the ring.
void DeframeByte(FrameKind kind, uint8_t b, LinkState& link, const LinkOptions& options);

// The de-framers themselves, by kind.
void DeframeWordSum(uint8_t b, LinkState& link);
void DeframeByteSum(uint8_t b, LinkState& link);
void DeframeSCrc16(uint8_t b, LinkState& link);
void DeframeCrc32(uint8_t b, LinkState& link, const LinkOptions& options);
void DeframePaddedWordSum(uint8_t b, LinkState& link);
void DeframeHexText(uint8_t b, LinkState& link);

// Empties the frame buffer, the hex-text accumulator, RxCount and the ring.
void ResetReceive(LinkState& link);

}  // namespace isp
