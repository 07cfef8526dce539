/*
 * Implements AES-128 and the link chaining on top of it. All field arithmetic and both
 * substitution tables are built at compile time from XTime and Multiply. Aes128's constructor
 * expands the key once, and EncryptBlock and DecryptBlock then apply the rounds to one block in
 * place. LinkCrypt builds a fresh Aes128 from the key text on each call, chains whole blocks, and
 * masks any tail. LinkEncrypt and LinkDecrypt differ only in the flag they pass.
 */
#include "transport/link_cipher.h"

#include <algorithm>

namespace isp {
namespace {

using Block = std::span<uint8_t, Aes128::kBlockSize>;

// Arithmetic in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1.
constexpr uint8_t XTime(uint8_t b) {
  // Multiplies by x: a shift left, reduced by 0x1B when the top bit falls out. Example: 0x57 gives
  // 0xAE, and 0x80 gives 0x1B.
  return static_cast<uint8_t>((b << 1) ^ ((b & 0x80) ? 0x1B : 0));
}

constexpr uint8_t Multiply(uint8_t a, uint8_t b) {
  uint8_t product = 0;
  // Shift-and-add on b's bits, doubling a each step. Example: 0x57 times 0x13 (bits 0x10, 0x02,
  // 0x01) is 0x07 ^ 0xAE ^ 0x57 = 0xFE.
  for (; b != 0; b >>= 1) {
    if (b & 1) product ^= a;
    a = XTime(a);
  }
  return product;
}

// a^254, which is the multiplicative inverse of a, and 0 for 0.
constexpr uint8_t Inverse(uint8_t a) {
  uint8_t result = 1;
  uint8_t square = a;
  // After step i, square is a^(2^i), and result has gathered a^(2+4+...+2^i). At i = 7 it is
  // a^254. Zero stays zero throughout.
  for (int i = 1; i < 8; ++i) {  // 254 = 2 + 4 + ... + 128
    square = Multiply(square, square);
    result = Multiply(result, square);
  }
  return result;
}

constexpr uint8_t RotateLeft(uint8_t b, int n) {
  // Called only with n from 1 to 4.
  return static_cast<uint8_t>((b << n) | (b >> (8 - n)));
}

// The S-box: the inverse in GF(2^8) followed by the affine transformation with constant 0x63.
constexpr std::array<uint8_t, 256> kSBox = [] {
  std::array<uint8_t, 256> box{};
  for (int i = 0; i < 256; ++i) {
    // Inverse(0) is 0, so entry 0 comes from the constant alone.
    const uint8_t b = Inverse(static_cast<uint8_t>(i));
    box[i] = b ^ RotateLeft(b, 1) ^ RotateLeft(b, 2) ^ RotateLeft(b, 3) ^ RotateLeft(b, 4) ^ 0x63;
  }
  return box;
}();

constexpr std::array<uint8_t, 256> kInverseSBox = [] {
  std::array<uint8_t, 256> box{};
  // Every slot is filled only because kSBox is a permutation of 0..255.
  for (int i = 0; i < 256; ++i) box[kSBox[i]] = static_cast<uint8_t>(i);
  return box;
}();

// These pin a few table entries at compile time, so a slip in XTime, Multiply or Inverse fails the
// build.
static_assert(kSBox[0x00] == 0x63 && kSBox[0x53] == 0xED && kSBox[0xFF] == 0x16);
static_assert(kInverseSBox[0x63] == 0x00 && kInverseSBox[0xED] == 0x53);

uint32_t SubWord(uint32_t w) {
  // Substitutes each byte of the word in place, keeping the byte order.
  return static_cast<uint32_t>(kSBox[w >> 24]) << 24 |
         static_cast<uint32_t>(kSBox[(w >> 16) & 0xFF]) << 16 |
         static_cast<uint32_t>(kSBox[(w >> 8) & 0xFF]) << 8 | kSBox[w & 0xFF];
}

// One byte left, e.g. 0xAABBCCDD becomes 0xBBCCDDAA.
uint32_t RotWord(uint32_t w) { return (w << 8) | (w >> 24); }

// The state holds byte (row r, column c) at index r + 4c, which is the order of the block's bytes.
void AddRoundKey(Block state, const uint32_t* round_key) {
  for (int c = 0; c < 4; ++c) {
    // Word c supplies column c, its most significant byte going to row 0.
    for (int r = 0; r < 4; ++r)
      state[r + 4 * c] ^= static_cast<uint8_t>(round_key[c] >> (24 - 8 * r));
  }
}

void SubBytes(Block state) {
  for (uint8_t& b : state) b = kSBox[b];
}

void InvSubBytes(Block state) {
  for (uint8_t& b : state) b = kInverseSBox[b];
}

// Row r moves r places to the left.
void ShiftRows(Block state) {
  std::array<uint8_t, 16> old;
  std::copy(state.begin(), state.end(), old.begin());
  for (int r = 1; r < 4; ++r) {
    // Row r of column c takes the old byte from column c + r mod 4. Example: row 1 of column 3
    // comes from column 0.
    for (int c = 0; c < 4; ++c) state[r + 4 * c] = old[r + 4 * ((c + r) % 4)];
  }
}

void InvShiftRows(Block state) {
  std::array<uint8_t, 16> old;
  std::copy(state.begin(), state.end(), old.begin());
  for (int r = 1; r < 4; ++r) {
    // The same index pairs as ShiftRows with source and target swapped, so it undoes it exactly.
    for (int c = 0; c < 4; ++c) state[r + 4 * ((c + r) % 4)] = old[r + 4 * c];
  }
}

// Each column times the circulant matrix with first row (m0 m1 m2 m3).
void MixWith(Block state, uint8_t m0, uint8_t m1, uint8_t m2, uint8_t m3) {
  for (int c = 0; c < 4; ++c) {
    uint8_t* col = &state[4 * c];
    // The column is overwritten in place, so its four old bytes are kept first.
    const uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
    col[0] = Multiply(a0, m0) ^ Multiply(a1, m1) ^ Multiply(a2, m2) ^ Multiply(a3, m3);
    col[1] = Multiply(a0, m3) ^ Multiply(a1, m0) ^ Multiply(a2, m1) ^ Multiply(a3, m2);
    col[2] = Multiply(a0, m2) ^ Multiply(a1, m3) ^ Multiply(a2, m0) ^ Multiply(a3, m1);
    col[3] = Multiply(a0, m1) ^ Multiply(a1, m2) ^ Multiply(a2, m3) ^ Multiply(a3, m0);
  }
}

void MixColumns(Block state) { MixWith(state, 0x02, 0x03, 0x01, 0x01); }

void InvMixColumns(Block state) { MixWith(state, 0x0E, 0x0B, 0x0D, 0x09); }

void XorInto(std::span<uint8_t> target, std::span<const uint8_t> mask) {
  // mask must be at least as long as target. Here target is a whole block or a tail of at most 15
  // bytes, and mask is always 16.
  for (size_t i = 0; i < target.size(); ++i) target[i] ^= mask[i];
}

// Both directions share everything but the treatment of whole blocks.
void LinkCrypt(std::span<uint8_t> data, std::span<const uint8_t> key_text, bool decrypt) {
  std::array<uint8_t, Aes128::kKeySize> key{};
  // Key text longer than 16 bytes is cut; shorter text leaves the value-initialized zero bytes.
  std::copy_n(key_text.begin(), std::min(key_text.size(), key.size()), key.begin());
  const Aes128 aes(key);

  std::array<uint8_t, Aes128::kBlockSize> chain{};
  // The initial value is E(zero block), the same for both directions.
  aes.EncryptBlock(chain);

  // Example: 37 bytes give whole = 32, two chained blocks and a 5-byte tail. Under 16 bytes, whole
  // is 0 and the loop is skipped.
  const size_t whole = data.size() - data.size() % Aes128::kBlockSize;
  for (size_t offset = 0; offset < whole; offset += Aes128::kBlockSize) {
    Block block = data.subspan(offset).first<Aes128::kBlockSize>();
    if (decrypt) {
      // The block is decrypted in place, so its ciphertext must be saved first to chain into the
      // next block.
      std::array<uint8_t, Aes128::kBlockSize> ciphertext;
      std::copy(block.begin(), block.end(), ciphertext.begin());
      aes.DecryptBlock(block);
      XorInto(block, chain);
      chain = ciphertext;
    } else {
      XorInto(block, chain);
      aes.EncryptBlock(block);
      std::copy(block.begin(), block.end(), chain.begin());
    }
  }

  if (whole < data.size()) {
    // After the loop, chain holds the last ciphertext block in both directions. The mask E(chain)
    // is therefore identical, and the tail step is its own inverse.
    aes.EncryptBlock(chain);
    XorInto(data.subspan(whole), chain);
  }
}

}  // namespace

Aes128::Aes128(std::span<const uint8_t, kKeySize> key) {
  for (int i = 0; i < 4; ++i) {
    // Key bytes enter the first four words most significant first.
    words_[i] = static_cast<uint32_t>(key[4 * i]) << 24 |
                static_cast<uint32_t>(key[4 * i + 1]) << 16 |
                static_cast<uint32_t>(key[4 * i + 2]) << 8 | key[4 * i + 3];
  }
  // Every fourth word takes RotWord, SubWord and the round constant in its top byte. The constant
  // doubles via XTime: 0x01, 0x02, ..., 0x80, 0x1B, 0x36 for i = 4..40.
  uint8_t round_constant = 0x01;
  for (size_t i = 4; i < words_.size(); ++i) {
    uint32_t temp = words_[i - 1];
    if (i % 4 == 0) {
      temp = SubWord(RotWord(temp)) ^ static_cast<uint32_t>(round_constant) << 24;
      round_constant = XTime(round_constant);
    }
    words_[i] = words_[i - 4] ^ temp;
  }
}

void Aes128::EncryptBlock(std::span<uint8_t, kBlockSize> block) const {
  // One AddRoundKey, nine full rounds, then a last round with no MixColumns.
  AddRoundKey(block, &words_[0]);
  for (int round = 1; round < kRounds; ++round) {
    SubBytes(block);
    ShiftRows(block);
    MixColumns(block);
    AddRoundKey(block, &words_[4 * round]);
  }
  SubBytes(block);
  ShiftRows(block);
  AddRoundKey(block, &words_[4 * kRounds]);
}

void Aes128::DecryptBlock(std::span<uint8_t, kBlockSize> block) const {
  // The steps run in reverse order. InvMixColumns follows AddRoundKey, so the expanded round keys
  // serve without a separate decryption schedule.
  AddRoundKey(block, &words_[4 * kRounds]);
  for (int round = kRounds - 1; round > 0; --round) {
    InvShiftRows(block);
    InvSubBytes(block);
    AddRoundKey(block, &words_[4 * round]);
    InvMixColumns(block);
  }
  InvShiftRows(block);
  InvSubBytes(block);
  AddRoundKey(block, &words_[0]);
}

void LinkEncrypt(std::span<uint8_t> data, std::span<const uint8_t> key_text) {
  LinkCrypt(data, key_text, /*decrypt=*/false);
}

void LinkDecrypt(std::span<uint8_t> data, std::span<const uint8_t> key_text) {
  LinkCrypt(data, key_text, /*decrypt=*/true);
}

}  // namespace isp
