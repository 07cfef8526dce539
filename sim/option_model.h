// A simulated bootloader with option registers: it answers the option reads of one option kind
// from the bytes it holds, takes the unprotect, write and unlock commands, and answers the
// register-signature read, so tests can see what a tool did to its options.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/bootloader_responder.h"

namespace isp::sim {

class OptionModel : public BootloaderResponder {
 public:
  enum class Kind : uint8_t {
    kPaired,        // '5' answers a mark byte, 7 (value, complement) pairs and a check pair
    kPlain,         // '5' answers a mark byte, 7 plain bytes and a check pair
    kThreeByte,     // A0 answers 3 bytes, B1 the first and the last
    kSixByte,       // B0 answers 6 bytes
    kAcknowledged,  // A4 answers '+' once the option keys were given
    kNone,          // no option registers: every option command is refused
  };
  // The mark byte of an unprotected paired device (a plain device is protected by it).
  static constexpr uint8_t kUnprotectedMark = 0xAA;
  static constexpr uint8_t kErased = 0xFF;

  OptionModel(uint16_t device_type_code, Kind kind);

  // The option bytes: 14 for kPaired (as read, pairs), 7 for kPlain, 3 or 6 for the others.
  void set_options(std::vector<uint8_t> bytes) { options_ = std::move(bytes); }
  const std::vector<uint8_t>& options() const { return options_; }
  // Unprotecting erases the option bytes to FF.
  void set_protected(bool on) { protected_ = on; }
  bool is_protected() const { return protected_; }
  // The value A3 / B3 gives the third byte of the three-byte kind.
  void set_third_byte_default(uint8_t value) { third_default_ = value; }
  // Spoils the check pair of the paired-byte answers.
  void set_spoil_check(bool on) { spoil_check_ = on; }
  // Stops answering option reads (and the signature read).
  void set_mute(bool on) { mute_ = on; }
  // The answer to DD; silence when empty.
  void set_signature_answer(std::vector<uint8_t> answer) { signature_ = std::move(answer); }
  // The acknowledged kind's options start right.
  void set_keys_given(bool on) { keys_given_ = on; }

  bool flash_unlocked() const { return flash_unlocked_; }
  bool restarting() const { return restarting_; }
  // A4 probes of the acknowledged kind (not among commands(): the base takes A4 for a nudge).
  int probes() const { return probes_; }
  // Option-unlock sequences that arrived (either order), for the paired kinds.
  int unlock_sequences() const { return unlock_sequences_; }

 protected:
  ScriptedReply Answer(const ToolFrame& frame, uint32_t now_ms, const LineSettings& line) override;

 private:
  ScriptedReply OptionCommand(const ToolFrame& frame);
  std::vector<uint8_t> PairedAnswer() const;

  Kind kind_;
  std::vector<uint8_t> options_;
  bool protected_ = false;
  uint8_t third_default_ = 0xF8;
  bool spoil_check_ = false;
  bool mute_ = false;
  std::vector<uint8_t> signature_;
  bool keys_given_ = false;
  bool flash_key1_ = false;
  bool flash_unlocked_ = false;
  bool restarting_ = false;
  int unlock_sequences_ = 0;
  int probes_ = 0;
};

}  // namespace isp::sim
