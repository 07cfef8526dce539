/*
 * A simulated bootloader that answers the frames its FrameResponder base decodes. Answer sorts
 * each frame into one of these: the session phrase, the nudge, identification, a session start, an
 * 'S' probe override, or an ordinary command. It records commands and their arrival times before
 * applying any scripted silence, script or refusal. Besides that, every raw byte goes through a
 * five-byte window so the session phrase is caught framed or not. A session start advances the
 * device's scramble state and checks it against the tool's before it switches the scrambler on.
 */
#include "sim/bootloader_responder.h"

#include <algorithm>

namespace isp::sim {
namespace {

constexpr uint8_t kIdentify = 'Y';
constexpr uint8_t kRefusal = '-';
constexpr uint8_t kNudge = 0xA4;
constexpr uint8_t kSessionStart = 0xC4;
constexpr size_t kSessionStartLength = 5;
// What the tool sends before a session start, unframed or in its outer frame.
constexpr uint8_t kSessionPhrase[5] = {0x00, 0x00, 0x01, 0x00, 0xBA};
constexpr uint8_t kFixedAnswer[4] = {0x31, 0x30, 0x33, 0x94};

// Wraps modulo 256, e.g. 0xF0 + 0x20 gives 0x10.
uint8_t Sum(std::span<const uint8_t> bytes) {
  uint8_t s = 0;
  for (uint8_t b : bytes) s = uint8_t(s + b);
  return s;
}

bool IsPhrase(std::span<const uint8_t> bytes) {
  return std::ranges::equal(bytes, std::span<const uint8_t>(kSessionPhrase));
}

}  // namespace

bool BootloaderResponder::IsSessionPhrase(std::span<const uint8_t> payload) {
  return IsPhrase(payload);
}

// For kW with version "1.23" and type 0x0102 this gives 'W' '1' '.' '2' '3' 0x02 and then the sum
// 0x1D.
std::vector<uint8_t> IdentificationAnswer(const Identity& identity, bool spoiled) {
  if (identity.form == IdentForm::kFixed) {
    std::vector<uint8_t> out(std::begin(kFixedAnswer), std::end(kFixedAnswer));
    // A spoiled fixed answer has the low bit of its last byte flipped.
    if (spoiled) out.back() ^= 0x01;
    return out;
  }
  // Indexed by the enum's value, so its order must follow IdentForm from kShortV to kComplement;
  // kFixed has already returned and never indexes it.
  static constexpr uint8_t kLead[] = {'v', 'W', 'Y', 'L', 'V'};
  std::vector<uint8_t> out{kLead[int(identity.form)]};
  out.insert(out.end(), identity.version.begin(), identity.version.end());
  const uint8_t hi = uint8_t(identity.type >> 8), lo = uint8_t(identity.type);
  switch (identity.form) {
    case IdentForm::kShortV:
      break;
    case IdentForm::kW:
      out.push_back(lo);
      break;
    case IdentForm::kY:
      out.insert(out.end(), {hi, lo});
      break;
    case IdentForm::kL:
      out.insert(out.end(), {hi, lo, identity.extra});
      break;
    case IdentForm::kComplement: {
      const uint8_t a = uint8_t(identity.check_word >> 8), b = uint8_t(identity.check_word);
      // The complement form carries no sum; spoiling leaves b uncomplemented, so b and ~b no
      // longer match.
      out.insert(out.end(), {hi, lo, a, b, uint8_t(~a), uint8_t(spoiled ? b : ~b)});
      return out;
    }
    case IdentForm::kFixed:
      break;
  }
  // The sum covers the lead, version and type bytes; spoiling adds one to it.
  out.push_back(uint8_t(Sum(out) + (spoiled ? 1 : 0)));
  return out;
}

BootloaderResponder::BootloaderResponder(uint16_t device_type_code)
    : FrameResponder(device_type_code) {}

DeviceReply BootloaderResponder::OnByteFromTool(uint8_t byte, uint32_t now_ms,
                                                const LineSettings& line) {
  DeviceReply reply = FrameResponder::OnByteFromTool(byte, now_ms, line);
  // The phrase before a session start switches the device's scrambler off, whether it came
  // unframed (the stuffed kind) or inside a frame.
  recent_.push_back(byte);
  // Keeps only the last five bytes, the phrase's length.
  if (recent_.size() > sizeof kSessionPhrase) recent_.erase(recent_.begin());
  if (IsPhrase(recent_)) scrambler().SetOn(false);
  return reply;
}

ScriptedReply BootloaderResponder::Answer(const ToolFrame& frame, uint32_t now_ms,
                                          const LineSettings& line) {
  const std::vector<uint8_t>& p = frame.payload;
  if (IsPhrase(p)) {
    scrambler().SetOn(false);
    return ScriptedReply::Silence();
  }
  // The nudge is neither recorded nor counted against silent frames.
  if (p.size() == 1 && p[0] == kNudge) return ScriptedReply::Silence();
  const bool identify = p.size() == 1 && p[0] == kIdentify;
  const bool session = p.size() == kSessionStartLength && p[0] == kSessionStart;
  // Probe overrides count neither as commands nor as identification.
  const bool command = !identify && !session && !frame.s_override;
  if (identify) ++identify_requests_;
  if (command) {
    commands_.push_back(p);
    command_times_.push_back(now_ms);
  }
  // Silence applies after recording, so silenced frames still appear in commands() and
  // identify_requests(). A silenced session start never reaches SessionStart and so leaves the
  // scramble state unchanged.
  if (silent_frames_ > 0) {
    --silent_frames_;
    return ScriptedReply::Silence();
  }
  if (frame.s_override) {
    if (probe_answer_.empty()) return ScriptedReply::Silence();
    return ScriptedReply::Body(probe_answer_, reply_delay_ms_);
  }
  if (identify) return IdentifyAnswer(frame);
  if (session) return SessionStart(frame);
  // Scripted replies serve only ordinary commands, in order, and only while frames are not being
  // silenced.
  if (!command_script_.empty()) {
    ScriptedReply next = std::move(command_script_.front());
    command_script_.pop_front();
    return next;
  }
  return Confirm(frame);
}

ScriptedReply BootloaderResponder::Confirm(const ToolFrame& frame) const {
  if (!refuse_first_) return ScriptedReply::Ack(reply_delay_ms_);
  const ReplyContext context = ReplyContextFor(frame, config().relay_ff);
  const FrameKind kind = config().reply_kind;
  const std::vector<uint8_t> refusal =
      kind == FrameKind::kSCrc16 ? SNakBody() : std::vector<uint8_t>{kRefusal};
  // The refusal and the acknowledgement share one reply context and go out back to back in a
  // single wire reply.
  std::vector<uint8_t> wire = EncodeReply(kind, context, refusal);
  const std::vector<uint8_t> ack = EncodeReply(kind, context, AckBody(kind));
  wire.insert(wire.end(), ack.begin(), ack.end());
  return ScriptedReply::Wire(std::move(wire), reply_delay_ms_);
}

ScriptedReply BootloaderResponder::IdentifyAnswer(const ToolFrame& frame) {
  // Every answer advances the count, including those given with the relayed identity, so the
  // alternation counts relayed answers too.
  const bool second = alternate_.has_value() && identities_given_ % 2 == 1;
  ++identities_given_;
  const Identity& identity = frame.relay == 1 && relayed_identity_ ? *relayed_identity_
                             : second                               ? *alternate_
                                                                    : identity_;
  std::vector<uint8_t> answer = IdentificationAnswer(identity, spoil_identity_);
  switch (config().reply_kind) {
    case FrameKind::kCrc32:
    case FrameKind::kPaddedWordSum:
      // These kinds take the first byte of a longer reply as its reply code.
      answer.insert(answer.begin(), kIdentify);
      break;
    case FrameKind::kSCrc16:
      // The 'S' kind reports its version answer through the data header; the tool puts the 'V'
      // back in front.
      if (!answer.empty() && answer[0] == 'V') {
        // The 'V' is dropped, and the rest of the answer goes into a data body of the version
        // form.
        answer = SDataBody(kSFormVersion, std::span(answer).subspan(1));
      }
      break;
    default:
      break;
  }
  return ScriptedReply::Body(std::move(answer), reply_delay_ms_);
}

ScriptedReply BootloaderResponder::SessionStart(const ToolFrame& frame) {
  ++session_starts_;
  // The state is advanced before the comparison and stays advanced even on refusal. From state 0
  // with increment k, the first start must carry k.
  session_state_ += session_increment_;
  const std::vector<uint8_t>& p = frame.payload;
  const uint32_t tool_state =
      uint32_t(p[1]) | uint32_t(p[2]) << 8 | uint32_t(p[3]) << 16 | uint32_t(p[4]) << 24;
  if (tool_state != session_state_) {
    return ScriptedReply::Body({kRefusal}, reply_delay_ms_);
  }
  ++sessions_confirmed_;
  scrambler().Set(true, session_state_);
  // Counted from 1: with from 2 and count 1, only the second start loses its confirmation. The
  // scrambler is already on, so the device runs the session that the tool never hears confirmed.
  if (session_starts_ >= unconfirmed_from_ && session_starts_ < unconfirmed_from_ + unconfirmed_count_) {
    return ScriptedReply::Silence();
  }
  return ScriptedReply::Ack(reply_delay_ms_);
}

}  // namespace isp::sim
