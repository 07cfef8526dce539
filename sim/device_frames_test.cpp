/*
 * Tests the device-side decoders and reply encoders against the tool's side from tool_side.h:
 * FrameToolRequest builds the bytes the tool writes, and ToolReplyReader de-frames what the device
 * sends back. Feed pushes a byte stream through one decoder and tallies its verdicts. Most request
 * tests run that over every entry of RequestCases, so each frame kind meets the same checks.
 * Hand-computed wire examples pin exact bytes. The remaining tests check round trips, skipping of
 * noise, rejection of flipped bytes and false lengths, waiting on truncated input, scrambler step
 * and the reply size limits.
 */
#include "sim/device_frames.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "sim/tool_side.h"

namespace isp::sim {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies the characters of `text` as bytes, with no terminator, for use as payloads and for
// comparing hex text.
Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Feeds `bytes` to `decoder` and collects the good frames and the count of bad ones.
struct Fed {
  std::vector<ToolFrame> good;
  int bad = 0;
  int good_at_last_byte = 0;  // good frames that ended on the last byte fed
};

Fed Feed(FrameDecoder& decoder, const Bytes& bytes) {
  Fed fed;
  for (size_t i = 0; i < bytes.size(); ++i) {
    switch (decoder.Push(bytes[i])) {
      case DecodeStatus::kGood:
        // The frame is copied at once, because frame() holds only until the next Push.
        fed.good.push_back(decoder.frame());
        // Lets tests require that a decoder gives its verdict on the frame's own last byte and
        // needs no byte after it.
        if (i + 1 == bytes.size()) ++fed.good_at_last_byte;
        break;
      case DecodeStatus::kBad:
        ++fed.bad;
        break;
      case DecodeStatus::kPending:
        break;
    }
  }
  return fed;
}

// ---- Check functions and scrambler --------------------------------------------------------------

TEST(DeviceChecks, Crc16MatchesTheCatalogueCheckValue) {
  // CRC-16 with polynomial 0x1021, start 0x1D0F, no reflection: "123456789" checks to 0xE5CC.
  EXPECT_EQ(Crc16(Text("123456789")), 0xE5CC);
}

// Twenty random start states from the fixed seed 7, each stepped over 300 random bytes. The
// device's state must equal the tool's after every byte, not only at the end, and ASSERT stops at
// the first split.
TEST(DeviceChecks, UnscrambleUndoesScrambleAndKeepsBothEndsInStep) {
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    const uint32_t state = rng();
    StuffedScrambler tool(true, state), device(true, state);
    for (int i = 0; i < 300; ++i) {
      const uint8_t plain = uint8_t(rng());
      ASSERT_EQ(device.Unscramble(tool.Scramble(plain)), plain) << std::hex << state;
      ASSERT_EQ(device.state(), tool.state());
    }
  }
  // With scrambling off, a byte passes through unchanged.
  StuffedScrambler off(false, 0x12345678);
  EXPECT_EQ(off.Scramble(0x5A), 0x5A);
  EXPECT_EQ(off.state(), 0x12345678u) << "a scrambler that is off keeps its state";
}

// ---- The link's own examples, computed by hand -------------------------------------------------

TEST(WireExamples, EmptyWordSumPayloadStillCarriesMarkerAndCheckWord) {
  // RotSum16 from 0x1357 over 00 01 01 FF: 26AE, 4D5E, 9ABE, 377B.
  const Bytes wire = {0xFF, 0xFF, 0x00, 0x01, 0x01, 0xFF, 0x37, 0x7B};
  // The count byte 01 is n+1 for n = 0, so the frame is FF FF, the header word 0001, the count, FF
  // and the two check bytes: eight bytes, with the verdict on the eighth.
  EXPECT_EQ(FrameToolRequest(FrameKind::kWordSum, {}, {.address = 1}), wire);
  WordSumDecoder decoder;
  const Fed fed = Feed(decoder, wire);
  ASSERT_EQ(fed.good_at_last_byte, 1);
  EXPECT_TRUE(fed.good[0].payload.empty());
  EXPECT_EQ(fed.good[0].address, 1);
}

