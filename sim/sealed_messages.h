// The device's side of the sealed messages: reading the tool's sealed messages off the line and
// sealing the device's own. A sealed message is FF FF FF FF, two length bytes (the high one with
// bit 7 set) and a body enciphered with the link cipher: 4 filler bytes, the data, filler up to
// 12 bytes, and the CRC-32 (start FFFFFFFF) over the two length bytes and all of that, most
// significant byte first.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace isp::sim {

// The whole message carrying `data` (at most 247 bytes); the filler bytes count up from `filler`.
std::vector<uint8_t> SealMessage(std::span<const uint8_t> data, uint8_t filler = 0x5A);

// Takes the line's bytes one at a time and gives the data of every sealed message whose CRC is
// good. Bytes outside a message are skipped; a message with a wrong CRC is dropped (and counted).
class SealedReader {
 public:
  std::optional<std::vector<uint8_t>> Push(uint8_t byte);
  int bad_messages() const { return bad_messages_; }

 private:
  enum class Stage : uint8_t { kSeeking, kLengthHigh, kLengthLow, kBody };
  Stage stage_ = Stage::kSeeking;
  int ff_run_ = 0;
  uint8_t hi_ = 0, lo_ = 0;
  size_t length_ = 0;
  std::vector<uint8_t> body_;
  int bad_messages_ = 0;
};

}  // namespace isp::sim
