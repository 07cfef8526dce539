/*
 * Seals the device's messages and reads the tool's. SealMessage builds the body, appends its CRC,
 * enciphers it with the link cipher and puts the FF and length header in front. SealedReader
 * undoes this one byte at a time: it finds an FF run, reads the length, collects a body of the
 * size that length implies, deciphers it and checks the CRC.
 */
#include "sim/sealed_messages.h"

#include <algorithm>

#include "link/check_functions.h"
#include "transport/link_cipher.h"

namespace isp::sim {
namespace {

constexpr size_t kMaxLength = 247;
constexpr size_t kMinBody = 12;
constexpr size_t kFillerLead = 4;
constexpr size_t kCrcBytes = 4;
constexpr uint8_t kLengthFlag = 0x80;
constexpr int kHeaderFfs = 3;        // a reader is armed by three FF in a row
constexpr size_t kHeaderLength = 6;  // FF FF FF FF and the two length bytes

// The register takes the two length bytes before the body, so a corrupted length also fails the
// check.
uint32_t SealCrc(uint8_t hi, uint8_t lo, std::span<const uint8_t> body) {
  return Crc32(body, Crc32Step(Crc32Step(kCrc32Start, hi), lo));
}

}  // namespace

std::vector<uint8_t> SealMessage(std::span<const uint8_t> data, uint8_t filler) {
  // Longer data is cut to 247 bytes, and the length field gives the cut length.
  const size_t length = std::min(data.size(), kMaxLength);
  const uint8_t hi = uint8_t((length >> 8) | kLengthFlag), lo = uint8_t(length);
  std::vector<uint8_t> body;
  for (size_t i = 0; i < kFillerLead; ++i) body.push_back(filler++);
  body.insert(body.end(), data.begin(), data.begin() + length);
  while (body.size() < kMinBody) body.push_back(filler++);
  const uint32_t crc = SealCrc(hi, lo, body);
  for (int shift = 24; shift >= 0; shift -= 8) body.push_back(uint8_t(crc >> shift));
  LinkEncrypt(body, kSealedMessageKey);
  // Starting from all FF provides the four header FF bytes.
  std::vector<uint8_t> message(kHeaderLength + body.size(), 0xFF);
  message[4] = hi;
  message[5] = lo;
  std::copy(body.begin(), body.end(), message.begin() + kHeaderLength);
  return message;
}

std::optional<std::vector<uint8_t>> SealedReader::Push(uint8_t b) {
  switch (stage_) {
    case Stage::kSeeking:
      ff_run_ = b == 0xFF ? ff_run_ + 1 : 0;
      // Any further FF bytes of the header are absorbed in kLengthHigh.
      if (ff_run_ >= kHeaderFfs) stage_ = Stage::kLengthHigh;
      return std::nullopt;
    case Stage::kLengthHigh:
      if (b == 0xFF) return std::nullopt;  // more of the header
      hi_ = b;
      stage_ = Stage::kLengthLow;
      return std::nullopt;
    case Stage::kLengthLow:
      lo_ = b;
      length_ = size_t(hi_ & ~kLengthFlag) << 8 | lo_;
      ff_run_ = 0;
      // An impossible length drops back to seeking with the FF run reset.
      stage_ = length_ > kMaxLength ? Stage::kSeeking : Stage::kBody;
      body_.clear();
      return std::nullopt;
    case Stage::kBody: {
      body_.push_back(b);
      // The body is length + 8 bytes, or at least 16. For example, length 3 needs 16 bytes and
      // length 20 needs 28.
      if (body_.size() < std::max(length_ + kFillerLead + kCrcBytes, kMinBody + kCrcBytes)) {
        return std::nullopt;
      }
      // The reader returns to seeking before the check, so a bad message does not stall it.
      stage_ = Stage::kSeeking;
      LinkDecrypt(body_, kSealedMessageKey);
      const std::span<const uint8_t> content = std::span(body_).first(body_.size() - kCrcBytes);
      const uint8_t* tail = body_.data() + content.size();
      const uint32_t sent =
          uint32_t(tail[0]) << 24 | uint32_t(tail[1]) << 16 | uint32_t(tail[2]) << 8 | tail[3];
      if (SealCrc(hi_, lo_, content) != sent) {
        ++bad_messages_;
        return std::nullopt;
      }
      return std::vector<uint8_t>(body_.begin() + kFillerLead,
                                  body_.begin() + kFillerLead + length_);
    }
  }
  return std::nullopt;
}

}  // namespace isp::sim