TEST(WireExamples, StuffedLengthZeroIsSentAsZeroU) {
  // Checks over the length byte 00: X = rotl(31) + 0 + 9 = 6B, Y = rotl((F7 + 5B) ^ 0) = A4.
  const Bytes wire = {0x00, 0x00, 0x00, 0x00, 'U', 0x6B, 0xA4, 0x00, 'i'};
  EXPECT_EQ(FrameToolRequest(FrameKind::kStuffed, {}), wire);
  StuffedDecoder decoder;
  const Fed fed = Feed(decoder, wire);
  ASSERT_EQ(fed.good_at_last_byte, 1);
  EXPECT_TRUE(fed.good[0].payload.empty());
}

TEST(WireExamples, ScrambledZeroIsSentAsZeroU) {
  // State 0 scrambles 00 to 00; the state then becomes rotl3(~0 + 513E2428) + 0 = 89F1213A.
  // Checks over 01 00: X = E1, Y = 02, scrambled to 96 and (state 3A68184F) 47.
  const Bytes wire = {0x00, 0x00, 0x00, 0x01, 0x00, 'U', 0x96, 0x47, 0x00, 'i'};
  // Tool and device scramblers start alike at state 0. After the frame the device's state must
  // equal the tool's.
  StuffedScrambler tool(true, 0);
  EXPECT_EQ(FrameToolRequest(FrameKind::kStuffed, Bytes{0x00}, {.scrambler = &tool}), wire);
  StuffedDecoder decoder;
  decoder.scrambler().Set(true, 0);
  const Fed fed = Feed(decoder, wire);
  ASSERT_EQ(fed.good_at_last_byte, 1);
  EXPECT_EQ(fed.good[0].payload, Bytes{0x00});
  EXPECT_EQ(decoder.scrambler().state(), tool.state());
}

TEST(WireExamples, WordSumAcknowledgementCarriesTheMarkerByte) {
  // RotSum16 from 0x1357 over 00 01 03 FF 00 2B: 26AE, 4D5E, 9AC2, 3783, 6F06, DE62.
  const Bytes wire = {0xFF, 0xFF, 0x00, 0x01, 0x03, 0xFF, 0x00, '+', 0xDE, 0x62};
  // The count 03 is m+2 for the one-byte ack '+', since FF and the marker 00 are counted with the
  // data.
  EXPECT_EQ(EncodeReply(FrameKind::kWordSum, {.address = 1}, AckBody(FrameKind::kWordSum)), wire);
}

// ---- Requests: what the tool writes, decoded by the device -------------------------------------

struct RequestCase {
  const char* name;
  FrameKind kind;
  ToolRequestOptions options;
  ToolFrame expected;  // fields other than the payload
};

// Because 37 is odd, i*37 mod 256 gives 200 distinct byte values, starting with 00. That stays
// under kMaxToolPayload.
Bytes LongPayload() {
  Bytes p(200);
  for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(i * 37);
  return p;
}

// Each case pairs the tool's options with the fields the decoder must report. The 'S' cases expect
// address 0x90 back as 0x10 with bit 7 cleared, and s_high_address set except for code 225. The
// wide byte-sum address 0x142 is expected back as 0.
std::vector<RequestCase> RequestCases() {
  return {
      {"word-sum", FrameKind::kWordSum, {.address = 0x8123}, {.address = 0x8123}},
      {"byte-sum", FrameKind::kByteSum, {.address = 0x42}, {.address = 0x42}},
      {"byte-sum, wide address", FrameKind::kByteSum, {.address = 0x142}, {.address = 0}},
      {"'S'", FrameKind::kSCrc16, {.address = 0x05}, {.address = 0x05}},
      {"'S', high address",
       FrameKind::kSCrc16,
       {.address = 0x90},
       {.address = 0x10, .s_high_address = true}},
      {"'S', code 225 keeps the low header",
       FrameKind::kSCrc16,
       {.address = 0x90, .code = 225},
       {.address = 0x10}},
      {"CRC-32", FrameKind::kCrc32, {}, {}},
      {"CRC-32, relay 1", FrameKind::kCrc32, {.relay = 1}, {.relay = 1}},
      {"CRC-32, relay 2", FrameKind::kCrc32, {.relay = 2}, {.relay = 2}},
      {"padded word-sum", FrameKind::kPaddedWordSum, {}, {}},
      {"hex-text", FrameKind::kHexText, {}, {}},
      {"\"RK\" 94", FrameKind::kRk, {.code = 94}, {.rk_type = 1}},
      {"\"RK\" 129", FrameKind::kRk, {.code = 129}, {.rk_type = 3}},
      {"stuffed", FrameKind::kStuffed, {}, {}},
  };
}

