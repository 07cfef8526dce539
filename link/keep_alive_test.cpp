#include "link/keep_alive.h"

#include <gtest/gtest.h>

#include "sim/sim_device.h"
#include "sim/testing/engine_rig.h"

namespace isp {
namespace {

using sim::FrameResponder;
using sim::ScriptedReply;

struct KeepAliveRig : sim::testing::EngineRig<FrameResponder> {
  explicit KeepAliveRig(uint16_t code) : EngineRig(code, code) {
    port.RSinit(1, 'N');
    // Every keep-alive is answered at once; the answer must not be left for the next reader.
    device.SetDefaultReply(ScriptedReply::Body({'W', '1', '.', '0', '2'}, 5));
  }
  // Runs the 100 ms timer `steps` times, 100 ms apart; the steps at which "Y" went out.
  std::vector<int> Tick(int steps) {
    std::vector<int> sent_at;
    for (int i = 1; i <= steps; ++i) {
      const size_t before = device.frames().size();
      clock.SleepMs(100);
      KeepAliveTick(ctx);
      if (device.frames().size() != before) sent_at.push_back(i);
    }
    return sent_at;
  }
};

TEST(KeepAlive, FillsSilencesOnlyWhileArmed) {
  struct Case {
    uint16_t code;
    int steps;
    std::vector<int> sent_at;
  };
  const Case cases[] = {
      {17, 140, {45, 90, 135}},         // 4.5 s after the last transfer, then every 4.5 s
      {166, 720, {600, 650, 700}},      // the CRC-32 panels: 60 s before the first, then 5 s
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    KeepAliveRig rig(c.code);
    EXPECT_TRUE(rig.Tick(100).empty()) << "off while the counter is 0";
    {
      KeepAliveWhileAsking armed(rig.state);
      EXPECT_EQ(rig.Tick(c.steps), c.sent_at);
    }
    EXPECT_EQ(rig.state.KeepAliveCounter, 0);
    EXPECT_TRUE(rig.Tick(700).empty()) << "off again after the question";
    for (const auto& frame : rig.device.frames()) {
      EXPECT_EQ(frame.payload, std::vector<uint8_t>{'Y'});
    }
    uint8_t left;
    EXPECT_FALSE(rig.link.LinkReadByte(&left)) << "the answer was drained";
  }
}

TEST(KeepAlive, EveryCommandStartsTheSilenceAgain) {
  KeepAliveRig rig(17);
  KeepAliveWhileAsking armed(rig.state);
  EXPECT_TRUE(rig.Tick(40).empty());
  static constexpr uint8_t kCommand[] = {'v'};
  rig.link.LinkSendCommand(kCommand);
  rig.link.LinkWait(50, true);
  EXPECT_EQ(rig.Tick(50), (std::vector<int>{45}));
}

TEST(KeepAlive, TimerFiringDuringTheDrainSendsNothingMore) {
  KeepAliveRig rig(17);
  KeepAliveWhileAsking armed(rig.state);
  rig.state.KeepAliveCounter = 45;
  int nested = 0;
  rig.on_pump = [&] {
    ++nested;
    KeepAliveTick(rig.ctx);  // the window's timer, delivered inside the drain's idle steps
  };
  rig.clock.SleepMs(100);
  KeepAliveTick(rig.ctx);
  EXPECT_GT(nested, 0);
  EXPECT_EQ(rig.device.frames().size(), 1u);
  EXPECT_EQ(rig.state.KeepAliveCounter, 1);
  EXPECT_FALSE(rig.state.KeepAliveSending);
}

}  // namespace
}  // namespace isp
