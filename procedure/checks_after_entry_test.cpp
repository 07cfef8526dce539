// The checks after the entry sequence against the simulated family devices: the ready banner,
// the re-plug of a device that comes back as a new port, the speed raise and the slow mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/identification.h"
#include "procedure/entry_rules.h"
#include "procedure/isp_entry.h"
#include "procedure/testing/entry_rig.h"

namespace isp {
namespace {

using sim::FamilySetup;
using sim::testing::EntryRig;
using sim::testing::Joined;
using Lines = std::vector<std::string>;

// Every run's status lines start with this one.
const std::string kStarting(kStartingIspModeLine);

// The tool collects received bytes in a window of the last nine characters and checks the window
// after each byte. For "ISP ready\r\n" the window is "ISP ready" when the y arrives, so the
// trailing bytes never matter. The banner expected depends on the code and on the types loaded
// with it: the wireless controllers want capitals, and the match is case-sensitive.
TEST(ReadyBannerCheck, TheLastNineCharactersMustBeTheBanner) {
  struct Case {
    const char* name;
    uint16_t code;
    std::vector<uint16_t> package;  // the types loaded besides the code
    std::string banner;             // what the device answers
    bool accepted;
  };
  const Case cases[] = {
      {"exact", 1, {}, "ISP ready", true},
      {"a longer text ending in it", 1, {}, "Boot 2.10 ISP ready", true},
      {"more after it", 1, {}, "ISP ready\r\n", true},
      {"another case", 1, {}, "ISP READY", false},
      {"cut short", 1, {}, "ISP read", false},
      {"capitals for the wireless controllers", 157, {158, 256, 257}, "ISP READY", true},
      {"the plain form for the wireless controllers", 157, {158, 256, 257}, "ISP ready", false},
      {"the keypad: any text with SP-Ready", 28, {176}, "rdy:SP-Ready", true},
      {"the keypad: not quite", 28, {176}, "rdy:SP_Ready", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FamilySetup setup = FamilySetup::ForCode(c.code);
    setup.banner = c.banner;
    EntryRig r(setup);
    for (uint16_t t : c.package) r.set.LoadedTypes.set(t);
    EXPECT_EQ(EnterIspMode(r.pctx), c.accepted) << Joined(r.device.mismatches());
    // An attended run asks for the banner only once.
    EXPECT_EQ(r.device.banners_sent(), 1);
    EXPECT_EQ(r.proc.DeviceReached, c.accepted);
    // A banner that does not come ends the run without a message or a mark.
    EXPECT_EQ(r.Lines(), Lines{kStarting});
    EXPECT_EQ(r.status.LastStatus(), c.accepted ? "ok" : "");
    EXPECT_EQ(r.pctx.ExitLow(), kExitNotIdentified);
  }
}

// The device is set to listen for other bytes, so the tool's request never draws a banner and the
// wait runs out. The wait ends when OpTimer falls below 200 of its 1400 ms, about 1200 ms after
// the request; the 1190 ms lower bound leaves room for the clock's steps.
TEST(ReadyBannerCheck, MissingBannerEndsAnUnattendedApplicationAfterItsWait) {
  FamilySetup setup = FamilySetup::ForCode(1);
  setup.ready_request = {'o', 't', 'h', 'e', 'r'};  // it never hears its request
  EntryRig r(setup);
  r.automation.FullAutoMode = true;
  uint32_t asked_at = 0;
  EXPECT_FALSE(EnterIspMode(r.pctx));
  for (const sim::TrafficEntry& e : r.pipe.log().entries()) {
    if (e.direction == sim::Direction::kToolToDevice && e.event == sim::TrafficEvent::kData) {
      asked_at = e.time_ms;  // the ready request is the last thing sent
    }
  }
  EXPECT_TRUE(r.op.end_requested);
  EXPECT_GE(r.clock.NowMs() - asked_at, 1190u);
  EXPECT_LT(r.clock.NowMs() - asked_at, 1400u);
  EXPECT_EQ(r.op.EventsStartingWith("error"), std::vector<std::string>{});
}

// An unattended run asks for a banner that did not come again, three times, each wait on a line
// of its own; then the run ends as it would have at once. A run with an operator does not.
TEST(ReadyBannerCheck, UnattendedRunAsksAgainThreeTimesBeforeItEnds) {
  for (const bool unattended : {true, false}) {
    SCOPED_TRACE(unattended ? "unattended" : "attended");
    FamilySetup setup = FamilySetup::ForCode(1);
    setup.ready_request = {'o', 't', 'h', 'e', 'r'};  // it never hears its request
    EntryRig r(setup);
    r.run.Unattended = unattended;
    EXPECT_FALSE(EnterIspMode(r.pctx));
    EXPECT_FALSE(r.state.StopRequested);
    const std::vector<uint8_t> request = FamilySetup::ForCode(1).ready_request;
    int requests = 0;
    for (const sim::TrafficEntry& e : r.pipe.log().entries()) {
      requests += e.direction == sim::Direction::kToolToDevice &&
                  e.event == sim::TrafficEvent::kData && e.bytes == request;
    }
    // An unattended run sends the first request plus three more, four in all. An attended run
    // sends one.
    EXPECT_EQ(requests, unattended ? 4 : 1);
    if (unattended) {
      EXPECT_EQ(r.Lines(), (Lines{kStarting, "Ready request again (unattended, 1 of 3)",
                                  "Ready request again (unattended, 2 of 3)",
                                  "Ready request again (unattended, 3 of 3)"}));
      // AskForBannerAgain marks the line that waited with "no banner" before it adds the next one.
      // The fourth failure hits the limit of three and returns before marking, so the last line
      // keeps an empty status.
      EXPECT_EQ(r.MarkOf(kStarting), "no banner");
      EXPECT_EQ(r.MarkOf("Ready request again (unattended, 2 of 3)"), "no banner");
      EXPECT_EQ(r.status.LastStatus(), "");
    } else {
      EXPECT_EQ(r.Lines(), Lines{kStarting});
    }
    EXPECT_EQ(r.pctx.ExitLow(), kExitNotIdentified);
  }
}

// On the first pass the card found at address 5 is named in the status as "ok #5". On re-entry the
// plain "ok" is shown.
TEST(ReadyBannerCheck, BusModuleCalledBySlotNamesItsCardAddress) {
  for (bool reentry : {false, true}) {
    SCOPED_TRACE(reentry ? "re-entry" : "first pass");
    EntryRig r(14, reentry);
    r.run.IspReentry = reentry;
    r.state.LinkAddress = reentry ? 5 : 255;  // the remembered card address, or a search
    ASSERT_TRUE(EnterIspMode(r.pctx)) << Joined(r.device.mismatches());
    EXPECT_EQ(r.state.LinkAddress, 5);
    EXPECT_EQ(r.status.LastStatus(), reentry ? "ok" : "ok #5");
  }
}

// Code 2 needs the operator to act first, so its instruction line comes before the starting line.
TEST(ReadyBannerCheck, OperatorLinesComeBeforeTheEntry) {
  EntryRig r(2);
  ASSERT_TRUE(EnterIspMode(r.pctx)) << Joined(r.device.mismatches());
  EXPECT_EQ(r.Lines(),
            (Lines{"Enter service mode and run service functions  11, 12, 13, 15  in this order",
                   kStarting}));
}

// ---- Re-plug ------------------------------------------------------------------------------------

TEST(UsbSerialReplug, WaitsForThePortToGoAndComeBack) {
  // Code 43 comes back as a new port on its own. Code 87 asks the operator to unplug and replug,
  // and each of those lines is marked ok.
  struct Case {
    uint16_t code;
    Lines lines;
  };
  const Case cases[] = {
      {43, {kStarting}},
      {87, {kStarting, "Unplug the USB cable", "Plug the USB cable"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EntryRig r(c.code);
    ASSERT_TRUE(EnterIspMode(r.pctx)) << Joined(r.device.mismatches());
    EXPECT_TRUE(r.device.mismatches().empty()) << Joined(r.device.mismatches());
    EXPECT_EQ(r.device.restarts(), 1);
    EXPECT_EQ(r.Lines(), c.lines);
    // The elapsed bound below adds up to 4000 ms. The first presence is at 3000 ms, three 125 ms
    // steps reach the fourth presence, and five more steps separate the six opens.
    EXPECT_EQ(r.status.LastStatus(), "ok");
    // Gone 400 ms after the restart block, back at 3000 ms: four presences, six opens.
    EXPECT_GE(r.Elapsed(), 3000u + 3 * 125 + 5 * 125);
  }
}

TEST(UsbSerialReplug, DeviceThatNeverComesBackEndsTheRunAfterItsLimit) {
  FamilySetup setup = FamilySetup::ForCode(87);
  // The port goes away but never returns. The 58000 ms OpTimer set for the re-plug raises
  // AbortFlag, without Stop, before 60 s. The "Plug" line appears because the absences were
  // counted first.
  setup.back_after_ms = sim::RestartSchedule::kNever;
  EntryRig r(setup);
  EXPECT_FALSE(EnterIspMode(r.pctx));
  EXPECT_TRUE(r.state.AbortFlag);
  EXPECT_FALSE(r.state.StopRequested);
  EXPECT_FALSE(r.proc.DeviceReached);
  EXPECT_GE(r.Elapsed(), 58'000u);
  EXPECT_LT(r.Elapsed(), 60'000u);
  EXPECT_EQ(r.Lines(), (Lines{kStarting, "Unplug the USB cable", "Plug the USB cable"}));
}

// ---- Speed --------------------------------------------------------------------------------------

TEST(SpeedRaiseCheck, LineAndCommandByFamily) {
  // Each family's speed raise shows its own line, and the simulated line ends at that baud rate.
  struct Case {
    uint16_t code;
    std::string line;
    uint32_t baud;
  };
  const Case cases[] = {
      {21, "Setting up RS 6400 bps", 6400},      {92, "Setting up RS 19200 bps", 19200},
      {52, "Setting up RS 38400 bps", 38400},    {143, "Setting up RS 115200 bps", 115200},
      {231, "Setting up RS 115200 bps", 115200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EntryRig r(c.code);
    ASSERT_TRUE(EnterIspMode(r.pctx)) << Joined(r.device.mismatches());
    EXPECT_TRUE(r.device.speed_raised());
    EXPECT_TRUE(r.device.mismatches().empty()) << Joined(r.device.mismatches());
    EXPECT_EQ(r.Lines().back(), c.line);
    EXPECT_EQ(r.status.LastStatus(), "ok");
    EXPECT_EQ(r.pipe.line().baud, c.baud);
  }
}

TEST(SpeedRaiseCheck, SlowModeKeepsTheEntrySpeedForTheTransfer) {
  EntryRig r(34);
  // Slow mode skips the speed raise: the line stays at 19200 bps, and identification still works
  // at that speed.
  r.port_options.CBslow = true;
  ASSERT_TRUE(EnterIspMode(r.pctx)) << Joined(r.device.mismatches());
  EXPECT_FALSE(r.device.speed_raised());
  EXPECT_EQ(r.pipe.line().baud, 19200u);
  EXPECT_EQ(r.Lines(), Lines{kStarting});
  Identification id;
  EXPECT_TRUE(IspIdentify(r.ctx, &id));
  EXPECT_TRUE(r.device.mismatches().empty()) << Joined(r.device.mismatches());
}

TEST(SpeedRaiseCheck, RefusedSpeedCommandEndsTheRunWhenTheOperatorGivesUp) {
  FamilySetup setup = FamilySetup::ForCode(34);
  // The device never confirms the raise command. The operator is asked once to try again, gives
  // up, and AbortFlag ends the entry before the port is reopened at the new speed.
  setup.raise_command.clear();  // a device without the faster line never confirms it
  EntryRig r(setup);
  EXPECT_FALSE(EnterIspMode(r.pctx));
  EXPECT_EQ(r.op.EventsStartingWith("ask: Error - try again ?").size(), 1u);
  EXPECT_TRUE(r.state.AbortFlag);
  EXPECT_FALSE(r.device.speed_raised());
  EXPECT_EQ(r.pipe.line().baud, 19200u) << "the line stays where the device is";
  EXPECT_EQ(r.pctx.ExitLow(), kExitNotIdentified);
}

}  // namespace
}  // namespace isp
