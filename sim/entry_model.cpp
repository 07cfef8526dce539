#include "sim/entry_model.h"

#include <algorithm>
#include <utility>

namespace isp::sim {

EntryModel::EntryModel(EntryModelConfig config)
    : config_(std::move(config)),
      stage_(config_.in_bootloader ? Stage::kBootloader : Stage::kApplication) {}

bool EntryModel::AtApp(const LineSettings& line) const {
  return line.open && line.baud == config_.app_baud && line.parity == config_.app_parity;
}

bool EntryModel::AtBoot(const LineSettings& line) const {
  return line.open && line.baud == config_.boot_baud && line.parity == Parity::kNone;
}

DeviceReply EntryModel::Prompt() {
  ++prompts_sent_;
  return {{'?'}, config_.prompt_delay_ms};
}

DeviceReply EntryModel::OnLineChange(const LineSettings& line, uint32_t /*now_ms*/) {
  recent_.clear();
  decoder_.Reset();
  if (stage_ == Stage::kBootloader) return AtBoot(line) ? Prompt() : DeviceReply{};
  if (stage_ != Stage::kApplication || !AtApp(line)) return {};
  if (config_.style == EntryModelConfig::Style::kKeyed) {
    DeviceReply reply{config_.noise_before_prompts, config_.prompt_delay_ms};
    reply.bytes.insert(reply.bytes.end(), 8, '?');
    decoder_.scrambler().Set(true, config_.initial_state);
    stage_ = Stage::kAwaitKey;
    return reply;
  }
  if (config_.style == EntryModelConfig::Style::kPlain) {
    decoder_.scrambler().Set(false, 0);
    return {{'?'}, config_.prompt_delay_ms};
  }
  return {};
}

DeviceReply EntryModel::OnByteFromTool(uint8_t byte, uint32_t /*now_ms*/,
                                       const LineSettings& line) {
  if (stage_ == Stage::kBootloader) return {};
  if (config_.style != EntryModelConfig::Style::kPhrase) {
    // A frame heard on other line settings arrives garbled: it never decodes.
    if (!AtApp(line)) return {};
    if (decoder_.Push(byte) != DecodeStatus::kGood) return {};
    return OnFrame(decoder_.frame(), line);
  }
  if (!AtApp(line)) {
    recent_.clear();
    return {};
  }
  recent_.push_back(byte);
  const std::vector<uint8_t>& t = config_.trigger;
  if (recent_.size() < t.size() || !std::equal(t.begin(), t.end(), recent_.end() - t.size())) {
    return {};
  }
  stage_ = Stage::kBootloader;
  return AtBoot(line) ? Prompt() : DeviceReply{};
}

DeviceReply EntryModel::OnFrame(const ToolFrame& frame, const LineSettings& line) {
  const std::vector<uint8_t>& p = frame.payload;
  if (config_.style == EntryModelConfig::Style::kPlain) {
    if (p != config_.entry_block) {
      ++unexpected_frames_;
      return {};
    }
    stage_ = Stage::kBootloader;
    return AtBoot(line) ? Prompt() : DeviceReply{};
  }
  if (stage_ == Stage::kAwaitKey) {
    if (p.size() != 8 ||
        !std::equal(config_.key_tail.begin(), config_.key_tail.end(), p.begin() + 4)) {
      ++unexpected_frames_;
      return {};
    }
    key_request_ = p;
    if (!config_.answer_key) return {};
    const uint32_t s = config_.new_state;
    // The first four bytes echo the request's; the last four carry the new state.
    DeviceReply reply{
        {p[0], p[1], p[2], p[3], uint8_t(s), uint8_t(s >> 8), uint8_t(s >> 16), uint8_t(s >> 24)},
        config_.prompt_delay_ms};
    decoder_.scrambler().Set(true, s);
    stage_ = Stage::kAwaitPrompts;
    return reply;
  }
  if (stage_ == Stage::kAwaitPrompts && p == std::vector<uint8_t>(8, '?')) {
    stage_ = Stage::kBootloader;
    return AtBoot(line) ? Prompt() : DeviceReply{};
  }
  ++unexpected_frames_;
  return {};
}

}  // namespace isp::sim
