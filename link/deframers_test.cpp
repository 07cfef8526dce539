/*
 * Builds replies of each frame kind as a device writes them and feeds them byte by byte through
 * ReceiveByte. Each test then reads back what reached the payload ring. The builders mirror the
 * layouts the de-framers read, so the tests cover good frames, single-bit flips, cut frames, noise
 * before a marker, and overlong announcements. They also cover the S and CRC-32 reply variants,
 * the hex-text accumulator limit and a lapped ring. A last test pins the check functions to known
 * values for "123456789".
 */
#include "link/deframers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/check_functions.h"
#include "link/framers.h"

namespace isp {
namespace {

using Bytes = std::vector<uint8_t>;

// Pops until the ring is empty.
Bytes Drain(LinkState& link) {
  Bytes out;
  uint8_t b;
  while (link.Ring.Pop(&b)) out.push_back(b);
  return out;
}

// Feeds each byte through ReceiveByte and then drains, so the result also holds anything an
// earlier call left in the ring.
Bytes Feed(LinkState& link, const LinkOptions& options, const Bytes& bytes) {
  for (uint8_t b : bytes) ReceiveByte(b, link, options);
  return Drain(link);
}

// Sum16 is the rotating 16-bit sum over bytes [from, to).
uint16_t Sum16(const Bytes& bytes, size_t from, size_t to) {
  uint16_t sum = kRotSum16Start;
  for (size_t i = from; i < to; ++i) sum = RotSum16Step(sum, bytes[i]);
  return sum;
}

// Replies as a device writes them, built from the layouts the de-framers read.
Bytes WordSumReply(uint16_t address, const Bytes& payload) {
  // The length byte is the payload size plus two, and the sum starts at the address, index 2.
  // Example: payload 1 2 3 gives 05 and a 12-byte frame.
  Bytes f{0xFF, 0xFF, uint8_t(address >> 8), uint8_t(address), uint8_t(payload.size() + 2),
          0xFF, 0x00};  // the byte after the FF marker is not passed on
  f.insert(f.end(), payload.begin(), payload.end());
  const uint16_t sum = Sum16(f, 2, f.size());
  f.push_back(uint8_t(sum >> 8));
  f.push_back(uint8_t(sum));
  return f;
}

Bytes SReply(const Bytes& r) {
  // 'S' and 0x81 carry the required top bit, and the two length bytes are filled in low-high once
  // the total is known. The total counts the CRC, so a one-byte r makes an 8-byte frame.
  Bytes f{'S', 0x81, 0, 0, 0x04};
  f.insert(f.end(), r.begin(), r.end());
  const size_t len = f.size() + 2;
  f[2] = uint8_t(len);
  f[3] = uint8_t(len >> 8);
  const uint16_t crc = Crc16(f, kCrc16Start);
  f.push_back(uint8_t(crc));
  f.push_back(uint8_t(crc >> 8));
  return f;
}

// Uses the send-side framer, so receiving is checked against what sending produces.
Bytes Crc32Reply(const Bytes& rest) { return FrameCrc32(rest); }

Bytes PaddedReply(const Bytes& rest) {
  // Two 00 bytes, the remainder's size plus one, the FF marker, the remainder, and a sum over
  // everything before it.
  Bytes f{0x00, 0x00, uint8_t(rest.size() + 1), 0xFF};
  f.insert(f.end(), rest.begin(), rest.end());
  const uint16_t sum = Sum16(f, 0, f.size());
  f.push_back(uint8_t(sum >> 8));
  f.push_back(uint8_t(sum));
  return f;
}

// 00 'f' 'l', three hex digits of the count, two per byte, the sum from 7 over the digits, 'X'.
Bytes HexReply(const Bytes& payload) {
  // The count is '0' plus two hex digits of the size, so payloads stay below 256 bytes. The sum
  // covers the count and payload digits.
  static const char kDigits[] = "0123456789ABCDEF";
  Bytes digits;
  auto put = [&](uint8_t b) {
    digits.push_back(uint8_t(kDigits[b >> 4]));
    digits.push_back(uint8_t(kDigits[b & 15]));
  };
  digits.push_back('0');
  put(uint8_t(payload.size()));
  for (uint8_t b : payload) put(b);
  uint8_t sum = 7;
  for (uint8_t c : digits) sum = RotSum8Step(sum, c);
  Bytes f{0x00, 'f', 'l'};
  f.insert(f.end(), digits.begin(), digits.end());
  // put appends the two sum digits to digits, and the next line copies those last two into the
  // frame before the closing 'X'.
  put(sum);
  f.insert(f.end(), digits.end() - 2, digits.end());
  f.push_back('X');
  return f;
}

Bytes ByteSumReply(const Bytes& payload) {
  // FF FF 00, the payload size plus three, 81 00, the payload, and an 8-byte sum of all earlier
  // bytes.
  Bytes f{0xFF, 0xFF, 0x00, uint8_t(payload.size() + 3), 0x81, 0x00};
  f.insert(f.end(), payload.begin(), payload.end());
  uint8_t sum = 0;
  for (uint8_t b : f) sum = uint8_t(sum + b);
  f.push_back(sum);
  return f;
}

// One row per frame kind: a device code that selects the kind, a reply builder, and what goes in
// and comes out.
struct Kind {
  const char* name;
  uint16_t code;
  Bytes (*reply)(const Bytes&);
  Bytes wire_payload;  // what the reply carries
  Bytes payload;       // what reaches the ring
};

Bytes WordSum(const Bytes& p) { return WordSumReply(0x0102, p); }

// The S data row shows type 'Y' becoming a leading 'V'. The CRC-32 and padded rows show reply code
// 'R' taken off.
const Kind kKinds[] = {
    {"word-sum", 193, WordSum, {1, 2, 3}, {1, 2, 3}},
    {"byte-sum", 159, ByteSumReply, {9, 8, 7}, {9, 8, 7}},
    {"S data", 190, SReply, {0x90, 0x00, 0x1B, 0x9C, 0x7F, 'Y', 5, 6}, {'V', 5, 6}},
    {"CRC-32", 166, Crc32Reply, {'R', 4, 5}, {4, 5}},
    {"padded word-sum", 210, PaddedReply, {'R', 4, 5}, {4, 5}},
    {"hex-text", 24, HexReply, {0x00, 0xAB, 0x10}, {0x00, 0xAB, 0x10}},
};

// A fresh link with default options gives exactly the expected payload for each kind.
TEST(Deframers, GoodRepliesOfEveryKindReachTheRing) {
  for (const Kind& k : kKinds) {
    LinkState link;
    link.DeviceTypeCode = k.code;
    EXPECT_EQ(Feed(link, {}, k.reply(k.wire_payload)), k.payload) << k.name;
  }
}

// The low or high bit of every byte is flipped in turn. Either nothing or the right payload may
// come out, and a flipped final check byte must give nothing. A frame missing its last byte also
// gives nothing.
TEST(Deframers, AnyFlippedByteOrCutFrameGivesNothing) {
  for (const Kind& k : kKinds) {
    const Bytes good = k.reply(k.wire_payload);
    for (size_t i = 0; i < good.size(); ++i) {
      for (uint8_t mask : {0x01, 0x80}) {
        LinkState link;
        link.DeviceTypeCode = k.code;
        Bytes bad = good;
        bad[i] ^= mask;
        const Bytes got = Feed(link, {}, bad);
        // A flip may only turn the frame into noise, never into a different payload.
        EXPECT_TRUE(got.empty() || got == k.payload) << k.name << " byte " << i;
        if (i == good.size() - 1) {
          EXPECT_TRUE(got.empty()) << k.name << " check byte";
        }
      }
    }
    LinkState link;
    link.DeviceTypeCode = k.code;
    EXPECT_TRUE(Feed(link, {}, Bytes(good.begin(), good.end() - 1)).empty()) << k.name;
  }
}

// The noise ends in FF, so the reply's marker arrives as FF FF FF. The de-framer drops the first
// FF, decodes the frame and leaves the buffer empty.
TEST(Deframers, WordSumFindsItsFrameAfterNoiseAndATripleFF) {
  LinkState link;
  link.DeviceTypeCode = 200;
  Bytes wire{0x12, 0xFF, 0x34, 0xFF};
  const Bytes reply = WordSumReply(7, {0x55});
  wire.insert(wire.end(), reply.begin(), reply.end());  // ... FF then FF FF: FF FF FF
  EXPECT_EQ(Feed(link, {}, wire), Bytes{0x55});
  EXPECT_TRUE(link.RxFrame.empty());
}

// The flipped sum byte yields no payload and a cleared buffer. RxCount still equals all 11 bytes
// fed.
TEST(Deframers, ABadChecksumLeavesAnEmptyBufferButCountsTheBytes) {
  LinkState link;
  link.DeviceTypeCode = 193;
  Bytes reply = WordSumReply(7, {1, 2});
  reply.back() ^= 0x10;
  EXPECT_TRUE(Feed(link, {}, reply).empty());
  EXPECT_TRUE(link.RxFrame.empty());
  EXPECT_EQ(link.RxCount, reply.size());
}

// The cases run: 0x40 to '+'; 'A' plus one byte to '-'; 'E' whole; 'W' data then FF; another type
// letter data only. A changed header byte drops the reply, and so does a double 0x40.
TEST(Deframers, SRepliesMapTheirShortForms) {
  struct Case {
    Bytes r;
    Bytes payload;
  };
  const Case cases[] = {
      {{0x40}, {'+'}},
      {{'A', 0x33}, {'-'}},
      {{'E', 1, 2}, {'E', 1, 2}},
      {{0x90, 0x00, 0x1B, 0x9C, 0x7F, 'W', 7}, {7, 0xFF}},
      {{0x90, 0x00, 0x1B, 0x9C, 0x7F, 'Q', 7}, {7}},
      {{0x91, 0x00, 0x1B, 0x9C, 0x7F, 'Y', 7}, {}},
      {{0x40, 0x40}, {}},
  };
  for (const Case& c : cases) {
    LinkState link;
    link.DeviceTypeCode = 217;
    EXPECT_EQ(Feed(link, {}, SReply(c.r)), c.payload);
  }
}

// LastReplyCode starts at 0x77 so that an untouched code is visible. The cases cover FF stripping,
// both relay markers, a wrong marker that keeps RelayMode waiting, and the whole-remainder option.
TEST(Deframers, Crc32RelaysAndReplyCodes) {
  struct Case {
    const char* name;
    bool relay_ff;
    uint8_t relay_mode;
    bool whole;
    Bytes rest;
    Bytes payload;
    uint8_t reply_code;   // LastReplyCode after, starting from 0x77
    uint8_t relay_after;  // RelayMode after
  };
  const Case cases[] = {
      {"one byte is '+'", false, 0, false, {0x42}, {'+'}, 0x77, 0},
      {"code and data", false, 0, false, {'R', 1, 2}, {1, 2}, 'R', 0},
      {"leading FF stripped", true, 0, false, {0xFF, 'R', 1}, {1}, 'R', 0},
      {"missing FF dropped", true, 0, false, {'R', 1}, {}, 0x77, 0},
      {"relay 1", true, 1, false, {0xFF, 0xE1, 0xFF, 'R', 3}, {3}, 'R', 0},
      {"relay 2 without FF", false, 2, false, {0xE2, 'R', 3}, {3}, 'R', 0},
      {"wrong relay kept waiting", false, 1, false, {0xE2, 'R', 3}, {}, 0x77, 1},
      {"whole remainder", false, 0, true, {'R', 1, 2}, {'R', 1, 2}, 0x77, 0},
  };
  for (const Case& c : cases) {
    LinkState link;
    link.DeviceTypeCode = 167;
    link.RelayFF = c.relay_ff;
    link.RelayMode = c.relay_mode;
    link.LastReplyCode = 0x77;
    LinkOptions options;
    options.ExpanderRelayPayloadWhole = c.whole;
    EXPECT_EQ(Feed(link, options, Crc32Reply(c.rest)), c.payload) << c.name;
    EXPECT_EQ(link.LastReplyCode, c.reply_code) << c.name;
    EXPECT_EQ(link.RelayMode, c.relay_after) << c.name;
  }
}

// Junk before the 00 never forms a frame. Lower-case digits are no hex digits, so the altered
// reply gives nothing. The 1100 ones stop HexCount at 1024, and the next good reply's leading 00
// resets it.
TEST(Deframers, HexTextTakesUpperCaseDigitsOnlyAndRestartsOnZero) {
  LinkState link;
  link.DeviceTypeCode = 86;
  Bytes wire = {'j', 'u', 'n', 'k'};
  const Bytes good = HexReply({0x5A});
  wire.insert(wire.end(), good.begin(), good.end());
  EXPECT_EQ(Feed(link, {}, wire), Bytes{0x5A});

  Bytes lower = HexReply({0xAB});
  for (uint8_t& c : lower) {
    if (c == 'A') c = 'a';
  }
  EXPECT_TRUE(Feed(link, {}, lower).empty());

  Bytes endless(1100, '1');  // fills the accumulator; bytes past 1024 are dropped
  Feed(link, {}, endless);
  EXPECT_EQ(link.HexCount, 1024);
  EXPECT_EQ(Feed(link, {}, good), Bytes{0x5A});
}

// Code 189 is framed on send but raw on receive, so even FF passes through unchanged.
TEST(Deframers, RawCodesPassEveryByte) {
  LinkState link;
  link.DeviceTypeCode = 189;  // framed on send, raw on receive
  EXPECT_EQ(Feed(link, {}, {1, 2, 0xFF}), (Bytes{1, 2, 0xFF}));
  link.DeviceTypeCode = 94;
  EXPECT_EQ(Feed(link, {}, {'+'}), Bytes{'+'});
}

// Length 250 needs 257 bytes, more than the buffer holds, so Append keeps clearing it. A following
// good reply still decodes.
TEST(Deframers, TheBufferNeverHoldsMoreThanAFrameCanFill) {
  LinkState link;
  link.DeviceTypeCode = 193;
  Bytes wire{0xFF, 0xFF, 0, 1, 250, 0xFF};  // announces a frame longer than the buffer
  wire.resize(600, 0x11);
  Feed(link, {}, wire);
  EXPECT_LE(link.RxFrame.size(), kRxFrameCapacity);
  EXPECT_EQ(Feed(link, {}, WordSumReply(1, {9})), Bytes{9});
}

// Code 1 takes bytes raw, and nothing is drained until kSize + 10 bytes are in, so only the last
// 10 can be read.
TEST(Deframers, ALappedRingLosesDataButStaysInBounds) {
  LinkState link;
  link.DeviceTypeCode = 1;
  Bytes wire(PayloadRing::kSize + 10, 0x3C);
  wire.back() = 0x44;
  const Bytes got = Feed(link, {}, wire);
  EXPECT_EQ(got.size(), 10u);  // the writer lapped the reader: the first 1024 bytes are lost
  EXPECT_EQ(got.back(), 0x44);
}

// The StuffedCheck step from its start, the 8-bit step wrapping a top bit to 0x01, and the 16-bit
// step wrapping FFFF + 1 to zero are pinned beside both CRCs.
TEST(CheckFunctions, MatchTheirPublishedCheckValues) {
  const std::string check = "123456789";
  const Bytes bytes(check.begin(), check.end());
  EXPECT_EQ(Crc16(bytes, kCrc16Start), 0xE5CC);
  EXPECT_EQ(Crc32(bytes), 0x0376E6E7u);
  StuffedCheck s;
  s.Step(0x00);
  EXPECT_EQ(s.x, 0x6B);  // rotl(31) = 62, + 0 + 9
  EXPECT_EQ(s.y, 0xA4);  // (F7 + 5B) & FF = 52, ^ 0, rotl
  EXPECT_EQ(RotSum8Step(0x80, 0x00), 0x01);
  EXPECT_EQ(RotSum16Step(0xFFFF, 0x01), 0x0000);
}

}  // namespace
}  // namespace isp
