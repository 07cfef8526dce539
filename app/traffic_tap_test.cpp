/*
 * Checks that TrafficTap hands reads and writes on to the port unchanged and that its observer
 * hears only bytes that really pass an open port, in both directions, in order.
 */
#include "app/traffic_tap.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace isp {
namespace {

// A port that answers from a queue and keeps what was written.
class QueuePort : public SerialBackend {
 public:
  std::deque<uint8_t> incoming;
  std::vector<uint8_t> written;
  bool open = false;

  std::vector<std::string> ListPorts() override { return {"COM3"}; }
  bool Open(const std::string&, uint32_t, Parity) override { return open = true; }
  void Close() override { open = false; }
  bool IsOpen() const override { return open; }
  // A closed port answers kError before the queue is looked at, so a read after Close is an error
  // even with bytes queued.
  ReadResult ReadByte(uint8_t* byte) override {
    if (!open) return ReadResult::kError;
    if (incoming.empty()) return ReadResult::kEmpty;
    *byte = incoming.front();
    incoming.pop_front();
    return ReadResult::kByte;
  }
  void Write(std::span<const uint8_t> bytes) override {
    if (open) written.insert(written.end(), bytes.begin(), bytes.end());
  }
  void SetDtr(bool) override {}
  void SetRts(bool) override {}
  bool GetCts() override { return false; }
  bool WaitReadable(uint32_t) override { return !incoming.empty(); }
  uint32_t LastErrorCode() const override { return 0; }
};

struct Heard : TrafficObserver {
  std::string log;
  void OnTraffic(TrafficDirection direction, std::span<const uint8_t> bytes) override {
    log += direction == TrafficDirection::kSent ? ">" : "<";
    for (uint8_t b : bytes) log += char(b);
    log += " ";
  }
};

TEST(TrafficTap, HearsWhatPassesTheOpenPortBothWays) {
  QueuePort port;
  Heard heard;
  TrafficTap tap(port, &heard);
  const uint8_t early[] = {'x'};
  tap.Write(early);  // the port is closed: nothing goes out, nothing is heard
  ASSERT_TRUE(tap.Open("COM3", 57600, Parity::kNone));
  const uint8_t hello[] = {'?', '?'};
  tap.Write(hello);
  port.incoming = {'O', 'K'};
  uint8_t b = 0;
  EXPECT_EQ(tap.ReadByte(&b), ReadResult::kByte);
  EXPECT_EQ(b, 'O');
  EXPECT_EQ(tap.ReadByte(&b), ReadResult::kByte);
  // An empty read is not heard: only kByte reaches the observer.
  EXPECT_EQ(tap.ReadByte(&b), ReadResult::kEmpty);
  tap.Close();
  EXPECT_EQ(tap.ReadByte(&b), ReadResult::kError);

  // The closed-port write of 'x' and the kEmpty and kError reads leave no entry.
  EXPECT_EQ(heard.log, ">?? <O <K ");
  EXPECT_EQ(port.written, (std::vector<uint8_t>{'?', '?'}));  // everything reached the port
}

}  // namespace
}  // namespace isp
