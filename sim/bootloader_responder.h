// A simulated bootloader on top of the FrameResponder: it answers the identification command 'Y'
// in one of the answer forms, confirms other commands with '+', starts scrambled sessions, and
// can be told to misbehave (stay silent, spoil its answers, alternate between two identities,
// refuse first). Flash and option registers are for the models built on it.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/entry_data.h"
#include "sim/sim_device.h"

namespace isp::sim {

// The forms of the identification answer. Versions are four characters "d.dd".
enum class IdentForm : uint8_t {
  kShortV,      // 'v' version sum                           (6 bytes, no type)
  kW,           // 'W' version type sum                      (7 bytes, one type byte)
  kY,           // 'Y' version type_hi type_lo sum           (8 bytes)
  kL,           // 'L' version type_hi type_lo extra sum     (9 bytes)
  kComplement,  // 'V' version type_hi type_lo a b ~a ~b     (11 bytes, no sum)
  kFixed,       // the fixed four bytes 31 30 33 94
};

struct Identity {
  IdentForm form = IdentForm::kW;
  std::string version = "1.23";
  uint16_t type = 0;
  uint8_t extra = 0;             // the 'L' form's extra byte
  uint16_t check_word = 0x5AC3;  // a, b of the 'V' form
};

// The identification answer's bytes as the bootloader means them (before framing). `spoiled`
// breaks its check: the sum byte, or the complement of b.
std::vector<uint8_t> IdentificationAnswer(const Identity& identity, bool spoiled = false);

class BootloaderResponder : public FrameResponder {
 public:
  static constexpr int kForever = 1 << 30;
  // The device's initial scramble state unless told otherwise.
  static constexpr uint32_t kDefaultSessionState = 0;
  // The phrase the tool sends before a session start (unframed, or as the payload of an outer
  // frame): it switches the scrambler off and gets no answer.
  static bool IsSessionPhrase(std::span<const uint8_t> payload);

  explicit BootloaderResponder(uint16_t device_type_code);

  void SetIdentity(const Identity& identity) { identity_ = identity; }
  // With a second identity the answers to 'Y' alternate: the first, the second, the first, …
  void SetAlternateIdentity(std::optional<Identity> identity) { alternate_ = std::move(identity); }
  // The identity the module behind relay 1 gives, when it is not this one.
  void SetRelayedIdentity(std::optional<Identity> identity) { relayed_identity_ = std::move(identity); }
  // Identification answers with a broken check.
  void set_spoil_identity(bool on) { spoil_identity_ = on; }
  // The next `count` frames (commands and 'Y' alike) get no answer.
  void set_silent_frames(int count) { silent_frames_ = count; }
  // Session starts number `from` to `from + count - 1` (counted from 1) are taken, but their
  // confirmation is lost on the way.
  void set_unconfirmed_sessions(int from, int count) {
    unconfirmed_from_ = from;
    unconfirmed_count_ = count;
  }
  // Every confirmation is preceded by a '-' (for the reply kinds that pass bytes as they are).
  void set_refuse_first(bool on) { refuse_first_ = on; }
  void set_reply_delay_ms(uint32_t ms) { reply_delay_ms_ = ms; }
  // The device's copy of the scramble state that a session start advances and checks.
  void set_session_state(uint32_t state) { session_state_ = state; }
  void set_session_increment(uint32_t increment) { session_increment_ = increment; }
  // Answers for the next commands (not 'Y' or a session start), in order; once they are used
  // up, commands are confirmed.
  void ScriptCommand(ScriptedReply reply) { command_script_.push_back(std::move(reply)); }
  // The answer to the 'S' kind's probe frames (the tool's override); silence when empty.
  void set_probe_answer(std::vector<uint8_t> body) { probe_answer_ = std::move(body); }

  // 'Y' commands received, answered or not.
  int identify_requests() const { return identify_requests_; }
  int session_starts() const { return session_starts_; }
  int sessions_confirmed() const { return sessions_confirmed_; }
  // Commands other than 'Y', the session start and the line phrases, in arrival order, answered
  // or not.
  const std::vector<std::vector<uint8_t>>& commands() const { return commands_; }
  // Arrival times (virtual ms) of those commands.
  const std::vector<uint32_t>& command_times() const { return command_times_; }

  DeviceReply OnByteFromTool(uint8_t byte, uint32_t now_ms, const LineSettings& line) override;

 protected:
  ScriptedReply Answer(const ToolFrame& frame, uint32_t now_ms, const LineSettings& line) override;

  // A confirmation in this device's reply kind (with the refusal in front when set).
  ScriptedReply Confirm(const ToolFrame& frame) const;
  ScriptedReply IdentifyAnswer(const ToolFrame& frame);
  ScriptedReply SessionStart(const ToolFrame& frame);

 private:
  Identity identity_;
  std::optional<Identity> alternate_;
  std::optional<Identity> relayed_identity_;
  bool spoil_identity_ = false;
  int silent_frames_ = 0;
  int unconfirmed_from_ = 0;
  int unconfirmed_count_ = 0;
  bool refuse_first_ = false;
  uint32_t reply_delay_ms_ = 0;
  uint32_t session_state_ = kDefaultSessionState;
  uint32_t session_increment_ = kScrambleSessionIncrement;
  std::vector<uint8_t> probe_answer_;
  std::deque<ScriptedReply> command_script_;

  std::vector<uint8_t> recent_;  // the last raw bytes from the tool, to spot the session phrase
  int identify_requests_ = 0;
  int identities_given_ = 0;
  int session_starts_ = 0;
  int sessions_confirmed_ = 0;
  std::vector<std::vector<uint8_t>> commands_;
  std::vector<uint32_t> command_times_;
};

}  // namespace isp::sim
