#include "link/exchange.h"

#include <gtest/gtest.h>

#include "link/check_functions.h"
#include "link/framers.h"
#include "link/testing/fake_line.h"
#include "transport/hid_backend.h"
#include "transport/link_cipher.h"
#include "transport/serial_port.h"
#include "ui/scripted_operator.h"
#include "base/status_display.h"

namespace isp {
namespace {

using Bytes = std::vector<uint8_t>;

class FakeHid : public HidBackend {
 public:
  bool HasDevice() const override { return true; }
  int OutputReportLength() const override { return 65; }
  bool WriteReport(std::span<const uint8_t> report, std::string* text, uint32_t* code) override {
    reports.emplace_back(report.begin(), report.end());
    if (fail) {
      *text = "The device is gone.";
      *code = 0x1F;
    }
    return !fail;
  }
  std::vector<Bytes> reports;
  bool fail = false;
};

class LinkTest : public ::testing::Test {
 protected:
  LinkTest()
      : line_(clock_),
        port_(line_, clock_, op_),
        link_(state_, options_, port_, clock_, op_, &hid_, &status_) {
    port_.SelectedPort = "COM1";
    port_.RSinit(1, 'N');
    status_.SetGeometry(672, 240, 8, 16);
    status_.ZQclear();
    uint8_t counter = 0;
    link_.set_random([counter]() mutable { return counter += 17; });
  }
  Bytes Sent() {
    Bytes all = line_.Written();
    line_.writes.clear();
    return all;
  }

  VirtualClock clock_{1000};
  testing::FakeLine line_;
  ScriptedOperator op_;
  SerialPort port_;
  LinkState state_;
  LinkOptions options_{.LinkChoice = 1};
  FakeHid hid_;
  StatusDisplay status_;
  Link link_;
};

TEST_F(LinkTest, AnEmptyWordSumPayloadStillMakesAFrame) {
  state_.DeviceTypeCode = 193;
  state_.LinkAddress = 0x0102;
  link_.LinkSendFrame({}, 0);
  uint16_t sum = kRotSum16Start;
  for (uint8_t b : {0x01, 0x02, 0x01, 0xFF}) sum = RotSum16Step(sum, b);
  EXPECT_EQ(Sent(), (Bytes{0xFF, 0xFF, 0x01, 0x02, 0x01, 0xFF, uint8_t(sum >> 8), uint8_t(sum)}));
}

TEST_F(LinkTest, StuffedFramesMarkEveryZeroAndKeepTheLengthPlain) {
  state_.DeviceTypeCode = 57;  // a stuffed-kind device
  link_.LinkSendCommand({}, 0);
  StuffedCheck check;
  check.Step(0);
  Bytes want{0, 0, 0, 0x00, 'U', check.x, check.y, 0x00, 'i'};
  EXPECT_EQ(Sent(), want);

  // With the scrambler on a state of 0 every byte scrambles to itself; a 00 payload byte is sent
  // as 00 'U'. The length byte leaves the scrambler's state alone: only the payload and the two
  // check bytes advance it.
  state_.ScrambleOn = true;
  state_.ScrambleState = 0;
  link_.LinkSendCommand(Bytes{0x00}, 0);
  const Bytes sent = Sent();
  EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 7), (Bytes{0, 0, 0, 0x01, 0x00, 'U', sent[6]}));
  uint32_t expected = 0;
  StuffedCheck c2;
  c2.Step(1);
  c2.Step(0);
  ScrambleByte(true, expected, 0x00);
  ScrambleByte(true, expected, c2.x);
  ScrambleByte(true, expected, c2.y);
  EXPECT_EQ(state_.ScrambleState, expected);
}

TEST_F(LinkTest, LongStuffedFramesGoOutInPieces) {
  state_.DeviceTypeCode = 57;
  link_.LinkSendCommand(Bytes(255, 0x11), 0);
  ASSERT_EQ(line_.writes.size(), 2u);
  EXPECT_EQ(line_.writes[0].size(), 249u);  // written as soon as it passes 248 bytes
  EXPECT_EQ(line_.writes[1].back(), 'i');
}

TEST_F(LinkTest, ARelayedStuffedFrameTravelsInsideAnother) {
  state_.DeviceTypeCode = 57;
  link_.LinkSendCommand(Bytes{0x42}, 0);
  const Bytes inner = Sent();
  link_.LinkSendCommand(Bytes{0x42}, 1);
  const Bytes relayed = Sent();
  Bytes payload{0xE1};
  payload.insert(payload.end(), inner.begin(), inner.end());
  link_.LinkSendCommand(payload, 0);
  EXPECT_EQ(relayed, Sent());
}

