/*
 * Implements the FrameResponder. Each byte from the tool goes through the decoder of the request
 * kind, and every good frame is recorded, answered through the virtual Answer() and framed in the
 * reply kind by Respond(). For the hex-text and "RK" request kinds, the payloads of the outer
 * frames also feed a second, stuffed decoder, so a stuffed command split over several outer frames
 * is answered once, when its last piece arrives. The base Answer() hands out the scripted replies
 * in order and then the default reply.
 */
#include "sim/sim_device.h"

#include <algorithm>

namespace isp::sim {

// inner_stuffed holds only for the hex-text and "RK" request kinds; relay_ff keeps its default of
// false until set_relay_ff changes it.
ResponderConfig ResponderConfig::ForCode(uint16_t code) {
  const FrameKind request = RequestKindForCode(code);
  return {.request_kind = request,
          .reply_kind = ReplyKindForCode(code),
          .inner_stuffed = request == FrameKind::kHexText || request == FrameKind::kRk};
}

FrameResponder::FrameResponder(const ResponderConfig& config)
    : config_(config), decoder_(MakeFrameDecoder(config.request_kind)) {}

StuffedDecoder& FrameResponder::stuffed() {
  // With a stuffed request kind the outer decoder is itself the stuffed decoder, so its scrambler
  // is the one used; every other kind uses the inner decoder's.
  if (config_.request_kind == FrameKind::kStuffed) return static_cast<StuffedDecoder&>(*decoder_);
  return inner_;
}

DeviceReply FrameResponder::OnByteFromTool(uint8_t byte, uint32_t now_ms,
                                           const LineSettings& line) {
  DeviceReply out;
  // Only a finished good frame goes on: kBad adds to the bad count, and any other status means the
  // frame is still incomplete.
  const DecodeStatus status = decoder_->Push(byte);
  if (status == DecodeStatus::kBad) ++bad_frames_;
  if (status != DecodeStatus::kGood) return out;
  const ToolFrame outer = decoder_->frame();
  if (!config_.inner_stuffed) {
    Respond(outer, now_ms, line, out);
    return out;
  }
  // Pieces of a stuffed frame travel in several outer frames; an outer frame that neither
  // belongs to one nor finishes one is a command of its own.
  const bool was_idle = inner_.Idle();
  // An outer frame is answered as a command of its own only if the inner decoder was idle before
  // it and is idle after it, and no stuffed frame finished inside it. For example, the head of a
  // split stuffed frame leaves the inner decoder busy, so it gets no answer.
  bool finished = false;
  for (uint8_t b : outer.payload) {
    const DecodeStatus inner = inner_.Push(b);
    if (inner == DecodeStatus::kBad) ++bad_frames_;
    if (inner != DecodeStatus::kGood) continue;
    finished = true;
    ToolFrame frame = inner_.frame();
    // The inner frame takes the outer frame's address, so the reply context built from it matches
    // the outer request.
    frame.address = outer.address;
    Respond(frame, now_ms, line, out);
  }
  if (!finished && was_idle && inner_.Idle()) Respond(outer, now_ms, line, out);
  return out;
}

DeviceReply FrameResponder::AnswerFrame(const ToolFrame& frame, uint32_t now_ms,
                                        const LineSettings& line) {
  DeviceReply out;
  Respond(frame, now_ms, line, out);
  return out;
}

void FrameResponder::Respond(const ToolFrame& frame, uint32_t now_ms, const LineSettings& line,
                             DeviceReply& out) {
  ++good_frames_;
  frames_.push_back(frame);
  const ScriptedReply reply = Answer(frame, now_ms, line);
  std::vector<uint8_t> bytes;
  const ReplyContext context = ReplyContextFor(frame, config_.relay_ff);
  switch (reply.form) {
    case ScriptedReply::Form::kAck:
      bytes = EncodeReply(config_.reply_kind, context, AckBody(config_.reply_kind));
      break;
    case ScriptedReply::Form::kBody:
      bytes = EncodeReply(config_.reply_kind, context, reply.bytes);
      break;
    case ScriptedReply::Form::kWire:
      bytes = reply.bytes;
      break;
    case ScriptedReply::Form::kSilence:
      return;
  }
  // When one call answers several frames, the delay comes from the first reply that reaches this
  // point while out is still empty; later replies only append their bytes.
  if (out.bytes.empty()) out.delay_ms = reply.delay_ms;
  out.bytes.insert(out.bytes.end(), bytes.begin(), bytes.end());
  for (const LaterBytes& later : reply.later) {
    out.later.push_back({later.delay_ms, EncodeReply(config_.reply_kind, context, later.bytes)});
  }
}

ScriptedReply FrameResponder::Answer(const ToolFrame& frame, uint32_t now_ms,
                                     const LineSettings& line) {
  // With the script used up, every frame gets the default reply, which is an Ack unless
  // SetDefaultReply changed it.
  if (script_.empty()) return default_reply_;
  ScriptedReply next = std::move(script_.front());
  script_.pop_front();
  return next;
}

}  // namespace isp::sim
