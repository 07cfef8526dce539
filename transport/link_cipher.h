// The cipher of the sealed frames: AES-128 with a chaining of our own that enciphers a byte string
// of any length in place without changing its length.
//
// Whole 16-byte blocks are chained as in CBC, with the encryption of the zero block as the initial
// value. A trailing partial block of 1..15 bytes is XORed with the encryption of the last
// ciphertext block (of the initial value when the data is shorter than a block); that step is the
// same both ways, so a partial block is its own inverse.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace isp {

// The key text of the sealed messages, the same for both directions.
inline constexpr std::array<uint8_t, 16> kSealedMessageKey = {
    0x3C, 0x6E, 0xF3, 0x72, 0xA5, 0x4F, 0xF5, 0x3A, 0x51, 0x0E, 0x52, 0x7F, 0x9B, 0x05, 0x68, 0x8C};

// AES with 128-bit keys (FIPS-197): 10 rounds, bytes in and out in the standard column order.
class Aes128 {
 public:
  static constexpr size_t kBlockSize = 16;
  static constexpr size_t kKeySize = 16;

  explicit Aes128(std::span<const uint8_t, kKeySize> key);

  // Both work in place on one block.
  void EncryptBlock(std::span<uint8_t, kBlockSize> block) const;
  void DecryptBlock(std::span<uint8_t, kBlockSize> block) const;

 private:
  static constexpr int kRounds = 10;
  // The expanded key: 4 words per round key, each word's bytes most significant first.
  std::array<uint32_t, 4 * (kRounds + 1)> words_;
};

// Enciphers `data` in place. The AES key is the first 16 bytes of `key_text`, padded with zero
// bytes when it is shorter. Any length is accepted; empty data is left as it is.
void LinkEncrypt(std::span<uint8_t> data, std::span<const uint8_t> key_text);

// The inverse of LinkEncrypt under the same key text.
void LinkDecrypt(std::span<uint8_t> data, std::span<const uint8_t> key_text);

}  // namespace isp
