// The device's side of the two framed entry exchanges, as pieces that a simulated device feeds
// with the tool's bytes: the keyed exchange of the scrambled-link families (eight '?', the key
// request answered with a new scramble state, eight '?' back) and the plain exchange (the fixed
// entry block in an unscrambled stuffed frame).
#pragma once

#include <cstdint>
#include <vector>

#include "sim/device_frames.h"

namespace isp::sim {

struct KeyedExchangeConfig {
  uint32_t initial_state = 0;       // the scramble state the key request comes with
  std::vector<uint8_t> key_tail{};  // the last four bytes of the key request
  uint32_t new_state = 0;           // what the answer gives the tool
  bool answer_key = true;           // false: the key request gets no answer
};

class KeyedExchange {
 public:
  enum class Outcome : uint8_t {
    kNone,     // nothing to do (a byte of a frame, or a frame that was not expected)
    kAnswer,   // the key request came: send `answer`
    kEntered,  // the eight '?' came back: the bootloader runs
  };

  explicit KeyedExchange(KeyedExchangeConfig config) : config_(std::move(config)) {}

  // The device opens the exchange: the eight '?' it sends, and its decoder armed with the
  // initial state.
  std::vector<uint8_t> Start();
  // One byte the tool wrote (stuffed frames). `answer` receives the answer to the key request.
  Outcome Push(uint8_t byte, std::vector<uint8_t>* answer);
  // Forgets a frame in progress (the line changed).
  void ResetFrame() { decoder_.Reset(); }

  bool started() const { return stage_ != Stage::kIdle; }
  bool entered() const { return stage_ == Stage::kEntered; }
  // The key request as the device de-scrambled it.
  const std::vector<uint8_t>& key_request() const { return key_request_; }
  // Frames that were not what the device expected at the time.
  int unexpected_frames() const { return unexpected_frames_; }
  // The device's scramble state now: after the entry, where the tool's state is too.
  uint32_t scramble_state() const { return decoder_.scrambler().state(); }

 private:
  enum class Stage : uint8_t { kIdle, kAwaitKey, kAwaitPrompts, kEntered };

  KeyedExchangeConfig config_;
  Stage stage_ = Stage::kIdle;
  StuffedDecoder decoder_;
  std::vector<uint8_t> key_request_;
  int unexpected_frames_ = 0;
};

class PlainExchange {
 public:
  explicit PlainExchange(std::vector<uint8_t> entry_block) : block_(std::move(entry_block)) {}

  // The device is ready for the block: its decoder takes unscrambled frames.
  void Start();
  // One byte the tool wrote; true when it ended the entry block's frame.
  bool Push(uint8_t byte);
  void ResetFrame() { decoder_.Reset(); }

  bool entered() const { return entered_; }
  int unexpected_frames() const { return unexpected_frames_; }

 private:
  std::vector<uint8_t> block_;
  StuffedDecoder decoder_;
  bool entered_ = false;
  int unexpected_frames_ = 0;
};

}  // namespace isp::sim
