/*
 * Tests BytePipe with two small devices: one echoes each byte after a set delay, the other speaks
 * once on its own at a set time. The tests cover each fault kind in both directions, checking what
 * arrives and what the log shows. They also cover seeded chance faults, silence switched on and
 * off mid-session, late answers and line-speed spacing in virtual time, hang-up and reconnect, the
 * log's text form, and a device action on an open and on a closed line.
 */
#include "sim/byte_pipe.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sim/loopback_backend.h"
#include "sim/tool_side.h"

namespace isp::sim {
namespace {

using Bytes = std::vector<uint8_t>;

// Sends every byte straight back, `delay_ms` later.
class EchoDevice : public SimDevice {
 public:
  // Records every byte the device hears and answers with the same byte delay_ms later, with no
  // further bytes.
  DeviceReply OnByteFromTool(uint8_t byte, uint32_t now_ms, const LineSettings& line) override {
    seen.push_back(byte);
    return {{byte}, delay_ms};
  }
  uint32_t delay_ms = 0;
  Bytes seen;
};

class BytePipeTest : public testing::Test {
 protected:
  // The fixture's line starts open at 9600 baud with line timing off, so replies are due at once
  // unless a delay is set.
  BytePipeTest() { pipe_.SetLine({.open = true, .baud = 9600}); }

  // Everything that reaches the tool within `ms` of virtual time.
  Bytes ReadFor(uint32_t ms) {
    Bytes out;
    // The deadline is absolute, so each wait gets only what is left of `ms`; a wait that times out
    // ends the read.
    const uint32_t until = clock_.NowMs() + ms;
    while (clock_.NowMs() < until) {
      if (!pipe_.WaitForTool(until - clock_.NowMs())) break;
      uint8_t b;
      while (pipe_.ToolRead(&b)) out.push_back(b);
    }
    return out;
  }

