/*
 * Simulates a device's entry into its bootloader as a three-stage machine: application, exchange,
 * bootloader. A line change drops partial frames and the phrase history. It starts the keyed or
 * plain exchange when the line matches the application's settings, and it makes a bootloader
 * prompt when the line matches the boot settings. Tool bytes feed either the exchange or the
 * phrase matcher, and every completed entry goes through Entered, which switches to the
 * bootloader.
 */
#include "sim/entry_model.h"

#include <algorithm>
#include <utility>

namespace isp::sim {

// config_ is declared before stage_ and the exchanges, so it is already filled when in_bootloader
// and the keyed fields are read below.
EntryModel::EntryModel(EntryModelConfig config)
    : config_(std::move(config)),
      stage_(config_.in_bootloader ? Stage::kBootloader : Stage::kApplication),
      keyed_({.initial_state = config_.initial_state,
              .key_tail = config_.key_tail,
              .new_state = config_.new_state,
              .answer_key = config_.answer_key}),
      plain_(config_.entry_block) {}

bool EntryModel::AtApp(const LineSettings& line) const {
  return line.open && line.baud == config_.app_baud && line.parity == config_.app_parity;
}

bool EntryModel::AtBoot(const LineSettings& line) const {
  // Bootloader prompts need boot_baud with no parity, whatever app_parity is.
  return line.open && line.baud == config_.boot_baud && line.parity == Parity::kNone;
}

DeviceReply EntryModel::Prompt() {
  ++prompts_sent_;
  return {{'?'}, config_.prompt_delay_ms};
}

DeviceReply EntryModel::Entered(const LineSettings& line) {
  stage_ = Stage::kBootloader;
  return AtBoot(line) ? Prompt() : DeviceReply{};
}

DeviceReply EntryModel::OnLineChange(const LineSettings& line, uint32_t /*now_ms*/) {
  // Any line change loses partial input: the phrase history and both decoders' half-built frames
  // are dropped.
  recent_.clear();
  keyed_.ResetFrame();
  plain_.ResetFrame();
  if (stage_ == Stage::kBootloader) return AtBoot(line) ? Prompt() : DeviceReply{};
  // In kExchange a line change only resets the frames; the exchange is not started again.
  if (stage_ != Stage::kApplication || !AtApp(line)) return {};
  if (config_.style == EntryModelConfig::Style::kKeyed) {
    // The noise goes first and the eight '?' follow it, all in one reply with the prompt delay.
    DeviceReply reply{config_.noise_before_prompts, config_.prompt_delay_ms};
    const std::vector<uint8_t> prompts = keyed_.Start();
    reply.bytes.insert(reply.bytes.end(), prompts.begin(), prompts.end());
    stage_ = Stage::kExchange;
    return reply;
  }
  if (config_.style == EntryModelConfig::Style::kPlain) {
    plain_.Start();
    stage_ = Stage::kExchange;
    return {{'?'}, config_.prompt_delay_ms};
  }
  // In phrase style the line change alone starts nothing; entry waits for the trigger bytes.
  return {};
}

DeviceReply EntryModel::OnByteFromTool(uint8_t byte, uint32_t /*now_ms*/,
                                       const LineSettings& line) {
  if (stage_ == Stage::kBootloader) return {};
  if (config_.style != EntryModelConfig::Style::kPhrase) {
    // A frame heard on other line settings arrives garbled: it never decodes.
    if (stage_ != Stage::kExchange || !AtApp(line)) return {};
    if (config_.style == EntryModelConfig::Style::kPlain) {
      return plain_.Push(byte) ? Entered(line) : DeviceReply{};
    }
    std::vector<uint8_t> answer;
    switch (keyed_.Push(byte, &answer)) {
      case KeyedExchange::Outcome::kAnswer:
        return {std::move(answer), config_.prompt_delay_ms};
      case KeyedExchange::Outcome::kEntered:
        return Entered(line);
      case KeyedExchange::Outcome::kNone:
        return {};
    }
    return {};
  }
  // In phrase style, a byte heard at the wrong settings clears the history, so the whole trigger
  // has to arrive on the application line.
  if (!AtApp(line)) {
    recent_.clear();
    return {};
  }
  recent_.push_back(byte);
  const std::vector<uint8_t>& t = config_.trigger;
  // The trigger matches only as the last t.size() bytes heard. For example, trigger A B with bytes
  // X, A, B matches on B. An empty trigger matches on the first byte.
  if (recent_.size() < t.size() || !std::equal(t.begin(), t.end(), recent_.end() - t.size())) {
    return {};
  }
  return Entered(line);
}

}  // namespace isp::sim
