/*
 * Tests Aes128 and the link chaining. FIPS-197 vectors fix the block cipher. A chaining written
 * straight from its definition then serves as the reference for LinkEncrypt over many lengths.
 * Further tests cover spelled-out small cases, one pinned ciphertext, the self-inverse tail, how
 * key text is cut and padded, and how a flipped ciphertext bit spreads.
 */
#include "transport/link_cipher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace isp {
namespace {

using Bytes = std::vector<uint8_t>;
using Block = std::array<uint8_t, 16>;

// Takes the block by value, so the caller's block is left as it was.
Block Encrypted(const Aes128& aes, Block block) {
  aes.EncryptBlock(block);
  return block;
}

Block Xor(const Block& a, const Block& b) {
  Block out;
  for (size_t i = 0; i < out.size(); ++i) out[i] = a[i] ^ b[i];
  return out;
}

// The caller must ensure offset + 16 is within data.
Block BlockAt(const Bytes& data, size_t offset) {
  Block block;
  std::copy_n(data.begin() + offset, block.size(), block.begin());
  return block;
}

// Distinct, non-repeating bytes, so that a misplaced byte shows.
Bytes Sample(size_t length) {
  Bytes data(length);
  // 37 is odd, so i * 37 + 11 mod 256 is distinct for any 256 consecutive i. Every length tested
  // here, up to 255, has no repeated byte.
  for (size_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(i * 37 + 11);
  return data;
}

// The vector is a by-value parameter, so the argument is untouched and the result is a changed
// copy.
Bytes Encrypt(Bytes data, std::span<const uint8_t> key_text) {
  LinkEncrypt(data, key_text);
  return data;
}

Bytes Decrypt(Bytes data, std::span<const uint8_t> key_text) {
  LinkDecrypt(data, key_text);
  return data;
}

struct AesVector {
  const char* name;
  Block key;
  Block plaintext;
  Block ciphertext;
};

TEST(Aes128, MatchesTheFipsVectorsBothWays) {
  const AesVector vectors[] = {
      {"Appendix B",
       {0x2B, 0x7E, 0x15, 0x16, 0x28, 0xAE, 0xD2, 0xA6, 0xAB, 0xF7, 0x15, 0x88, 0x09, 0xCF, 0x4F,
        0x3C},
       {0x32, 0x43, 0xF6, 0xA8, 0x88, 0x5A, 0x30, 0x8D, 0x31, 0x31, 0x98, 0xA2, 0xE0, 0x37, 0x07,
        0x34},
       {0x39, 0x25, 0x84, 0x1D, 0x02, 0xDC, 0x09, 0xFB, 0xDC, 0x11, 0x85, 0x97, 0x19, 0x6A, 0x0B,
        0x32}},
      {"Appendix C.1",
       {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E,
        0x0F},
       {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE,
        0xFF},
       {0x69, 0xC4, 0xE0, 0xD8, 0x6A, 0x7B, 0x04, 0x30, 0xD8, 0xCD, 0xB7, 0x80, 0x70, 0xB4, 0xC5,
        0x5A}},
  };
  for (const AesVector& v : vectors) {
    SCOPED_TRACE(v.name);
    const Aes128 aes(v.key);
    Block block = v.plaintext;
    aes.EncryptBlock(block);
    EXPECT_EQ(block, v.ciphertext);
    aes.DecryptBlock(block);
    EXPECT_EQ(block, v.plaintext);
  }
}

// The chaining written out from its definition, block by block into a new buffer, on top of the
// block cipher (which the FIPS vectors pin down).
Bytes ChainedByDefinition(const Bytes& plaintext, const Block& key) {
  const Aes128 aes(key);
  // The chaining's initial value, E(0).
  Block previous = Encrypted(aes, Block{});
  Bytes out;
  size_t offset = 0;
  for (; offset + 16 <= plaintext.size(); offset += 16) {
    previous = Encrypted(aes, Xor(BlockAt(plaintext, offset), previous));
    out.insert(out.end(), previous.begin(), previous.end());
  }
  // With no whole blocks, previous is still E(0), so the pad is E(E(0)). For length 0 the loop
  // below adds nothing.
  const Block pad = Encrypted(aes, previous);
  for (size_t i = 0; offset + i < plaintext.size(); ++i)
    out.push_back(plaintext[offset + i] ^ pad[i]);
  return out;
}

TEST(LinkCipher, FollowsTheChainingAndRoundTripsForEveryLength) {
  // These cover the empty case, tail-only lengths, exact block multiples, one byte either side of
  // a boundary, and 255 bytes (15 whole blocks and a 15-byte tail).
  const size_t lengths[] = {0, 1, 5, 15, 16, 17, 20, 31, 32, 33, 48, 255};
  constexpr size_t kGuard = 16;
  for (size_t length : lengths) {
    SCOPED_TRACE(testing::Message() << length << " bytes");
    const Bytes plaintext = Sample(length);
    const Bytes expected = ChainedByDefinition(plaintext, kSealedMessageKey);
    ASSERT_EQ(expected.size(), length);

    // Guard bytes on both sides: nothing outside the span may change.
    Bytes buffer(kGuard + length + kGuard, 0x5A);
    // The leading guard is 0xA5 and the trailing guard stays 0x5A. Their differing values make a
    // stray write on either side show.
    std::fill_n(buffer.begin(), kGuard, 0xA5);
    std::copy(plaintext.begin(), plaintext.end(), buffer.begin() + kGuard);
    const std::span<uint8_t> data(buffer.data() + kGuard, length);

    LinkEncrypt(data, kSealedMessageKey);
    EXPECT_EQ(Bytes(data.begin(), data.end()), expected);
    LinkDecrypt(data, kSealedMessageKey);
    EXPECT_EQ(Bytes(data.begin(), data.end()), plaintext);

    EXPECT_TRUE(
        std::all_of(buffer.begin(), buffer.begin() + kGuard, [](uint8_t b) { return b == 0xA5; }));
    EXPECT_TRUE(
        std::all_of(buffer.end() - kGuard, buffer.end(), [](uint8_t b) { return b == 0x5A; }));
  }
}

TEST(LinkCipher, SpelledOutCasesForFiveSixteenAndTwentyBytes) {
  const Aes128 aes(kSealedMessageKey);
  const Block e0 = Encrypted(aes, Block{});

  // 5 bytes: the data XOR the first 5 bytes of E(E(0)).
  const Bytes five = Sample(5);
  const Block pad = Encrypted(aes, e0);
  Bytes five_expected = five;
  for (size_t i = 0; i < 5; ++i) five_expected[i] ^= pad[i];
  EXPECT_EQ(Encrypt(five, kSealedMessageKey), five_expected);

  // 16 bytes X: E(X XOR E(0)).
  const Bytes sixteen = Sample(16);
  const Block y = Encrypted(aes, Xor(BlockAt(sixteen, 0), e0));
  EXPECT_EQ(Encrypt(sixteen, kSealedMessageKey), Bytes(y.begin(), y.end()));

  // 20 bytes: the first block as above, the last 4 XOR E(first ciphertext block).
  const Bytes twenty = Sample(20);
  const Bytes twenty_encrypted = Encrypt(twenty, kSealedMessageKey);
  const Block first = Encrypted(aes, Xor(BlockAt(twenty, 0), e0));
  const Block tail_pad = Encrypted(aes, first);
  EXPECT_EQ(BlockAt(twenty_encrypted, 0), first);
  for (size_t i = 0; i < 4; ++i)
    EXPECT_EQ(twenty_encrypted[16 + i], twenty[16 + i] ^ tail_pad[i]) << i;
}

// Pinned with an independent AES implementation: 0x00..0x24 under the sealed-message key text.
TEST(LinkCipher, MatchesAKnownCiphertextUnderTheSealedMessageKey) {
  const Bytes expected = {0x29, 0x86, 0x06, 0x61, 0x87, 0xED, 0x04, 0xC4, 0x70, 0x7E,
                          0x29, 0x07, 0xA3, 0x7F, 0x06, 0x29, 0x50, 0x41, 0x97, 0x86,
                          0x81, 0xFA, 0xC1, 0x26, 0xE0, 0x74, 0x3E, 0x12, 0x5B, 0x1E,
                          0xAA, 0xBC, 0x05, 0xD6, 0xAC, 0x17, 0xCD};
  // 37 bytes are two whole blocks and a 5-byte tail, so both chaining steps and the tail mask are
  // pinned.
  Bytes plaintext(37);
  for (size_t i = 0; i < plaintext.size(); ++i) plaintext[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(Encrypt(plaintext, kSealedMessageKey), expected);
  EXPECT_EQ(Decrypt(expected, kSealedMessageKey), plaintext);
}

TEST(LinkCipher, AShortPartialBlockIsItsOwnInverseEitherWay) {
  for (size_t length = 1; length < 16; ++length) {
    SCOPED_TRACE(testing::Message() << length << " bytes");
    const Bytes plaintext = Sample(length);
    const Bytes encrypted = Encrypt(plaintext, kSealedMessageKey);
    // Checks that the mask changes the bytes at all, so the equalities below are not trivially
    // met.
    EXPECT_NE(encrypted, plaintext);
    // A tail-only input is just XORed with E(E(0)), so decrypting the plaintext gives the same
    // bytes as encrypting it.
    EXPECT_EQ(Decrypt(plaintext, kSealedMessageKey), encrypted);
    EXPECT_EQ(Encrypt(encrypted, kSealedMessageKey), plaintext);
    EXPECT_EQ(Decrypt(encrypted, kSealedMessageKey), plaintext);
  }
}

TEST(LinkCipher, KeyTextIsCutOrZeroPaddedToSixteenBytes) {
  const Bytes plaintext = Sample(37);
  const Bytes long_text = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xA9,
                           0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F, 0x11, 0x22, 0x33, 0x44};
  const Bytes first_sixteen(long_text.begin(), long_text.begin() + 16);
  EXPECT_EQ(Encrypt(plaintext, long_text), Encrypt(plaintext, first_sixteen));
  Bytes sixteenth_changed = first_sixteen;
  sixteenth_changed[15] ^= 0x01;
  // Changing byte 15 changes the output, so the sixteenth byte is used and not cut.
  EXPECT_NE(Encrypt(plaintext, long_text), Encrypt(plaintext, sixteenth_changed));

  const Bytes short_text = {0xC1, 0xD2, 0xE3};
  Bytes padded(16, 0x00);
  std::copy(short_text.begin(), short_text.end(), padded.begin());
  EXPECT_EQ(Encrypt(plaintext, short_text), Encrypt(plaintext, padded));
  EXPECT_EQ(Decrypt(Encrypt(plaintext, short_text), short_text), plaintext);
  // Empty key text gives the same output as sixteen zero bytes, since LinkCrypt copies nothing
  // over the zeroed key.
  EXPECT_EQ(Encrypt(plaintext, Bytes{}), Encrypt(plaintext, Bytes(16, 0x00)));

  // Nothing carries over from a call under another key text.
  const Bytes before = Encrypt(plaintext, short_text);
  // The result is discarded on purpose. Each call builds its own Aes128, so the next call must
  // match the earlier one.
  Encrypt(plaintext, long_text);
  EXPECT_EQ(Encrypt(plaintext, short_text), before);
}

TEST(LinkCipher, ABitFlipGarblesItsBlockAndFlipsTheSameBitInTheNext) {
  const Bytes plaintext = Sample(48);
  Bytes tampered = Encrypt(plaintext, kSealedMessageKey);
  // Flips bit 3 of byte 5 in the first ciphertext block. The third block's ciphertext and the one
  // before it are untouched, so its plaintext must come back intact.
  tampered[5] ^= 0x08;
  const Bytes decrypted = Decrypt(tampered, kSealedMessageKey);

  int differing = 0;
  for (size_t i = 0; i < 16; ++i) differing += decrypted[i] != plaintext[i];
  // Decrypting the altered block through AES scatters the change, so more than half of its 16
  // bytes are expected to differ.
  EXPECT_GT(differing, 8) << "the tampered block should be garbled";
  for (size_t i = 16; i < 48; ++i) {
    // The second block's plaintext is D(C2) XOR C1, so the bit flipped in C1 reappears at byte 16
    // + 5.
    const uint8_t flip = i == 16 + 5 ? 0x08 : 0x00;
    EXPECT_EQ(decrypted[i], plaintext[i] ^ flip) << i;
  }
}

}  // namespace
}  // namespace isp