TEST_F(LinkTest, Crc32CommandsCarryTheRelayPrefix) {
  state_.DeviceTypeCode = 166;
  link_.LinkSendCommand(Bytes{'Y'}, 2);
  EXPECT_EQ(Sent(), FrameCrc32(Bytes{0xFF, 0xE2, 0xFF, 'Y'}));
  EXPECT_EQ(state_.RelayMode, 2);
}

TEST_F(LinkTest, ASplitDelayHoldsBackTheLastByte) {
  state_.DeviceTypeCode = 3;  // raw through LinkSendFrame
  link_.LinkWakeUp();
  ASSERT_EQ(line_.writes.size(), 2u);
  EXPECT_EQ(line_.writes[0], Bytes(7, 0xFF));
  EXPECT_EQ(line_.writes[1], Bytes(1, 0xFF));
  EXPECT_GE(line_.write_times[1] - line_.write_times[0], 200u);
}

// The port takes the bytes at once and sends them at the line's pace: the pause before the last
// byte only starts once the others have left, or the device hears a shorter one.
TEST_F(LinkTest, ASplitDelayIsQuietOnTheLineAfterTheBytesBeforeIt) {
  struct Case {
    uint16_t divisor;
    char parity;
    size_t payload;  // bytes before the last one: their time on the wire
    uint32_t wire_ms;
  };
  const Case cases[] = {
      {24, 'E', 17, 39},  // 17 bytes of 11 bits at 4800 bps: 38.96 ms
      {24, 'N', 17, 36},  // 10 bits: 35.4 ms
      {1, 'N', 7, 1},     // 0.6 ms at 115200 bps
  };
  state_.DeviceTypeCode = 3;  // raw through LinkSendFrame
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "divisor " << c.divisor << " " << c.parity);
    port_.RSinit(c.divisor, c.parity);
    line_.writes.clear();
    line_.write_times.clear();
    link_.LinkSendFrame(Bytes(c.payload + 1, 0x5A), 200);
    ASSERT_EQ(line_.writes.size(), 2u);
    EXPECT_EQ(line_.writes[0].size(), c.payload);
    EXPECT_GE(line_.write_times[1] - line_.write_times[0], 200u + c.wire_ms);
    EXPECT_EQ(port_.WireTimeMs(c.payload), c.wire_ms);
  }
}

TEST_F(LinkTest, SendingResetsTheReceiveSideOfCheckedKinds) {
  state_.DeviceTypeCode = 210;
  state_.RxFrame = {0, 0, 5};
  state_.RxCount = 40;
  link_.LinkSendFrame(Bytes{1}, 0);
  EXPECT_TRUE(state_.RxFrame.empty());
  EXPECT_EQ(state_.RxCount, 0);
}

TEST_F(LinkTest, RepliesArriveThroughLinkReadByte) {
  state_.DeviceTypeCode = 57;
  line_.Deliver({'+', '?'}, 30);
  uint8_t b = 0;
  EXPECT_FALSE(link_.LinkReadByte(&b));  // nothing yet, and no waiting
  link_.LinkWait(50, false);
  ASSERT_TRUE(link_.LinkReadByte(&b));
  EXPECT_EQ(b, '+');
  ASSERT_TRUE(link_.LinkReadByte(&b));
  EXPECT_EQ(b, '?');
}

