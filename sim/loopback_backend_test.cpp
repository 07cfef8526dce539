/*
 * Tests LoopbackSerialBackend as a tool would use it. Each test builds a fresh chain of
 * VirtualClock, a recording responder, a BytePipe and a port listed as "COM7", so no state carries
 * between tests. The port's writes reach the responder through the pipe, and its waits move only
 * the virtual clock. The tests check the line settings the device sees and the order of its line
 * changes. They also cover CTS, closed and unknown ports, and what happens to an open handle when
 * the line is hung up and reconnected.
 */
#include "sim/loopback_backend.h"

#include <gtest/gtest.h>

#include <vector>

#include "sim/tool_side.h"

namespace isp::sim {
namespace {

using Bytes = std::vector<uint8_t>;

// A responder that remembers how the line looked to it.
class LineWatcher : public FrameResponder {
 public:
  LineWatcher() : FrameResponder(193) {}
  // Records the line as it stood for this byte, then defers to the base so framing and scripted
  // replies still work.
  DeviceReply OnByteFromTool(uint8_t byte, uint32_t now_ms, const LineSettings& line) override {
    byte_line = line;
    return FrameResponder::OnByteFromTool(byte, now_ms, line);
  }
  // Keeps every change in order and answers none, so line changes never put bytes on the line.
  DeviceReply OnLineChange(const LineSettings& line, uint32_t now_ms) override {
    changes.push_back(line);
    return {};
  }
  // Lets a test drive the CTS that the port reports by setting the public field.
  bool Cts() const override { return cts; }

  LineSettings byte_line;
  std::vector<LineSettings> changes;
  bool cts = false;
};

class LoopbackTest : public testing::Test {
 protected:
  // Reads what has arrived by now.
  Bytes ReadNow() {
    // Drains without waiting: only bytes whose virtual arrival time has already come are returned.
    Bytes out;
    uint8_t b;
    while (port_.ReadByte(&b) == ReadResult::kByte) out.push_back(b);
    return out;
  }