TEST(RequestDecoders, TakeWhatTheToolFramedWithItsFields) {
  // The payloads are: empty, one byte, a run of bytes that match start, escape and end bytes of
  // several kinds, and the 200-byte one. Each must come back whole in exactly one good frame that
  // ends on the last byte, with no kBad.
  const std::vector<Bytes> payloads = {
      {}, {'Y'}, {0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 'U', 'i', 'X', 'S'}, LongPayload()};
  for (const RequestCase& c : RequestCases()) {
    for (const Bytes& payload : payloads) {
      SCOPED_TRACE(std::string(c.name) + ", payload of " + std::to_string(payload.size()));
      // A fresh decoder for each payload, so no state carries over between cases.
      const auto decoder = MakeFrameDecoder(c.kind);
      const Fed fed = Feed(*decoder, FrameToolRequest(c.kind, payload, c.options));
      ASSERT_EQ(fed.good.size(), 1u);
      EXPECT_EQ(fed.good_at_last_byte, 1);
      EXPECT_EQ(fed.bad, 0);
      const ToolFrame& f = fed.good[0];
      EXPECT_EQ(f.kind, c.kind);
      EXPECT_EQ(f.payload, payload);
      EXPECT_EQ(f.address, c.expected.address);
      EXPECT_EQ(f.relay, c.expected.relay);
      EXPECT_EQ(f.s_high_address, c.expected.s_high_address);
      EXPECT_FALSE(f.s_override);
      EXPECT_EQ(f.rk_type, c.expected.rk_type);
    }
  }
}

TEST(RequestDecoders, TwoFramesInARowAreTwoFrames) {
  for (const RequestCase& c : RequestCases()) {
    SCOPED_TRACE(c.name);
    // The frames sit back to back with no gap: the first must end on its own last byte and the
    // second start on the next.
    Bytes wire = FrameToolRequest(c.kind, Text("one"), c.options);
    const Bytes second = FrameToolRequest(c.kind, Text("two"), c.options);
    wire.insert(wire.end(), second.begin(), second.end());
    const auto decoder = MakeFrameDecoder(c.kind);
    const Fed fed = Feed(*decoder, wire);
    ASSERT_EQ(fed.good.size(), 2u);
    EXPECT_EQ(fed.good[0].payload, Text("one"));
    EXPECT_EQ(fed.good[1].payload, Text("two"));
  }
}

TEST(RequestDecoders, SOverrideIsTakenAsItsOwnBody) {
  SCrc16Decoder decoder;
  // With s_override the tool sends those bytes instead of a command built from "Y". The decoder
  // must flag this and report the override bytes as the payload.
  const Fed fed =
      Feed(decoder, FrameToolRequest(FrameKind::kSCrc16, Text("Y"), {.s_override = {'a', 0x00}}));
  ASSERT_EQ(fed.good.size(), 1u);
  EXPECT_TRUE(fed.good[0].s_override);
  EXPECT_EQ(fed.good[0].payload, (Bytes{'a', 0x00}));
}

