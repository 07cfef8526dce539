// The tool's exchange primitives against the simulated devices, in-process on the virtual clock:
// for every frame kind a command goes out through LinkSendCommand, the device de-frames it, and
// its answer comes back through LinkReadByte, de-framed by the kind the device-type code selects.
#include <gtest/gtest.h>

#include "link/exchange.h"
#include "sim/byte_pipe.h"
#include "sim/loopback_backend.h"
#include "sim/sim_device.h"
#include "transport/serial_port.h"
#include "ui/scripted_operator.h"

namespace isp::sim {
namespace {

using Bytes = std::vector<uint8_t>;

struct Fixture {
  explicit Fixture(uint16_t code)
      : device(code),
        pipe(clock, device),
        backend(pipe, "COM7"),
        port(backend, clock, op),
        link(state, options, port, clock, op) {
    port.SelectedPort = "COM7";
    port.RSinit(6, 'N');
    state.DeviceTypeCode = code;
    state.LinkAddress = 0x0005;
  }
  // Waits up to `ms` for `count` payload bytes.
  Bytes Read(size_t count, uint32_t ms = 1000) {
    Bytes got;
    state.OpTimer = ms;
    state.AbortFlag = false;
    uint8_t b;
    while (got.size() < count && !state.AbortFlag) {
      if (link.LinkReadByte(&b)) {
        got.push_back(b);
      } else {
        link.LinkIdle();
      }
    }
    return got;
  }

  VirtualClock clock{500};
  FrameResponder device;
  BytePipe pipe;
  LoopbackSerialBackend backend;
  ScriptedOperator op;
  SerialPort port;
  LinkState state;
  LinkOptions options{.LinkChoice = 1};
  Link link;
};

TEST(LinkRoundTrip, EveryKindCarriesACommandAndItsAnswer) {
  struct Case {
    const char* kind;
    uint16_t code;
  };
  const Case cases[] = {{"word-sum", 193}, {"byte-sum", 159},        {"'S' CRC-16", 217},
                        {"CRC-32", 166},   {"padded word-sum", 210}, {"hex-text", 24},
                        {"\"RK\"", 95},    {"stuffed", 57}};
  const Bytes command{'Y', 0x00, 0x7F, 0xFF};
  for (const Case& c : cases) {
    Fixture f(c.code);
    f.device.Script(ScriptedReply::Ack(20));
    f.link.LinkSendCommand(command, 0);
    EXPECT_EQ(f.Read(1), Bytes{'+'}) << c.kind;
    ASSERT_EQ(f.device.good_frames(), 1) << c.kind;
    EXPECT_EQ(f.device.bad_frames(), 0) << c.kind;
    EXPECT_EQ(f.device.frames()[0].payload, command) << c.kind;
  }
}

TEST(LinkRoundTrip, LongStuffedCommandsArriveWhole) {
  Fixture f(57);
  Bytes page{'P', 0x00, 0x10, 0x00};
  for (int i = 0; i < 251; ++i) page.push_back(uint8_t(i));  // crosses the 248-byte piece limit
  f.link.LinkSendCommand(page, 0);
  EXPECT_EQ(f.Read(1), Bytes{'+'});
  ASSERT_EQ(f.device.good_frames(), 1);
  EXPECT_EQ(f.device.frames()[0].payload, page);
}

TEST(LinkRoundTrip, ScrambledCommandsDecodeWithTheSameStartState) {
  Fixture f(57);
  f.state.ScrambleOn = true;
  f.state.ScrambleState = 0x1234ABCD;
  f.device.scrambler().Set(true, 0x1234ABCD);
  for (const Bytes& command : {Bytes{'E', 0, 0, 0}, Bytes{'W', 1, 2, 3, 0}, Bytes{}}) {
    f.link.LinkSendCommand(command, 0);
    EXPECT_EQ(f.Read(1), Bytes{'+'});
    EXPECT_EQ(f.device.frames().back().payload, command);
  }
  EXPECT_EQ(f.device.bad_frames(), 0);
  EXPECT_EQ(f.device.scrambler().state(), f.state.ScrambleState);
}

TEST(LinkRoundTrip, DataRepliesKeepTheirReplyCode) {
  Fixture f(210);  // padded word-sum: the first byte of a reply is its code
  f.device.Script(ScriptedReply::Body({'Q', 1, 2, 3}));
  f.link.LinkSendCommand(Bytes{'Q'}, 0);
  EXPECT_EQ(f.Read(3), (Bytes{1, 2, 3}));
  EXPECT_EQ(f.state.LastReplyCode, 'Q');
}

TEST(LinkRoundTrip, FaultsShowAsMissingPayloadsNeverAsWrongOnes) {
  for (int drop_at : {0, 3, 9}) {
    Fixture f(193);
    f.device.Script(ScriptedReply::Body({'V', 1, 2, 3}));
    f.pipe.faults(Direction::kDeviceToTool).SetPlan({.drop_at = {uint64_t(drop_at)}});
    f.link.LinkSendCommand(Bytes{'V'}, 0);
    EXPECT_TRUE(f.Read(4, 300).empty()) << drop_at;
    EXPECT_GT(f.state.RxCount, 0) << "the bytes that came are counted";
  }
  Fixture late(166);
  late.device.Script(ScriptedReply::Ack(800));
  late.link.LinkSendCommand(Bytes{'Y'}, 0);
  EXPECT_TRUE(late.Read(1, 500).empty());  // too late for this wait
  EXPECT_EQ(late.Read(1, 1000), Bytes{'+'});
}

}  // namespace
}  // namespace isp::sim