  // Declaration order matters: pipe_ and port_ bind to clock_ and device_, and members are
  // constructed in this order.
  VirtualClock clock_;
  LineWatcher device_;
  BytePipe pipe_{clock_, device_};
  LoopbackSerialBackend port_{pipe_, "COM7"};
};

TEST_F(LoopbackTest, ToolTalksToAFrameResponderAsOverASerialPort) {
  ASSERT_EQ(port_.ListPorts(), std::vector<std::string>{"COM7"});
  ASSERT_TRUE(port_.Open("COM7", 19200, Parity::kEven));
  // The reply is due 25 ms after the request, so the wait below returns at 25 and not at its 600
  // ms limit.
  device_.Script(ScriptedReply::Body({'Y', '1', '.', '2', '3'}, 25));
  port_.Write(FrameToolRequest(FrameKind::kWordSum, Bytes{'Y'}, {.address = 0x0005}));
  EXPECT_TRUE(port_.WaitReadable(600));
  EXPECT_EQ(clock_.NowMs(), 25u);
  ToolReplyReader tool(FrameKind::kWordSum);
  tool.Push(ReadNow());
  EXPECT_EQ(tool.ring(), (Bytes{'Y', '1', '.', '2', '3'}));
  EXPECT_EQ(device_.byte_line.baud, 19200u) << "the device sees the speed the tool set";
  EXPECT_EQ(device_.byte_line.parity, Parity::kEven);
  ASSERT_EQ(port_.opens().size(), 1u);
  EXPECT_EQ(port_.opens()[0].baud, 19200u);
}

// With nothing pending, a 60000 ms wait moves the clock to 60000 and a zero wait leaves it there.
// The ack is due 1500 ms after the write at 60000, so a first 1000 ms wait runs out at 61000 and a
// second one returns at 61500.
TEST_F(LoopbackTest, WaitReadableSpendsOnlyVirtualTime) {
  ASSERT_TRUE(port_.Open("COM7", 115200, Parity::kNone));
  EXPECT_FALSE(port_.WaitReadable(60000));
  EXPECT_EQ(clock_.NowMs(), 60000u);
  EXPECT_FALSE(port_.WaitReadable(0));
  EXPECT_EQ(clock_.NowMs(), 60000u);
  device_.SetDefaultReply(ScriptedReply::Ack(1500));
  port_.Write(FrameToolRequest(FrameKind::kWordSum, Bytes{'Y'}));
  EXPECT_FALSE(port_.WaitReadable(1000));
  EXPECT_EQ(clock_.NowMs(), 61000u);
  EXPECT_TRUE(port_.WaitReadable(1000));
  EXPECT_EQ(clock_.NowMs(), 61500u);
}

TEST_F(LoopbackTest, ReopeningChangesWhatTheDeviceSees) {
  ASSERT_TRUE(port_.Open("COM7", 4800, Parity::kEven));
  ASSERT_TRUE(port_.Open("COM7", 115200, Parity::kNone));
  port_.SetDtr(true);
  port_.SetRts(true);
  port_.Close();
  // Reopening an open port closes it first, so two opens give open, close, open. DTR and RTS add
  // one change each, and Close adds the last. At changes[3] RTS is still off because it is raised
  // afterwards.
  ASSERT_EQ(device_.changes.size(), 6u);  // open, close, open, DTR, RTS, close
  EXPECT_EQ(device_.changes[0].baud, 4800u);
  EXPECT_FALSE(device_.changes[1].open);
  EXPECT_EQ(device_.changes[2].baud, 115200u);
  EXPECT_TRUE(device_.changes[3].dtr);
  EXPECT_FALSE(device_.changes[3].rts);
  EXPECT_TRUE(device_.changes[4].rts);
  EXPECT_FALSE(device_.changes[5].open);
}

TEST_F(LoopbackTest, ModemLinesAndCts) {
  EXPECT_FALSE(port_.GetCts()) << "closed";
  ASSERT_TRUE(port_.Open("COM7", 9600, Parity::kNone));
  device_.cts = true;
  EXPECT_TRUE(port_.GetCts());
  port_.SetDtr(true);
  EXPECT_TRUE(pipe_.line().dtr);
}

// A failed open leaves the port closed. Reads on it fail, writes are dropped before the device,
// and the wait returns at once without moving the clock.
TEST_F(LoopbackTest, UnknownPortsAndClosedPorts) {
  EXPECT_FALSE(port_.Open("COM8", 9600, Parity::kNone));
  EXPECT_EQ(port_.LastErrorCode(), LoopbackSerialBackend::kNoSuchPort);
  EXPECT_FALSE(port_.IsOpen());
  uint8_t b;
  EXPECT_EQ(port_.ReadByte(&b), ReadResult::kError);
  port_.Write(FrameToolRequest(FrameKind::kWordSum, Bytes{'Y'}));
  EXPECT_EQ(device_.good_frames(), 0) << "a closed port writes nothing";
  EXPECT_FALSE(port_.WaitReadable(1000));
  EXPECT_EQ(clock_.NowMs(), 0u);
}

// A reply still pending when the port closes is dropped. After reopening, it never arrives, even
// 500 ms later, well past its 100 ms delay.
TEST_F(LoopbackTest, AReplyToAClosedPortIsLost) {
  ASSERT_TRUE(port_.Open("COM7", 9600, Parity::kNone));
  device_.SetDefaultReply(ScriptedReply::Ack(100));
  port_.Write(FrameToolRequest(FrameKind::kWordSum, Bytes{'Y'}));
  port_.Close();
  ASSERT_TRUE(port_.Open("COM7", 9600, Parity::kNone));
  EXPECT_FALSE(port_.WaitReadable(500));
}

// After a hang-up, reads fail with kLineGone, waits report nothing, and opens are refused until
// Reconnect.
TEST_F(LoopbackTest, HangUpReportsErrors) {
  ASSERT_TRUE(port_.Open("COM7", 9600, Parity::kNone));
  pipe_.HangUp();
  uint8_t b;
  EXPECT_EQ(port_.ReadByte(&b), ReadResult::kError);
  EXPECT_EQ(port_.LastErrorCode(), LoopbackSerialBackend::kLineGone);
  EXPECT_FALSE(port_.WaitReadable(1000));
  EXPECT_FALSE(port_.Open("COM7", 9600, Parity::kNone));
  pipe_.Reconnect();
  EXPECT_TRUE(port_.Open("COM7", 9600, Parity::kNone));
}

// With vanishing set, the port leaves the list while its line is down. A handle opened before a
// hang-up differs from a closed port: its wait does spend the full timeout. Only a fresh Open
// reaches the device again, and the 10 ms ack then comes within 100 ms.
TEST_F(LoopbackTest, AVanishingPortLeavesTheListAndItsOldHandleStaysDead) {
  port_.set_vanishes_with_line(true);
  pipe_.HangUp();
  EXPECT_TRUE(port_.ListPorts().empty());
  EXPECT_FALSE(port_.Open("COM7", 9600, Parity::kNone));

  // Back again: listed and opens; but a handle opened before a hang-up never reaches the device
  // again, even after the line is back.
  pipe_.Reconnect();
  EXPECT_EQ(port_.ListPorts(), std::vector<std::string>{"COM7"});
  ASSERT_TRUE(port_.Open("COM7", 9600, Parity::kNone));
  pipe_.HangUp();
  pipe_.Reconnect();
  device_.SetDefaultReply(ScriptedReply::Ack(10));
  port_.Write(FrameToolRequest(FrameKind::kWordSum, Bytes{'Y'}));
  EXPECT_EQ(device_.good_frames(), 0);
  uint8_t b;
  EXPECT_EQ(port_.ReadByte(&b), ReadResult::kError);
  const uint32_t before = clock_.NowMs();
  EXPECT_FALSE(port_.WaitReadable(300));
  EXPECT_EQ(clock_.NowMs(), before + 300) << "the dead handle's wait runs out";

  ASSERT_TRUE(port_.Open("COM7", 9600, Parity::kNone));
  port_.Write(FrameToolRequest(FrameKind::kWordSum, Bytes{'Y'}));
  EXPECT_EQ(device_.good_frames(), 1);
  EXPECT_TRUE(port_.WaitReadable(100));
}

// By default the port is listed even while its line is hung up.
TEST_F(LoopbackTest, AFixedPortStaysListedWhileItsLineIsDown) {
  pipe_.HangUp();
  EXPECT_EQ(port_.ListPorts(), std::vector<std::string>{"COM7"});
}

}  // namespace
}  // namespace isp::sim
