/*
 * Runs the device's side of the keyed and plain entry exchanges byte by byte. Each exchange feeds
 * the tool's bytes to its own StuffedDecoder and acts only when a whole frame decodes. The keyed
 * exchange waits for the key request, answers it and re-arms the decoder with the new state, then
 * waits for the eight '?' to come back. The plain exchange accepts one frame equal to the entry
 * block.
 */
#include "sim/entry_exchanges.h"

#include <algorithm>

namespace isp::sim {
namespace {

constexpr size_t kPrompts = 8;
constexpr size_t kKeyRequestLength = 8;
constexpr size_t kKeyTailAt = 4;

}  // namespace

std::vector<uint8_t> KeyedExchange::Start() {
  decoder_.Reset();
  // The decoder is re-armed with the initial state here, so a restarted exchange forgets the new
  // state of an earlier run.
  decoder_.scrambler().Set(true, config_.initial_state);
  stage_ = Stage::kAwaitKey;
  return std::vector<uint8_t>(kPrompts, '?');
}

KeyedExchange::Outcome KeyedExchange::Push(uint8_t byte, std::vector<uint8_t>* answer) {
  if (stage_ == Stage::kIdle || stage_ == Stage::kEntered) return Outcome::kNone;
  if (decoder_.Push(byte) != DecodeStatus::kGood) return Outcome::kNone;
  const std::vector<uint8_t>& p = decoder_.frame().payload;
  if (stage_ == Stage::kAwaitKey) {
    // A request is taken only when it is 8 bytes long and the bytes from index 4 on match
    // key_tail. Anything else counts as unexpected, and the stage stays where it is.
    if (p.size() != kKeyRequestLength ||
        !std::equal(config_.key_tail.begin(), config_.key_tail.end(), p.begin() + kKeyTailAt)) {
      ++unexpected_frames_;
      return Outcome::kNone;
    }
    key_request_ = p;
    // With answer_key false, the request is recorded but the stage stays at kAwaitKey, so this
    // exchange never reaches kEntered.
    if (!config_.answer_key) return Outcome::kNone;
    const uint32_t s = config_.new_state;
    // The first four bytes echo the request's; the last four carry the new state.
    *answer = {
        p[0], p[1], p[2], p[3], uint8_t(s), uint8_t(s >> 8), uint8_t(s >> 16), uint8_t(s >> 24)};
    // From here on the decoder de-scrambles with the new state, so the returning '?' frame has to
    // be scrambled with it.
    decoder_.scrambler().Set(true, s);
    stage_ = Stage::kAwaitPrompts;
    return Outcome::kAnswer;
  }
  if (p == std::vector<uint8_t>(kPrompts, '?')) {
    stage_ = Stage::kEntered;
    return Outcome::kEntered;
  }
  ++unexpected_frames_;
  return Outcome::kNone;
}

void PlainExchange::Start() {
  decoder_.Reset();
  decoder_.scrambler().Set(false, 0);
}

bool PlainExchange::Push(uint8_t byte) {
  if (entered_ || decoder_.Push(byte) != DecodeStatus::kGood) return false;
  if (decoder_.frame().payload != block_) {
    ++unexpected_frames_;
    return false;
  }
  entered_ = true;
  return true;
}

}  // namespace isp::sim
