// The follow-up wait against a simulated self-programming device that shows the end of its
// programming on the line, or whose USB serial port goes away and comes back; on the virtual
// clock.
#include "procedure/follow_up.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "procedure/testing/procedure_rig.h"
#include "sim/follow_up_emitter.h"
#include "sim/handshake_model.h"
#include "base/status_display.h"

namespace isp {
namespace {

using sim::FollowUpEmitter;
using sim::RestartSchedule;
using Plan = FollowUpEmitter::Plan;

// A device that sends `text` (after `noise`) at `baud`, `after_ms` after it started.
Plan Says(std::string text, uint32_t baud, std::string noise = "", uint32_t after_ms = 3000) {
  Plan plan;
  plan.text = std::move(text);
  plan.noise = std::move(noise);
  plan.baud = baud;
  plan.after_ms = after_ms;
  return plan;
}

// A device whose port goes away `gone_ms` after it started and is back after `back_ms`.
Plan Vanishes(uint32_t gone_ms, uint32_t back_ms, Plan plan = {}) {
  plan.port_vanishes = true;
  plan.gone_after_ms = gone_ms;
  plan.back_after_ms = back_ms;
  return plan;
}

// The wait's world: the device starts programming itself as the wait begins, and its port comes
// and goes as time passes.
struct Rig : sim::testing::ProcedureRig<FollowUpEmitter> {
  Rig(uint16_t code, Plan plan) : ProcedureRig(code, std::move(plan)) {
    on_pump = [this] { device.Apply(pipe, clock.NowMs()); };
    StopAfter(600'000);  // a guard only
  }
  FollowUpOutcome Run() {
    device.Start(clock.NowMs());
    return FollowUpWait(pctx);
  }
  std::string Line() const {
    const std::string& text = status.line(status.CurrentLine()).text;
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
};

TEST(FollowUpWait, EachFamilyCompletesOnItsSignAndGoesOnWhereItBelongs) {
  struct Case {
    uint16_t code;
    Plan plan;
    uint32_t open_baud;
    FollowUpOutcome outcome;
    bool reentry_before, reentry_after;  // IspReentry
  };
  using enum FollowUpOutcome;
  const Case cases[] = {
      {102, Says("run", 115200), 115200, kNextDevice, true, true},
      {120, Says("run", 115200, "boot 2.1\r\nrun?"), 115200, kReenter, false, false},
      {123, Says("run", 115200), 115200, kNextDevice, false, false},
      {29, Says("?", 19200, "\r\n"), 19200, kChecksAfterEntry, true, true},
      {240, Says("?", 57600), 57600, kChecksAfterEntry, false, false},
      {227, Says("?", 115200), 115200, kChecksAfterEntry, true, true},
      {28, Says("rdy", 4800, "r"), 4800, kReenter, true, false},
      {176, Says("rdy", 4800), 4800, kReenter, true, false},
      {26, Says("rdy", 115200, "ready rd"), 115200, kReenter, false, true},
      {34, Says("rdy", 19200), 19200, kReenter, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << c.code);
    Rig r(c.code, c.plan);
    r.run.IspReentry = c.reentry_before;
    r.proc.EntryPromptDue = true;
    EXPECT_EQ(r.Run(), c.outcome);
    EXPECT_TRUE(r.device.sent());
    EXPECT_EQ(r.device.line_at_send().baud, c.open_baud);
    ASSERT_EQ(r.backend.opens().size(), 1u);
    EXPECT_EQ(r.backend.opens()[0].baud, c.open_baud);
    EXPECT_EQ(r.backend.opens()[0].parity, Parity::kNone);
    EXPECT_EQ(r.run.IspReentry, c.reentry_after);
    EXPECT_EQ(r.proc.EntryPromptDue, c.plan.text != "rdy") << "cleared by \"rdy\" only";
    EXPECT_FALSE(r.state.AbortFlag);
    EXPECT_EQ(r.status.CurrentLine(), 1);
    EXPECT_TRUE(r.Line().starts_with("Waiting for end of programming"));
    EXPECT_EQ(r.status.LastStatus(), "ok");
    EXPECT_NEAR(double(r.Elapsed()), 3000.0, 50.0) << "done as soon as the sign came";
    if (c.outcome == kNextDevice) {
      EXPECT_EQ(r.state.OpTimer, 0u);
    }
  }
}

TEST(FollowUpWait, ADeviceWhosePortComesBackCompletesOnceThePortOpensAgain) {
  Rig r(116, Vanishes(400, 5000));
  r.backend.set_vanishes_with_line(true);
  EXPECT_EQ(r.Run(), FollowUpOutcome::kReenter);
  EXPECT_EQ(r.status.LastStatus(), "ok");
  // Three looks at the port, then two more each with an open, 250 ms apart.
  EXPECT_GE(r.Elapsed(), 5000u + 7 * 250) << "the port was there for a while first";
  EXPECT_LE(r.Elapsed(), 5000u + 8 * 250 + 100);
  ASSERT_FALSE(r.backend.opens().empty());
  EXPECT_EQ(r.backend.opens().back().baud, 115200u);
}

TEST(FollowUpWait, ADeviceThatNeverShowsItsEndEndsTheRunAtItsTimeLimit) {
  struct Case {
    const char* name;
    uint16_t code;
    Plan plan;
    uint32_t limit_ms;
  };
  const Case cases[] = {
      {"says nothing", 28, Plan(), 15000},
      {"says nothing", 160, Plan(), 50000},
      {"answers at another speed", 26, Says("rdy", 9600), 45000},
      {"sends a sign of another family", 102, Says("rdy", 115200), 75000},
      {"its port never comes back", 116, Vanishes(400, RestartSchedule::kNever), 75000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << ", code " << c.code);
    Rig r(c.code, c.plan);
    r.backend.set_vanishes_with_line(true);
    EXPECT_EQ(FollowUpTimeLimit(c.code), c.limit_ms);
    EXPECT_EQ(r.Run(), FollowUpOutcome::kEnded);
    EXPECT_TRUE(r.state.AbortFlag);
    EXPECT_FALSE(r.state.StopRequested);
    EXPECT_NEAR(double(r.Elapsed()), double(c.limit_ms - 200), 300.0);
    EXPECT_GE(r.status.LastPercent(), 98) << "the bar shows the time used";
    EXPECT_NE(r.status.LastStatus(), "ok");
  }
}

TEST(FollowUpWait, TimeLimitsOfTheFamiliesWaitedForOverUsb) {
  EXPECT_EQ(FollowUpTimeLimit(165), 120000u);
  EXPECT_EQ(FollowUpTimeLimit(131), 90000u);
  EXPECT_EQ(FollowUpTimeLimit(308), 45000u);
}

TEST(FollowUpWait, StopEndsItAtOnce) {
  Rig r(26, Says("rdy", 115200, "", 30000));
  r.StopAfter(2000);
  EXPECT_EQ(r.Run(), FollowUpOutcome::kEnded);
  EXPECT_TRUE(r.state.StopRequested);
  EXPECT_LT(r.Elapsed(), 2100u);
}

// A device whose USB serial port went away during its restart leaves the tool's old handle dead.
// Codes 232 and 305 get a fresh open when the wait found the port still open as it was; other
// families would never hear them through the old handle.
TEST(FollowUpWait, APortFoundOpenAsItWasIsOpenedAgainForTheFamiliesThatNeedIt) {
  struct Case {
    uint16_t code;
    bool open_before;
    FollowUpOutcome outcome;
    size_t opens;
  };
  const Case cases[] = {
      {232, true, FollowUpOutcome::kReenter, 2},
      {305, true, FollowUpOutcome::kReenter, 2},
      {232, false, FollowUpOutcome::kReenter, 1},
      {26, true, FollowUpOutcome::kEnded, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << c.code << (c.open_before ? ", open" : ""));
    Rig r(c.code, Says("rdy", 115200));
    r.backend.set_vanishes_with_line(true);
    if (c.open_before) {
      ASSERT_TRUE(r.port.RSinit(1, 'N'));
    }
    r.pipe.HangUp();  // the restart
    r.pipe.Reconnect();
    const uint32_t start = r.clock.NowMs();
    EXPECT_EQ(r.Run(), c.outcome);
    ASSERT_EQ(r.backend.opens().size(), c.opens);
    if (c.outcome != FollowUpOutcome::kEnded) {
      EXPECT_NEAR(double(r.clock.NowMs() - start), 3000.0, 50.0);
    }
    if (c.opens == 2) {  // closed and opened again after 16 steps of 50 ms
      uint32_t reopened_at = 0;
      for (const sim::TrafficEntry& e : r.pipe.log().entries()) {
        if (e.event == sim::TrafficEvent::kLine && e.note.starts_with("open")) {
          reopened_at = e.time_ms;
        }
      }
      EXPECT_NEAR(double(reopened_at - start), 800.0, 60.0);
    }
  }
}

TEST(FollowUpWait, APortThatCannotBeOpenedYetIsTriedAgain) {
  Rig r(26, Vanishes(0, 2000, Says("rdy", 115200, "", 4000)));
  r.backend.set_vanishes_with_line(true);
  r.device.Start(r.clock.NowMs());
  r.device.Apply(r.pipe, r.clock.NowMs());
  EXPECT_EQ(FollowUpWait(r.pctx), FollowUpOutcome::kReenter);
  ASSERT_EQ(r.backend.opens().size(), 1u);
  EXPECT_EQ(r.device.line_at_send().baud, 115200u);
}

}  // namespace
}  // namespace isp