  // The clock starts at 1000 ms, which the log-text test expects in its time column.
  VirtualClock clock_{1000};
  EchoDevice device_;
  BytePipe pipe_{clock_, device_};
};

TEST_F(BytePipeTest, FaultsDoWhatTheySayAndShowInTheLog) {
  const Bytes sent = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
  // Fault indexes count bytes within the write from 0, so drop_at {1, 4} removes 0x02 and 0x05.
  // Noise planned before index 6, past the last byte, is never sent.
  const struct {
    const char* name;
    FaultPlan plan;
    Bytes arrives;
    TrafficEvent event;
    Bytes event_bytes;
  } cases[] = {
      {"drop by index",
       {.drop_at = {1, 4}},
       {0x01, 0x03, 0x04, 0x06},
       TrafficEvent::kDropped,
       {0x02, 0x05}},
      {"drop every third",
       {.drop_every = 3},
       {0x01, 0x02, 0x04, 0x05},
       TrafficEvent::kDropped,
       {0x03, 0x06}},
      {"drop all by chance", {.drop_probability = 1.0}, {}, TrafficEvent::kDropped, sent},
      {"corrupt by index",
       {.corrupt_at = {{2, 0x80}}},
       {0x01, 0x02, 0x83, 0x04, 0x05, 0x06},
       TrafficEvent::kCorrupted,
       {0x03}},
      {"corrupt every second",
       {.corrupt_every = 2, .corrupt_mask = 0xF0},
       {0x01, 0xF2, 0x03, 0xF4, 0x05, 0xF6},
       TrafficEvent::kCorrupted,
       {0x02, 0x04, 0x06}},
      {"noise",
       {.noise_before = {{0, {0xEE, 0xEF}}, {6, {0x99}}}},
       {0xEE, 0xEF, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06},
       TrafficEvent::kNoise,
       {0xEE, 0xEF}},
      {"silent",
       {.silent_from = 3},
       {0x01, 0x02, 0x03},
       TrafficEvent::kSilenced,
       {0x04, 0x05, 0x06}},
  };
  // Each case runs in a fresh pipe for each direction. Because the device echoes, faults on either
  // side change what comes back; only tool-to-device faults change what the device saw.
  for (const auto& c : cases) {
    for (Direction direction : {Direction::kToolToDevice, Direction::kDeviceToTool}) {
      const bool to_device = direction == Direction::kToolToDevice;
      SCOPED_TRACE(std::string(c.name) + (to_device ? ", tool to device" : ", device to tool"));
      VirtualClock clock;
      EchoDevice device;
      BytePipe pipe(clock, device);
      pipe.SetLine({.open = true, .baud = 9600});
      pipe.faults(direction).SetPlan(c.plan);
      // With line timing off and no delay, the echoes can be read straight after the write, with
      // no wait.
      pipe.ToolWrite(sent);
      Bytes got;
      uint8_t b;
      while (pipe.ToolRead(&b)) got.push_back(b);
      EXPECT_EQ(got, c.arrives);
      if (to_device) {
        EXPECT_EQ(device.seen, c.arrives);
      }
      // The data entry for the faulted direction holds all six bytes as sent, whatever the faults
      // did to them.
      EXPECT_EQ(pipe.log().Bytes(direction, TrafficEvent::kData), sent);
      EXPECT_EQ(pipe.log().Bytes(direction, c.event), c.event_bytes);
    }
  }
}

TEST_F(BytePipeTest, ChanceFaultsRepeatWithTheSeed) {
  auto run = [](uint32_t seed) {
    VirtualClock clock;
    EchoDevice device;
    BytePipe pipe(clock, device);
    pipe.SetLine({.open = true, .baud = 9600});
    pipe.faults(Direction::kDeviceToTool)
        .SetPlan({.drop_probability = 0.3, .corrupt_probability = 0.3, .seed = seed});
    pipe.ToolWrite(Bytes(200, 0x42));
    Bytes got;
    uint8_t b;
    while (pipe.ToolRead(&b)) got.push_back(b);
    return got;
  };
  const Bytes first = run(11);
  EXPECT_EQ(run(11), first);
  EXPECT_NE(run(12), first);
  EXPECT_GT(first.size(), 100u);
  EXPECT_LT(first.size(), 180u);
  EXPECT_NE(std::count(first.begin(), first.end(), 0x43), 0);
}

// The silence switch acts on the echoes as they pass the fault injector, so only the reply to 0x02
// is lost, and it is logged as silenced.
TEST_F(BytePipeTest, SilenceCanStartAndEndMidSession) {
  pipe_.ToolWrite(Bytes{0x01});
  pipe_.faults(Direction::kDeviceToTool).SetSilent(true);
  pipe_.ToolWrite(Bytes{0x02});
  pipe_.faults(Direction::kDeviceToTool).SetSilent(false);
  pipe_.ToolWrite(Bytes{0x03});
  EXPECT_EQ(ReadFor(10), (Bytes{0x01, 0x03}));
  EXPECT_EQ(pipe_.log().Bytes(Direction::kDeviceToTool, TrafficEvent::kSilenced), Bytes{0x02});
}

// The log shows the device answering 30 ms after the start, but the byte reaches the tool only at
// 230 ms. The 100 ms wait therefore times out and uses all its time, and the next wait stops when
// the byte is due.
TEST_F(BytePipeTest, LateAnswersArriveLateInVirtualTime) {
  device_.delay_ms = 30;
  pipe_.faults(Direction::kDeviceToTool).SetPlan({.late_ms = 200});
  const uint32_t start = clock_.NowMs();
  pipe_.ToolWrite(Bytes{0x7E});
  EXPECT_FALSE(pipe_.WaitForTool(100));
  EXPECT_EQ(clock_.NowMs(), start + 100);
  EXPECT_TRUE(pipe_.WaitForTool(1000));
  EXPECT_EQ(clock_.NowMs(), start + 230) << "the device's 30 ms and the line's 200 ms";
  const std::vector<TrafficEntry>& log = pipe_.log().entries();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().time_ms, start + 30) << "the log shows when the device answered";
}

TEST_F(BytePipeTest, LineTimingSpacesBytesAtTheLineSpeed) {
  pipe_.set_line_timing(true);  // 9600 bps: 1041 us a byte
  pipe_.ToolWrite(Bytes(10, 0x55));
  const uint32_t start = clock_.NowMs();
  Bytes got;
  // Each wait wakes at the next due byte, rounded up to a millisecond. The last echo is due 11,451
  // us after the write, so the clock ends 12 ms on.
  while (got.size() < 10 && pipe_.WaitForTool(1000)) {
    uint8_t b;
    while (pipe_.ToolRead(&b)) got.push_back(b);
  }
  EXPECT_EQ(got.size(), 10u);
  // The device hears the last byte after 10.4 ms and echoes it back in another 1.04 ms.
  EXPECT_EQ(clock_.NowMs() - start, 12u);
}

TEST_F(BytePipeTest, HangUpStopsTheLineUntilReconnect) {
  pipe_.HangUp();
  // The write is refused before it is logged or reaches the device.
  pipe_.ToolWrite(Bytes{0x01});
  EXPECT_TRUE(device_.seen.empty());
  const uint32_t before = clock_.NowMs();
  EXPECT_FALSE(pipe_.WaitForTool(5000));
  // As a real port that hung up: the wait lasts its time instead of returning at once, so a
  // caller that polls a dead line still sees its time-outs run out.
  EXPECT_EQ(clock_.NowMs(), before + 5000);
  // The hang-up is the last log entry, because the write on the dead line logged nothing.
  EXPECT_EQ(pipe_.log().entries().back().event, TrafficEvent::kHangUp);
  pipe_.Reconnect();
  pipe_.ToolWrite(Bytes{0x02});
  EXPECT_EQ(ReadFor(10), Bytes{0x02});
}

// The drop applies to the echoes, so the log shows both bytes going to the device and only FF
// dropped on the way back, together with the index at which it was dropped.
TEST_F(BytePipeTest, LogPrintsOneHexLinePerChunk) {
  pipe_.faults(Direction::kDeviceToTool).SetPlan({.drop_at = {1}});
  pipe_.ToolWrite(Bytes{0x0A, 0xFF});
  const std::string text = pipe_.log().ToString();
  EXPECT_NE(text.find("    1000 ms  tool>dev  line       (open 9600 N)\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("    1000 ms  tool>dev  data       0A FF\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    1000 ms  dev>tool  dropped    FF  (at 1)\n"), std::string::npos) << text;
}

// Sends `bytes` on its own at `at_ms`, once.
class TimedSender : public SimDevice {
 public:
  // Ignores the tool. Its only output is the single action at at_ms, after which NextActionMs is
  // empty.
  DeviceReply OnByteFromTool(uint8_t, uint32_t, const LineSettings&) override { return {}; }
  std::optional<uint32_t> NextActionMs() const override {
    return sent ? std::nullopt : std::optional<uint32_t>(at_ms);
  }
  DeviceReply OnAction(uint32_t now_ms, const LineSettings& line) override {
    sent = true;
    acted_at = now_ms;
    return {bytes, 0};
  }
  uint32_t at_ms = 0;
  Bytes bytes;
  bool sent = false;
  uint32_t acted_at = 0;
};

TEST(BytePipeActions, ADeviceSpeaksOnItsOwnAtItsTimeAndAClosedLineLosesIt) {
  struct Case {
    const char* name;
    bool open_before;  // the tool's line is open when the device speaks
    Bytes arrives;
  };
  const Case cases[] = {
      {"open line", true, {'r', 'd', 'y'}},
      {"line opened only afterwards", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualClock clock(1000);
    TimedSender device;
    device.at_ms = 4000;
    device.bytes = {'r', 'd', 'y'};
    BytePipe pipe(clock, device);
    // With the line open, WaitForTool runs the action when the clock reaches 4000 ms. With the
    // line closed, advancing the clock to 6000 ms runs nothing; the SetLine that opens the line
    // first runs the overdue action while the line is still closed, so those bytes are dropped and
    // the later wait finds nothing.
    if (c.open_before) {
      pipe.SetLine({.open = true, .baud = 115200});
      EXPECT_TRUE(pipe.WaitForTool(10000));
      EXPECT_EQ(clock.NowMs(), 4000u) << "the wait wakes when the device speaks";
    } else {
      clock.Advance(5000);
      pipe.SetLine({.open = true, .baud = 115200});
      EXPECT_FALSE(pipe.WaitForTool(1000));
    }
    EXPECT_TRUE(device.sent);
    // The action is given its own due time of 4000 even when it runs late at 6000.
    EXPECT_EQ(device.acted_at, 4000u);
    Bytes got;
    uint8_t b;
    while (pipe.ToolRead(&b)) got.push_back(b);
    EXPECT_EQ(got, c.arrives);
  }
}

}  // namespace
}  // namespace isp::sim
