/*
 * Turns a payload into the bytes the tool sends, through the link's own framers and with the
 * options each kind uses. It runs reply bytes through the link's de-framer one at a time,
 * collecting whatever that pushes into the link's ring.
 */
#include "sim/tool_side.h"

#include <iterator>

#include "link/deframers.h"
#include "link/framers.h"

namespace isp::sim {

std::vector<uint8_t> FrameToolRequest(FrameKind kind, std::span<const uint8_t> payload,
                                      const ToolRequestOptions& options) {
  switch (kind) {
    case FrameKind::kWordSum:
      return FrameWordSum(options.address, payload);
    case FrameKind::kByteSum:
      return FrameByteSum(options.address, payload);
    case FrameKind::kSCrc16: {
      std::vector<uint8_t> s_override = options.s_override;
      return FrameSCrc16(options.address, options.code, payload, s_override);
    }
    case FrameKind::kCrc32:
      return FrameCrc32(RelayPrefixed(payload, options.relay));
    case FrameKind::kPaddedWordSum:
      return FramePaddedWordSum(payload);
    case FrameKind::kHexText:
      return FrameHexText(payload);
    case FrameKind::kRk:
      return FrameRk(options.code, payload);
    case FrameKind::kStuffed: {
      StuffedScrambler off;
      // With no scrambler given, a default one is used and its advanced state is thrown away. With
      // one, the state FrameStuffed advances is written back, so the next request continues from
      // it.
      StuffedScrambler& scrambler = options.scrambler ? *options.scrambler : off;
      bool on = scrambler.on();
      uint32_t state = scrambler.state();
      StuffedFrame frame = FrameStuffed(payload, on, state);
      scrambler.Set(on, state);
      std::vector<uint8_t> out;
      for (const Bytes& piece : frame.pieces) out.insert(out.end(), piece.begin(), piece.end());
      return out;
    }
    case FrameKind::kRaw:
      break;
  }
  // kRaw, like any value outside the cases, sends the payload unchanged.
  return {payload.begin(), payload.end()};
}

void ToolReplyReader::Push(uint8_t byte) {
  // The tool takes "RK", stuffed and raw replies raw.
  DeframeByte(kind_, byte, link_, options_);
  uint8_t b;
  while (link_.Ring.Pop(&b)) ring_.push_back(b);
}

}  // namespace isp::sim