TEST(RequestDecoders, FindAFrameAfterNoise) {
  // Each noise run nearly begins a frame of its kind. The word-sum run ends FF FF FF, which cannot
  // begin one. The 'S' run has an address byte with bit 7 set. The hex-text run has no 00 to start
  // a frame. The stuffed run has only two 00 bytes in a row before 'U'.
  const struct {
    FrameKind kind;
    Bytes noise;
  } cases[] = {
      {FrameKind::kWordSum, {0x13, 0xFF, 0x37, 0xFF, 0xFF, 0xFF}},
      {FrameKind::kByteSum, {0x13, 0xFF, 0xFF, 0xFF}},
      {FrameKind::kSCrc16, {0x13, 'S', 0x85, 0xFF}},  // a reply's 'S' has bit 7 set
      {FrameKind::kCrc32, {0x13, 0xFF, 0x37}},
      {FrameKind::kPaddedWordSum, {0x13, 0xFF, 0x00, 0x37, 0xFF}},
      {FrameKind::kHexText, {'F', 'L', 'W', '0', 'X', 0x13}},
      {FrameKind::kRk, {'R', 'R', 0x13, 'K'}},
      {FrameKind::kStuffed, {0xFF, 0xFF, 0x00, 0x00, 'U', 0x13, 0x00, 'i'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(FrameKindName(c.kind));
    Bytes wire = c.noise;
    // Code 95 lies in kRkCodes, so the "RK" request is framed as for such a device.
    const Bytes frame = FrameToolRequest(c.kind, Text("Hi"), {.code = 95});
    wire.insert(wire.end(), frame.begin(), frame.end());
    const auto decoder = MakeFrameDecoder(c.kind);
    const Fed fed = Feed(*decoder, wire);
    ASSERT_EQ(fed.good.size(), 1u);
    EXPECT_EQ(fed.good[0].payload, Text("Hi"));
  }
}

// How many leading bytes of a request frame lie outside what the decoder checks.
int LeadBytes(FrameKind kind) {
  switch (kind) {
    case FrameKind::kSCrc16:
      return 1;  // FF
    case FrameKind::kPaddedWordSum:
      return 2;  // FF FF
    default:
      return 0;
  }
}

TEST(RequestDecoders, RejectEveryFlippedByte) {
  const Bytes payload = {0x10, 0x00, 0x30, 'U', 0xFF};
  for (const RequestCase& c : RequestCases()) {
    const Bytes good = FrameToolRequest(c.kind, payload, c.options);
    for (size_t at = 0; at < good.size(); ++at) {
      // The masks flip the lowest and the highest bit of each byte in turn.
      for (uint8_t mask : {0x01, 0x80}) {
        SCOPED_TRACE(std::string(c.name) + ": byte " + std::to_string(at) + " ^ " +
                     std::to_string(mask));
        Bytes wire = good;
        wire[at] ^= mask;
        const auto decoder = MakeFrameDecoder(c.kind);
        const Fed fed = Feed(*decoder, wire);
        // Only the lead bytes counted by LeadBytes may be flipped with the frame still taken
        // whole. A flip anywhere else must leave no good frame.
        if (int(at) < LeadBytes(c.kind)) {
          ASSERT_EQ(fed.good.size(), 1u) << "a lead byte is outside the frame";
          EXPECT_EQ(fed.good[0].payload, payload);
        } else {
          EXPECT_TRUE(fed.good.empty());
        }
      }
    }
  }
}

TEST(RequestDecoders, WaitOnATruncatedFrame) {
  for (const RequestCase& c : RequestCases()) {
    const Bytes good = FrameToolRequest(c.kind, Text("truncated"), c.options);
    // Every proper prefix, the empty one included, must give neither a frame nor a kBad: the
    // decoder simply waits.
    for (size_t keep = 0; keep < good.size(); ++keep) {
      SCOPED_TRACE(std::string(c.name) + ": first " + std::to_string(keep) + " bytes");
      const auto decoder = MakeFrameDecoder(c.kind);
      const Fed fed = Feed(*decoder, Bytes(good.begin(), good.begin() + keep));
      EXPECT_TRUE(fed.good.empty());
      EXPECT_EQ(fed.bad, 0);
    }
  }
}

TEST(RequestDecoders, RejectALyingLengthAndFindTheNextFrame) {
  const Bytes payload = {0x10, 0x20, 0x30, 0x40, 0x50};
  const struct {
    FrameKind kind;
    size_t length_at;  // the byte that carries the length (its last digit for hex-text)
  } cases[] = {
      {FrameKind::kWordSum, 4}, {FrameKind::kByteSum, 3},       {FrameKind::kSCrc16, 3},
      {FrameKind::kCrc32, 1},   {FrameKind::kPaddedWordSum, 4}, {FrameKind::kHexText, 6},
      {FrameKind::kRk, 3},      {FrameKind::kStuffed, 3},
  };
  // The four filler bytes let a length raised by one reach its claimed end, so a verdict comes
  // instead of a wait. After a shortened length, the real frame's leftover bytes and the filler
  // are noise.
  const Bytes filler(4, 0x11);
  for (const auto& c : cases) {
    for (int delta : {-1, +1, -4}) {
      SCOPED_TRACE(std::string(FrameKindName(c.kind)) + ", length " + std::to_string(delta));
      const ToolRequestOptions options = {.code = 95};
      Bytes wire = FrameToolRequest(c.kind, payload, options);
      wire[c.length_at] = uint8_t(wire[c.length_at] + delta);
      wire.insert(wire.end(), filler.begin(), filler.end());
      const auto decoder = MakeFrameDecoder(c.kind);
      Fed fed = Feed(*decoder, wire);
      EXPECT_TRUE(fed.good.empty());
      EXPECT_GE(fed.bad, 1);
      // The same decoder, in whatever state the filler left it, must then take the next good frame
      // whole.
      fed = Feed(*decoder, FrameToolRequest(c.kind, payload, options));
      ASSERT_EQ(fed.good.size(), 1u) << "the decoder must be ready for the next frame";
      EXPECT_EQ(fed.good[0].payload, payload);
    }
  }
}

TEST(RequestDecoders, HexTextTakesUpperCaseDigitsOnly) {
  Bytes wire = FrameToolRequest(FrameKind::kHexText, Bytes{0xAB});
  // After 00 'F' 'L' 'W' '0' and the two length digits, the digits of P begin at index 7, so the
  // first one is 'A' for the payload AB. Its lower-case form must be refused.
  ASSERT_EQ(wire[7], 'A');
  wire[7] = 'a';
  HexTextDecoder decoder;
  EXPECT_TRUE(Feed(decoder, wire).good.empty());
}

TEST(RequestDecoders, StuffedRecoversAtTheNextStartAfterACutFrame) {
  const Bytes cut = FrameToolRequest(FrameKind::kStuffed, Text("cut short"));
  // The cut frame supplies its start zeros, its length and a few body bytes; the next frame's
  // start zeros then arrive mid-body. That must cost exactly one kBad and still let "next" decode.
  Bytes wire(cut.begin(), cut.begin() + 7);
  const Bytes next = FrameToolRequest(FrameKind::kStuffed, Text("next"));
  wire.insert(wire.end(), next.begin(), next.end());
  StuffedDecoder decoder;
  const Fed fed = Feed(decoder, wire);
  ASSERT_EQ(fed.good.size(), 1u);
  EXPECT_EQ(fed.good[0].payload, Text("next"));
  EXPECT_EQ(fed.bad, 1);
}

TEST(RequestDecoders, StuffedScramblerMovesOnlyWithGoodFrames) {
  StuffedScrambler tool(true, 0xC0FFEE11);
  StuffedDecoder decoder;
  decoder.scrambler().Set(true, 0xC0FFEE11);
  ASSERT_EQ(
      Feed(decoder, FrameToolRequest(FrameKind::kStuffed, Text("first"), {.scrambler = &tool}))
          .good.size(),
      1u);
  // After one good frame, device and tool scramblers are in step.
  const uint32_t in_step = decoder.scrambler().state();
  EXPECT_EQ(in_step, tool.state());
  Bytes garbled = FrameToolRequest(FrameKind::kStuffed, Text("second"), {.scrambler = &tool});
  // Index 5 lies after the start zeros and the length byte, inside the scrambled body, so the
  // check fails. The device's state must stay at in_step instead of moving over the bad frame.
  garbled[5] ^= 0x02;
  EXPECT_EQ(Feed(decoder, garbled).bad, 1);
  EXPECT_EQ(decoder.scrambler().state(), in_step);
}

TEST(RequestDecoders, RawTakesEveryByteAsAFrame) {
  RawDecoder decoder;
  // Each byte, FF and 00 included, is its own one-byte frame.
  const Fed fed = Feed(decoder, Bytes{0xFF, 0x00, 'Y'});
  ASSERT_EQ(fed.good.size(), 3u);
  EXPECT_EQ(fed.good[2].payload, Bytes{'Y'});
}

// ---- Replies: what the device sends, as the tool's de-framers take it --------------------------

TEST(ReplyEncoders, EveryKindsAcknowledgementReadsAsPlus) {
  // Every kind, raw included, frames its own AckBody. ring() holds what the tool passed on, which
  // must be the single '+'.
  for (FrameKind kind : {FrameKind::kWordSum, FrameKind::kByteSum, FrameKind::kSCrc16,
                         FrameKind::kCrc32, FrameKind::kPaddedWordSum, FrameKind::kHexText,
                         FrameKind::kRk, FrameKind::kStuffed, FrameKind::kRaw}) {
    SCOPED_TRACE(FrameKindName(kind));
    ToolReplyReader tool(kind);
    tool.Push(EncodeReply(kind, {.address = 0x0102}, AckBody(kind)));
    EXPECT_EQ(tool.ring(), Bytes{'+'});
  }
}

TEST(ReplyEncoders, CarryDataAsTheToolsDeframersPassItOn) {
  const Bytes data = {'1', '.', '2', '3', 0x00, 0xFF, 0x9C};
  // Returns a copy of `head` with `tail` appended.
  auto with = [](Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // For CRC-32 the first remainder byte becomes last_reply_code and the rest is passed on. In the
  // unasked relay case, relay 1 without FF makes X = E1 0B; the tool, in relay mode 0, takes E1 as
  // the code and passes 0B on. The body 41 alone ('A' with no detail byte) must give the tool
  // nothing.
  const struct {
    const char* name;
    FrameKind kind;
    ReplyContext context;
    Bytes body;
    uint8_t relay_mode;  // the tool's
    bool relay_ff;       // the tool's
    Bytes ring;
    int last_reply_code;  // -1: left as it was (0)
  } cases[] = {
      {"word-sum", FrameKind::kWordSum, {.address = 0x8005}, data, 0, false, data, -1},
      {"byte-sum", FrameKind::kByteSum, {.address = 5}, data, 0, false, data, -1},
      {"'S' nak", FrameKind::kSCrc16, {}, SNakBody('x'), 0, false, {'-'}, -1},
      {"'S' error", FrameKind::kSCrc16, {}, SErrorBody(data), 0, false, with({'E'}, data), -1},
      {"'S' version",
       FrameKind::kSCrc16,
       {},
       SDataBody('Y', data),
       0,
       false,
       with({'V'}, data),
       -1},
      {"'S' write", FrameKind::kSCrc16, {}, SDataBody('W', data), 0, false, with(data, {0xFF}), -1},
      {"'S' other form", FrameKind::kSCrc16, {}, SDataBody('Q', data), 0, false, data, -1},
      {"'S' unknown body", FrameKind::kSCrc16, {}, {0x41}, 0, false, {}, -1},
      {"CRC-32", FrameKind::kCrc32, {}, with({0x07}, data), 0, false, data, 0x07},
      {"CRC-32 ack keeps the code", FrameKind::kCrc32, {}, {0x07}, 0, false, {'+'}, -1},
      {"CRC-32 with FF",
       FrameKind::kCrc32,
       {.relay_ff = true},
       with({0x08}, data),
       0,
       true,
       data,
       0x08},
      {"CRC-32 relay 1 with FF",
       FrameKind::kCrc32,
       {.relay = 1, .relay_ff = true},
       with({0x09}, data),
       1,
       true,
       data,
       0x09},
      {"CRC-32 relay 2", FrameKind::kCrc32, {.relay = 2}, with({0x0A}, data), 2, false, data, 0x0A},
      {"CRC-32 relay reply the tool did not ask for",
       FrameKind::kCrc32,
       {.relay = 1},
       {0x0B},
       0,
       false,
       {0x0B},
       0xE1},
      {"padded word-sum", FrameKind::kPaddedWordSum, {}, with({0x31}, data), 0, false, data, 0x31},
      {"padded word-sum ack", FrameKind::kPaddedWordSum, {}, {0x31}, 0, false, {'+'}, -1},
      {"hex-text", FrameKind::kHexText, {}, data, 0, false, data, -1},
      {"raw", FrameKind::kRaw, {}, data, 0, false, data, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes wire = EncodeReply(c.kind, c.context, c.body);
    ASSERT_FALSE(wire.empty());
    ToolReplyReader tool(c.kind);
    tool.set_relay_mode(c.relay_mode);
    tool.set_relay_ff(c.relay_ff);
    tool.Push(wire);
    EXPECT_EQ(tool.ring(), c.ring);
    // Cases with -1 expect the tool's code to stay 0.
    EXPECT_EQ(tool.last_reply_code(), c.last_reply_code < 0 ? 0 : c.last_reply_code);
  }
}

TEST(ReplyEncoders, LayoutsTheToolsDeframersRequire) {
  // word-sum: the count B[5] includes FF and marker; the payload starts at B[8].
  const Bytes word = EncodeWordSumReply(0x0102, Text("ab"));
  // For "ab" the count B[5] is 04 = m+2 with m = 2, and B[7] is the marker just before the data.
  EXPECT_EQ(Bytes(word.begin(), word.begin() + 8),
            (Bytes{0xFF, 0xFF, 0x01, 0x02, 0x04, 0xFF, kWordSumReplyMarker, 'a'}));
  // 'S': the address byte has bit 7 set, the length runs from 'S' to the CRC.
  const Bytes s = EncodeSReply(0x05, SAckBody());
  // Address 05 goes out as 85. L = 08 counts 'S', the address byte, both length bytes, the tag 04,
  // the body 40 and the two CRC bytes; the leading FF makes nine bytes in all.
  EXPECT_EQ(Bytes(s.begin(), s.begin() + 7), (Bytes{0xFF, 'S', 0x85, 0x08, 0x00, 0x04, 0x40}));
  EXPECT_EQ(s.size(), 9u);
  // hex-text: a lower-case header without 'W', three length digits, upper-case data digits.
  const Bytes hex = EncodeHexTextReply(Bytes{0xAB, 0x0C});
  // Between the leading 00 and the two sum digits plus 'X' come 'f' 'l', the length 002 for two
  // bytes, then AB and 0C.
  EXPECT_EQ(std::string(hex.begin() + 1, hex.end() - 3), "fl002AB0C");
  EXPECT_EQ(hex.front(), 0x00);
  EXPECT_EQ(hex.back(), 'X');
}

TEST(ReplyEncoders, RefuseWhatTheToolsFrameBufferCannotHold) {
  const Bytes too_long(250, 0x55);
  // 250 bytes overflows each of these kinds. Word-sum would need 2+2+1+1+1+250+2 = 259 bytes, over
  // kMaxReplyFrame. For 'S', 250 exceeds the 248 a body may hold.
  EXPECT_TRUE(EncodeWordSumReply(0, too_long).empty());
  EXPECT_TRUE(EncodeByteSumReply(0, too_long).empty());
  EXPECT_TRUE(EncodeSReply(0, too_long).empty());
  EXPECT_TRUE(EncodeCrc32Reply(too_long).empty());
  EXPECT_TRUE(EncodePaddedWordSumReply(too_long).empty());
  EXPECT_FALSE(EncodeHexTextReply(too_long).empty()) << "hex-text replies have 1024 bytes";
  // The longest that fits is taken whole.
  ToolReplyReader tool(FrameKind::kWordSum);
  // 246 is the word-sum limit: 2+2+1+1+1+246+2 = 255, exactly kMaxReplyFrame.
  tool.Push(EncodeWordSumReply(0, Bytes(246, 0x55)));
  EXPECT_EQ(tool.ring().size(), 246u);
}

}  // namespace
}  // namespace isp::sim