TEST_F(LinkTest, WaitsTakeOneIdleStepAtLeastAndEndOnAbort) {
  op_.pumps = 0;
  link_.LinkWait(0, false);
  EXPECT_EQ(op_.pumps, 1);

  state_.AbortFlag = true;
  op_.pumps = 0;
  link_.LinkWait(5000, false);
  EXPECT_EQ(op_.pumps, 1);
  state_.AbortFlag = false;

  const uint32_t start = clock_.NowMs();
  link_.LinkWait(60'000, true);  // a minute of virtual time
  EXPECT_FALSE(state_.AbortFlag);
  EXPECT_GE(clock_.NowMs() - start, 60'000u);
}

TEST_F(LinkTest, AWaitDoesNotSpinOnAByteNoOneReads) {
  state_.DeviceTypeCode = 57;
  line_.Deliver({'?'});
  op_.pumps = 0;
  const uint32_t start = clock_.NowMs();
  link_.LinkWait(1000, false);
  EXPECT_GE(clock_.NowMs() - start, 1000u);
  EXPECT_LE(op_.pumps, int(1000 / kIdleBlockMs) + 2);  // each step let time pass
  uint8_t b = 0;
  ASSERT_TRUE(link_.LinkReadByte(&b));
  EXPECT_EQ(b, '?');
}

TEST_F(LinkTest, AnExpiringOpTimerAborts) {
  state_.OpTimer = 30;
  for (int i = 0; i < 20 && !state_.AbortFlag; ++i) link_.LinkIdle();
  EXPECT_TRUE(state_.AbortFlag);
  EXPECT_FALSE(state_.StopRequested);
  EXPECT_EQ(state_.OpTimer, 1u);
}

TEST_F(LinkTest, SettleWaitsForAQuietLineAndForgetsEverything) {
  state_.DeviceTypeCode = 57;
  state_.Ring.Push(7);
  state_.RxCount = 9;
  for (uint32_t t = 100; t <= 1500; t += 100) line_.Deliver({0x55}, t);  // noise for 1.5 s
  const uint32_t start = clock_.NowMs();
  link_.LinkSettle();
  EXPECT_GE(clock_.NowMs() - start, 1500u + 790u);
  EXPECT_TRUE(state_.Ring.empty());
  EXPECT_EQ(state_.RxCount, 0);
  EXPECT_FALSE(state_.AbortFlag);
}

TEST_F(LinkTest, StopEndsSettleAtTheNextIdleStep) {
  line_.Deliver(Bytes(1000, 0x55), 0);
  int pumps_after_stop = -1;
  op_.on_pump = [&] {
    if (op_.pumps == 3) link_.Stop();
    if (state_.AbortFlag) ++pumps_after_stop;
  };
  link_.LinkSettle();
  EXPECT_TRUE(state_.StopRequested);
  EXPECT_EQ(pumps_after_stop, 0);
}

TEST_F(LinkTest, HidReportStreamsAreNumberedAndMarkTheirLastReport) {
  options_.LinkChoice = 0;
  state_.DeviceTypeCode = 131;  // streams reports
  state_.HidUnread = 5;
  const Bytes payload(100, 0x22);
  link_.LinkSendCommand(payload, 0);
  EXPECT_EQ(state_.HidUnread, 0);
  ASSERT_EQ(hid_.reports.size(), 2u);  // 2 count bytes + 100 data bytes in 62-byte slices
  EXPECT_EQ(hid_.reports[0][0], 1);
  EXPECT_EQ(hid_.reports[0][1], 0x00);
  EXPECT_EQ(hid_.reports[0][2], 0x00);
  EXPECT_EQ(hid_.reports[0][3], 100);
  EXPECT_EQ(hid_.reports[1][1], 0x81);
  EXPECT_TRUE(line_.writes.empty());

  options_.HidStreamMarker = true;
  link_.LinkSendCommand(Bytes{1}, 0);
  EXPECT_EQ(hid_.reports.back()[2], 0xFF);
  EXPECT_EQ(hid_.reports.back()[3], 0xFF);
  EXPECT_FALSE(options_.HidStreamMarker);
}

TEST_F(LinkTest, SingleHidReportsChooseTheirIdByLength) {
  options_.LinkChoice = 0;
  state_.DeviceTypeCode = 138;
  link_.LinkSendCommand(Bytes(32, 1), 0);
  link_.LinkSendCommand(Bytes(33, 1), 0);
  ASSERT_EQ(hid_.reports.size(), 2u);
  EXPECT_EQ(hid_.reports[0].size(), 65u);
  EXPECT_EQ(hid_.reports[0][0], 1);
  EXPECT_EQ(hid_.reports[1][0], 2);

  hid_.fail = true;
  link_.LinkSendCommand(Bytes{1}, 0);
  EXPECT_EQ(status_.LastText(), "WRITE ERROR: The device is gone. (1f)");
}

TEST_F(LinkTest, SealedMessagesRoundTrip) {
  state_.DeviceTypeCode = 57;
  const Bytes data{'h', 'e', 'l', 'l', 'o'};
  link_.LinkSendSealed(data);
  const Bytes wire = Sent();
  ASSERT_EQ(wire.size(), 6u + 16u);  // header, 12-byte minimum body and the CRC
  EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 6), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x80, 5}));

  Bytes damaged = wire;
  damaged[10] ^= 1;
  line_.Deliver({0x13, 0xFF});
  line_.Deliver(damaged, 5);  // ignored: its CRC is wrong
  line_.Deliver(wire, 5);
  EXPECT_EQ(link_.LinkReadSealed(), data);
}

TEST_F(LinkTest, SealedReadsRefuseLongLengthsAndTimeOut) {
  state_.DeviceTypeCode = 57;
  Bytes too_long{0xFF, 0xFF, 0xFF, 0x80, 248};
  too_long.resize(too_long.size() + 300, 0);
  line_.Deliver(too_long, 5);
  const uint32_t start = clock_.NowMs();
  EXPECT_TRUE(link_.LinkReadSealed().empty());
  EXPECT_TRUE(state_.AbortFlag);
  EXPECT_GE(clock_.NowMs() - start, 1390u);
}

}  // namespace
}  // namespace isp
