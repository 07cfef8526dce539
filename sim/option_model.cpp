/*
 * Answers a tool's option commands from option bytes whose layout depends on Kind. Answer handles
 * the acknowledged kind's A4 probe itself. It then passes every other frame to the base, which
 * records it, and keeps the base's reply only for identification, session and overridden frames.
 * The rest go to OptionCommand, which dispatches on the kind. The flags for protection, keys,
 * flash unlock, mute and restarting persist across frames, so the order of commands matters. For
 * example, the second flash key counts only after the first, and a six-byte write silences the
 * model for good.
 */
#include "sim/option_model.h"

#include <algorithm>
#include <span>

#include "link/check_functions.h"
#include "link/entry_data.h"

namespace isp::sim {
namespace {

constexpr uint8_t kRefusal = '-';
constexpr uint8_t kProbe = 0xA4;
constexpr uint8_t kCheckX = 0x9B, kCheckY = 0x45;
constexpr uint8_t kFlashKey1[] = {0xCC, 0x23, 0x01, 0x67, 0x45};
constexpr uint8_t kFlashKey2[] = {0xCC, 0xAB, 0x89, 0xEF, 0xCD};
constexpr uint8_t kOptionKeys[] = {0xA5, 0x3B, 0x2A, 0x19, 0x08, 0x7F, 0x6E, 0x5D, 0x4C};
// The six-byte write is matched only on its length and lead byte. Its content is ignored, and the
// options become kSixByteWritten.
constexpr size_t kSixByteWriteLength = 23;
constexpr uint8_t kSixByteWritten[6] = {0xD9, 0x02, 0xFF, 0xFF, 0xFF, 0xFC};

// std::ranges::equal compares lengths too, so a payload with extra trailing bytes does not match a
// command.
bool Is(std::span<const uint8_t> payload, std::span<const uint8_t> command) {
  return std::ranges::equal(payload, command);
}

}  // namespace

// Paired holds 14 bytes (7 value/complement pairs), plain holds 7, and the acknowledged and none
// kinds keep no option bytes.
OptionModel::OptionModel(uint16_t device_type_code, Kind kind)
    : BootloaderResponder(device_type_code), kind_(kind) {
  switch (kind) {
    case Kind::kPaired:
      options_.assign(14, 0x00);
      break;
    case Kind::kPlain:
      options_.assign(7, 0x00);
      break;
    case Kind::kThreeByte:
      options_ = {0x01, 0xF8, 0xF8};
      break;
    case Kind::kSixByte:
      options_.assign(std::begin(kSixByteWritten), std::end(kSixByteWritten));
      break;
    case Kind::kAcknowledged:
    case Kind::kNone:
      break;
  }
}

ScriptedReply OptionModel::Answer(const ToolFrame& frame, uint32_t now_ms,
                                  const LineSettings& line) {
  const std::vector<uint8_t>& p = frame.payload;
  // The probe is handled before the base so it is counted here. It is silent while muted or
  // restarting, '+' once the keys were given, and '-' otherwise.
  if (kind_ == Kind::kAcknowledged && p.size() == 1 && p[0] == kProbe) {
    ++probes_;
    if (mute_ || restarting_) return ScriptedReply::Silence();
    return keys_given_ ? ScriptedReply::Ack() : ScriptedReply::Body({kRefusal});
  }
  const bool identify = p.size() == 1 && p[0] == 'Y';
  const bool session = p.size() == 5 && p[0] == 0xC4;
  // The base records the command (and answers the identification and session commands, and
  // takes the session phrase without an answer).
  ScriptedReply base = BootloaderResponder::Answer(frame, now_ms, line);
  if (identify || session || IsSessionPhrase(p) || frame.s_override || restarting_) {
    // While restarting, even the frames the base answers get silence.
    return restarting_ ? ScriptedReply::Silence() : base;
  }
  return OptionCommand(frame);
}

std::vector<uint8_t> OptionModel::PairedAnswer() const {
  // The mark has opposite meanings for the two kinds. A paired device is marked when unprotected
  // and a plain one when protected: for kPaired with protected_ false, answer[0] is 0xAA.
  const bool marked = kind_ == Kind::kPaired ? !protected_ : protected_;
  std::vector<uint8_t> answer(options_.size() + 1);
  answer[0] = marked ? kUnprotectedMark : 0x00;
  std::copy(options_.begin(), options_.end(), answer.begin() + 1);
  // The check pair covers the mark byte and all options, so a paired answer is 14 + 1 + 2 = 17
  // bytes. Spoiling flips bit 0 of x only.
  StuffedCheck check{kCheckX, kCheckY};
  for (uint8_t b : answer) check.Step(b);
  answer.push_back(uint8_t(check.x ^ (spoil_check_ ? 1 : 0)));
  answer.push_back(check.y);
  return answer;
}

ScriptedReply OptionModel::OptionCommand(const ToolFrame& frame) {
  const std::vector<uint8_t>& p = frame.payload;
  const ScriptedReply refuse = ScriptedReply::Body({kRefusal});
  // Refusing empty payloads here keeps every p[0] below in range.
  if (p.empty()) return refuse;
  const bool paired = kind_ == Kind::kPaired || kind_ == Kind::kPlain;

  // The signature read is taken for every kind, before the kind dispatch.
  if (p.size() == 1 && p[0] == 0xDD) {
    if (mute_ || signature_.empty()) return ScriptedReply::Silence();
    return ScriptedReply::Body(signature_);
  }
  if (paired) {
    // Either half of the unlock is confirmed and counted on its own, in no required order, and
    // changes no other state.
    if (Is(p, kOptionUnlockFirst) || Is(p, kOptionUnlockSecond)) {
      ++unlock_sequences_;
      return Confirm(frame);
    }
    if (p.size() == 1 && p[0] == '5') {
      return mute_ ? ScriptedReply::Silence() : ScriptedReply::Body(PairedAnswer());
    }
    const bool unprotect_plain = p.size() == 1 && p[0] == '4';
    const bool unprotect_paired = p.size() == 2 && p[0] == '4' && p[1] == 0xAA;
    // The plain kind takes '4' alone and the paired kind '4' AA. The other form falls through to
    // refusal.
    if ((kind_ == Kind::kPlain && unprotect_plain) ||
        (kind_ == Kind::kPaired && unprotect_paired)) {
      protected_ = false;
      std::ranges::fill(options_, kErased);
      return Confirm(frame);
    }
    // A write needs one byte per option after '3' (15 bytes for paired, 8 for plain) and an
    // unprotected device.
    if (p[0] == '3' && p.size() == options_.size() + 1 && !protected_) {
      options_.assign(p.begin() + 1, p.end());
      return Confirm(frame);
    }
    return refuse;
  }

  switch (kind_) {
    case Kind::kThreeByte: {
      // Muting silences only the two reads; key and register commands are still handled.
      if (mute_ && p.size() == 1 && (p[0] == 0xA0 || p[0] == 0xB1)) return ScriptedReply::Silence();
      if (p.size() == 1 && p[0] == 0xA0) return ScriptedReply::Body(options_);
      if (p.size() == 1 && p[0] == 0xB1) return ScriptedReply::Body({options_[0], options_[2]});
      if (Is(p, kFlashKey1)) {
        flash_key1_ = true;
        return Confirm(frame);
      }
      // The second key unlocks only after the first. The first key's flag is never cleared.
      if (Is(p, kFlashKey2) && flash_key1_) {
        flash_unlocked_ = true;
        return Confirm(frame);
      }
      // Register commands need the flash unlock and a one-byte payload. A1/B2, A2 and A3/B3 each
      // reset one option byte.
      if (!flash_unlocked_ || p.size() != 1) return refuse;
      switch (p[0]) {
        case 0xA1:
        case 0xB2:
          options_[0] = 0x01;
          return Confirm(frame);
        case 0xA2:
          options_[1] = 0xF8;
          return Confirm(frame);
        case 0xA3:
        case 0xB3:
          options_[2] = third_default_;
          return Confirm(frame);
        default:
          return refuse;
      }
    }
    case Kind::kSixByte:
      if (p.size() == 1 && p[0] == 0xB0) {
        return mute_ ? ScriptedReply::Silence() : ScriptedReply::Body(options_);
      }
      if (p.size() == kSixByteWriteLength && p[0] == 0xB1) {
        options_.assign(std::begin(kSixByteWritten), std::end(kSixByteWritten));
        // From here on, Answer returns silence for every frame.
        restarting_ = true;
        return ScriptedReply::Silence();
      }
      return refuse;
    case Kind::kAcknowledged:
      if (Is(p, kOptionKeys)) {
        keys_given_ = true;
        return Confirm(frame);
      }
      return refuse;
    default:
      return refuse;
  }
}

}  // namespace isp::sim
