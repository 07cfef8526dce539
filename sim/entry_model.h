// A device in its application that goes into its bootloader only when the tool does what its
// family needs: the entry phrase and word on the right line settings, the keyed exchange of the
// scrambled-link families, or the plain entry block after its prompt. In the bootloader it
// prompts '?' whenever the line is at the bootloader's settings.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/device_frames.h"
#include "sim/entry_exchanges.h"
#include "sim/sim_device.h"

namespace isp::sim {

struct EntryModelConfig {
  enum class Style : uint8_t {
    kPhrase,  // `trigger` as raw bytes, ending in the entry word or parameter byte
    kKeyed,   // eight '?', the key request, 8 answer bytes, eight '?' back (stuffed frames)
    kPlain,   // a '?' from the application, then `entry_block` in an unscrambled stuffed frame
  };
  Style style = Style::kPhrase;
  // The line on which the application listens.
  uint32_t app_baud = 19200;
  Parity app_parity = Parity::kNone;
  // The line on which the bootloader prompts (always without parity).
  uint32_t boot_baud = 19200;
  uint32_t prompt_delay_ms = 20;
  bool in_bootloader = false;  // starts in its bootloader (a re-entry)

  std::vector<uint8_t> trigger{};  // kPhrase
  // kKeyed
  std::vector<uint8_t> noise_before_prompts{};  // sent ahead of the eight '?'
  uint32_t initial_state = 0;
  std::vector<uint8_t> key_tail{};
  uint32_t new_state = 0;
  bool answer_key = true;  // false: the key request gets no answer
  // kPlain
  std::vector<uint8_t> entry_block{};
};

class EntryModel : public SimDevice {
 public:
  explicit EntryModel(EntryModelConfig config);

  DeviceReply OnByteFromTool(uint8_t byte, uint32_t now_ms, const LineSettings& line) override;
  DeviceReply OnLineChange(const LineSettings& line, uint32_t now_ms) override;

  // The application now listens at another speed (a device that was replaced or reset).
  void set_app_baud(uint32_t baud) { config_.app_baud = baud; }

  bool in_bootloader() const { return stage_ == Stage::kBootloader; }
  int prompts_sent() const { return prompts_sent_; }
  // The key request as the device de-scrambled it (kKeyed).
  const std::vector<uint8_t>& key_request() const { return keyed_.key_request(); }
  // Stuffed frames that were not what the device expected at the time.
  int unexpected_frames() const { return keyed_.unexpected_frames() + plain_.unexpected_frames(); }

 private:
  enum class Stage : uint8_t { kApplication, kExchange, kBootloader };

  bool AtApp(const LineSettings& line) const;
  bool AtBoot(const LineSettings& line) const;
  DeviceReply Prompt();
  // The exchange ended: the bootloader runs, and prompts when the line is at its settings.
  DeviceReply Entered(const LineSettings& line);

  EntryModelConfig config_;
  Stage stage_;
  std::vector<uint8_t> recent_;
  KeyedExchange keyed_;
  PlainExchange plain_;
  int prompts_sent_ = 0;
};

}  // namespace isp::sim
