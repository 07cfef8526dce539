/*
 * Tests ResponderConfig and FrameResponder by feeding them tool-side frames byte by byte and
 * reading the answers with ToolReplyReader. They cover the code-to-frame-kind table at the edges
 * of its ranges, acknowledgement and bad-frame counting across many kinds, scripted then default
 * replies, a relayed CRC-32 reply, a stuffed command split over two "RK" frames, and descrambling.
 */
#include "sim/sim_device.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/tool_side.h"

namespace isp::sim {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Writes `bytes` into `device` and collects everything it answers.
Bytes Drive(SimDevice& device, const Bytes& bytes, uint32_t* delay_ms = nullptr) {
  Bytes out;
  const LineSettings line = {.open = true, .baud = 115200};
  for (uint8_t b : bytes) {
    const DeviceReply reply = device.OnByteFromTool(b, 0, line);
    // delay_ms ends up holding the delay of the last call that returned bytes. Each reply's later
    // bytes are dropped, so only immediate answers are collected.
    if (!reply.bytes.empty() && delay_ms) *delay_ms = reply.delay_ms;
    out.insert(out.end(), reply.bytes.begin(), reply.bytes.end());
  }
  return out;
}

TEST(ResponderConfig, FollowsTheFrameKindsTableAtEveryBoundary) {
  using K = FrameKind;
  // Neighbouring codes bracket the boundary of a range, for example 23 stuffed, 24 hex text, 25
  // stuffed again. Comparing FrameKindName strings makes a failing case print the kinds by name.
  const struct {
    uint16_t code;
    K request, reply;
    bool inner_stuffed;
  } cases[] = {
      {0, K::kStuffed, K::kRaw, false},
      {23, K::kStuffed, K::kRaw, false},
      {24, K::kHexText, K::kHexText, true},
      {25, K::kStuffed, K::kRaw, false},
      {86, K::kHexText, K::kHexText, true},
      {93, K::kStuffed, K::kRaw, false},
      {94, K::kRk, K::kRaw, true},
      {95, K::kRk, K::kRaw, true},
      {96, K::kStuffed, K::kRaw, false},
      {129, K::kRk, K::kRaw, true},
      {131, K::kStuffed, K::kRaw, false},
      {158, K::kStuffed, K::kRaw, false},
      {159, K::kByteSum, K::kByteSum, false},
      {165, K::kStuffed, K::kRaw, false},
      {166, K::kCrc32, K::kCrc32, false},
      {168, K::kCrc32, K::kCrc32, false},
      {169, K::kStuffed, K::kRaw, false},
      {188, K::kStuffed, K::kRaw, false},
      {189, K::kWordSum, K::kRaw, false},
      {190, K::kSCrc16, K::kSCrc16, false},
      {191, K::kStuffed, K::kRaw, false},
      {192, K::kStuffed, K::kRaw, false},
      {193, K::kWordSum, K::kWordSum, false},
      {207, K::kWordSum, K::kWordSum, false},
      {208, K::kPaddedWordSum, K::kPaddedWordSum, false},
      {209, K::kStuffed, K::kRaw, false},
      {210, K::kPaddedWordSum, K::kPaddedWordSum, false},
      {214, K::kPaddedWordSum, K::kPaddedWordSum, false},
      {215, K::kStuffed, K::kRaw, false},
      {217, K::kSCrc16, K::kSCrc16, false},
      {218, K::kStuffed, K::kRaw, false},
      {225, K::kSCrc16, K::kSCrc16, false},
      {226, K::kSCrc16, K::kSCrc16, false},
      {227, K::kStuffed, K::kRaw, false},
      {228, K::kPaddedWordSum, K::kPaddedWordSum, false},
      {232, K::kStuffed, K::kRaw, false},
      {233, K::kPaddedWordSum, K::kPaddedWordSum, false},
      {238, K::kPaddedWordSum, K::kPaddedWordSum, false},
      {239, K::kStuffed, K::kRaw, false},
      {249, K::kPaddedWordSum, K::kPaddedWordSum, false},
      {253, K::kPaddedWordSum, K::kPaddedWordSum, false},
      {254, K::kStuffed, K::kRaw, false},
      {293, K::kStuffed, K::kRaw, false},
      {294, K::kSCrc16, K::kSCrc16, false},
      {299, K::kSCrc16, K::kSCrc16, false},
      {300, K::kPaddedWordSum, K::kPaddedWordSum, false},
      {301, K::kStuffed, K::kRaw, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const ResponderConfig config = ResponderConfig::ForCode(c.code);
    EXPECT_EQ(FrameKindName(config.request_kind), FrameKindName(c.request));
    EXPECT_EQ(FrameKindName(config.reply_kind), FrameKindName(c.reply));
    EXPECT_EQ(config.inner_stuffed, c.inner_stuffed);
  }
}

TEST(FrameResponder, AcknowledgesEachGoodFrameAndCountsTheBadOnes) {
  for (uint16_t code : {24, 94, 131, 159, 166, 189, 190, 193, 210}) {
    SCOPED_TRACE(code);
    FrameResponder device(code);
    const ResponderConfig& config = device.config();
    // Requests as the tool sends commands: the hex-text and "RK" codes wrap a stuffed frame.
    auto command = [&](const Bytes& payload) {
      // Inner-stuffed codes wrap a stuffed frame in the outer kind, tagged with the device's code,
      // so the responder's inner stuffed decoder receives the command.
      if (!config.inner_stuffed) return FrameToolRequest(config.request_kind, payload);
      return FrameToolRequest(config.request_kind, FrameToolRequest(FrameKind::kStuffed, payload),
                              {.code = code});
    };
    Bytes garbled = command(Text("bad"));
    // Changing one byte near the end of the frame must make the decoder reject it. The device then
    // counts one bad frame and sends nothing, which leaves only "++" from the two good frames.
    garbled[garbled.size() - 2] ^= 0x04;
    ToolReplyReader tool(config.reply_kind);
    tool.Push(Drive(device, command(Text("one"))));
    tool.Push(Drive(device, garbled));
    tool.Push(Drive(device, command(Text("two"))));
    EXPECT_EQ(tool.ring(), Text("++"));
    EXPECT_EQ(device.good_frames(), 2);
    EXPECT_EQ(device.bad_frames(), 1);
    ASSERT_EQ(device.frames().size(), 2u);
    EXPECT_EQ(device.frames()[1].payload, Text("two"));
  }
}

TEST(FrameResponder, AnswersFromItsScriptThenWithTheDefault) {
  FrameResponder device(193);
  // The script answers in this order: a body delayed by 40 ms, then silence, then raw wire bytes.
  // The fourth identical request falls through to the default body.
  device.Script(ScriptedReply::Body(Text("first"), 40));
  device.Script(ScriptedReply::Silence());
  device.Script(ScriptedReply::Wire({0xAA, 0x55}));
  device.SetDefaultReply(ScriptedReply::Body(Text("default")));
  const Bytes request = FrameToolRequest(FrameKind::kWordSum, Text("Y"), {.address = 0x0203});

  uint32_t delay = 0;
  ToolReplyReader tool(FrameKind::kWordSum);
  tool.Push(Drive(device, request, &delay));
  EXPECT_EQ(tool.ring(), Text("first"));
  EXPECT_EQ(delay, 40u);
  // A Silence reply produces no bytes at all, yet the frame still counts as good, which is why
  // good_frames reaches 4 below.
  EXPECT_TRUE(Drive(device, request).empty());
  // Wire bytes come out exactly as scripted, with no reply framing around them.
  EXPECT_EQ(Drive(device, request), (Bytes{0xAA, 0x55}));
  const Bytes reply = Drive(device, request);
  ASSERT_GE(reply.size(), 4u);
  // In the word-sum reply, bytes 2 and 3 carry the request's address 0x0203, high byte first.
  EXPECT_EQ(reply[2], 0x02) << "the reply carries the request's address";
  EXPECT_EQ(reply[3], 0x03);
  ToolReplyReader later(FrameKind::kWordSum);
  later.Push(reply);
  EXPECT_EQ(later.ring(), Text("default"));
  EXPECT_EQ(device.good_frames(), 4);
}

TEST(FrameResponder, AnswersARelayedCrc32CommandThroughTheRelay) {
  // Code 167 lies between 166 and 168, both CRC-32 codes in the table. relay_ff is set on the
  // device and on the reader alike, so the reply carries the extra FF the reader expects in relay
  // mode 2.
  ResponderConfig config = ResponderConfig::ForCode(167);
  config.relay_ff = true;
  FrameResponder device(config);
  device.Script(ScriptedReply::Body({0x21, 'o', 'k'}));
  ToolReplyReader tool(FrameKind::kCrc32);
  tool.set_relay_ff(true);
  tool.set_relay_mode(2);
  tool.Push(Drive(device, FrameToolRequest(FrameKind::kCrc32, Text("Y"), {.relay = 2})));
  EXPECT_EQ(tool.ring(), Text("ok"));
  EXPECT_EQ(tool.last_reply_code(), 0x21);
  ASSERT_EQ(device.frames().size(), 1u);
  EXPECT_EQ(device.frames()[0].relay, 2);
  EXPECT_EQ(device.frames()[0].payload, Text("Y"));
}

TEST(FrameResponder, TakesAStuffedCommandSplitOverTwoRkFrames) {
  FrameResponder device(95);
  const Bytes stuffed = FrameToolRequest(FrameKind::kStuffed, Text("split command"));
  // The split after 6 bytes leaves the first "RK" frame without a finished stuffed frame, so it is
  // neither answered nor recorded; the second frame completes the command.
  const Bytes head(stuffed.begin(), stuffed.begin() + 6), tail(stuffed.begin() + 6, stuffed.end());
  EXPECT_TRUE(Drive(device, FrameToolRequest(FrameKind::kRk, head, {.code = 95})).empty());
  EXPECT_EQ(Drive(device, FrameToolRequest(FrameKind::kRk, tail, {.code = 95})), Text("+"));
  // A plain frame between commands is a command of its own.
  EXPECT_EQ(Drive(device, FrameToolRequest(FrameKind::kRk, Bytes{0x00, 0x00, 0x01, 0x00, 0xBA},
                                           {.code = 95})),
            Text("+"));
  // Only two frames are recorded: the reassembled stuffed command and the plain "RK" frame that
  // followed it.
  ASSERT_EQ(device.frames().size(), 2u);
  EXPECT_EQ(device.frames()[0].kind, FrameKind::kStuffed);
  EXPECT_EQ(device.frames()[0].payload, Text("split command"));
  EXPECT_EQ(device.frames()[1].kind, FrameKind::kRk);
  EXPECT_EQ(device.frames()[1].rk_type, 3);
}

TEST(FrameResponder, DescramblesWithItsScrambler) {
  FrameResponder device(131);
  StuffedScrambler tool(true, 0x600DF00D);
  // Tool and device scramblers start from the same setting. Sending two commands checks that the
  // device still decodes correctly after the first one.
  device.scrambler().Set(true, 0x600DF00D);
  for (const char* command : {"first", "second"}) {
    EXPECT_EQ(
        Drive(device, FrameToolRequest(FrameKind::kStuffed, Text(command), {.scrambler = &tool})),
        Text("+"));
  }
  ASSERT_EQ(device.frames().size(), 2u);
  EXPECT_EQ(device.frames()[1].payload, Text("second"));
}

}  // namespace
}  // namespace isp::sim
