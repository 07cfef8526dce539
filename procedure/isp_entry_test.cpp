// Entry into ISP mode against the simulated device of each family, in-process on the virtual
// clock: the device enters its bootloader only when the tool does its family's entry on the right
// lines, and counts whatever the tool did that it did not expect.
#include "procedure/isp_entry.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "link/identification.h"
#include "procedure/entry_rules.h"
#include "procedure/entry_table.h"
#include "procedure/testing/entry_rig.h"
#include "sim/family_device.h"

namespace isp {
namespace {

using sim::FamilyDevice;
using sim::FamilySetup;

using Open = sim::testing::SeenOpen;
using sim::testing::EntryRig;
using sim::testing::Joined;
constexpr Parity kE = Parity::kEven;

// ---- Every family of the entry table -----------------------------------------------------------

struct RowCase {
  const char* name;
  uint16_t code;
  std::vector<Open> opens;  // every open of the port, in order; empty: not checked
  uint32_t final_baud;      // the bootloader's line at the end
  std::function<void(EntryRig&)> prepare = nullptr;
};

void RunRow(const RowCase& c) {
  SCOPED_TRACE(std::string(c.name) + " (code " + std::to_string(c.code) + ")");
  EntryRig r(c.code);
  if (c.prepare) c.prepare(r);
  ASSERT_TRUE(EnterIspMode(r.pctx))
      << "lines: " << Joined(r.Lines()) << " mismatches: " << Joined(r.device.mismatches());
  EXPECT_TRUE(r.device.in_bootloader());
  EXPECT_TRUE(r.device.mismatches().empty()) << Joined(r.device.mismatches());
  EXPECT_TRUE(r.proc.DeviceReached);
  EXPECT_FALSE(r.state.AbortFlag);
  EXPECT_EQ(r.state.OpTimer, 0u) << "no timer of the entry runs on";
  EXPECT_EQ(r.pctx.ExitLow(), kExitNotIdentified);
  EXPECT_EQ(r.device.boot_baud(), c.final_baud);
  EXPECT_EQ(r.pipe.line().baud, c.final_baud);
  if (!c.opens.empty()) {
    EXPECT_EQ(r.Opens(), c.opens);
  }
  // Identification can follow, on the line and in the session the entry left.
  Identification id;
  EXPECT_TRUE(IspIdentify(r.ctx, &id));
  EXPECT_EQ(id.type, c.code < 256 || r.device.setup().bootloader.identity.form != sim::IdentForm::kW
                         ? c.code
                         : c.code & 0xFF);
}

// The driver's direct-mode predicate, as it is for the bus-or-direct code without RS-485.
void DirectMode(EntryRig& r) { r.options.DirectMode = true; }
void UnderReentry(EntryRig& r) { r.run.IspReentry = true; }
void WithRandomBytes(EntryRig& r) { r.proc.EntryRandom = {0x12, 0x40, 0xED, 0xBF}; }
void SearchAllSlots(EntryRig& r) { r.state.LinkAddress = 255; }

TEST(EnterIspMode, KeyedFamilies) {
  const RowCase cases[] = {
      {"sealed handshake at 19200, keyed at 115200", 146, {{115200}, {19200}, {115200}}, 115200},
      {"12-byte block at 38400", 157, {{115200}, {38400}, {115200}}, 115200},
      {"phrase at 115200", 26, {{115200}}, 115200},
      // The port is open with the same settings when the keyed entry starts: it takes that for a
      // port error, closes it and opens it again.
      {"phrase at 115200, port watched", 232, {{115200}, {115200}}, 115200},
      {"4-byte block at 38400", 161, {{115200}, {38400}, {115200}}, 115200},
      {"24-byte block at 115200", 178, {{115200}}, 115200},
      {"direct form: block at 19200, keyed at 6400, raised to 19200",
       199,
       {{115200}, {19200}, {6400}, {19200}},
       19200,
       DirectMode},
      {"keyed at 4800", 28, {{115200}, {4800}}, 4800},
      {"plain at 4800", 109, {{115200}, {4800}}, 4800},
      {"keyed at 9600", 101, {{115200}, {9600}}, 9600},
      {"opened at 9600, keyed at 9600", 114, {{115200}, {9600}}, 9600},
      {"keyed at 57600, then 19200", 51, {{115200}, {57600}, {19200}}, 19200},
      {"keyed at 115200", 149, {{115200}}, 115200},
      {"two FF and a block at 9600, keyed", 91, {{115200}, {9600}}, 9600},
      {"\"RK\" frames: pre-block, two FF and a block", 94, {{115200}}, 115200},
      {"two FF and a block at 115200, keyed", 113, {{115200}}, 115200},
  };
  for (const RowCase& c : cases) RunRow(c);
}

TEST(EnterIspMode, EngineFamilies) {
  const RowCase cases[] = {
      {"cycling with parameter: found at 9600, prompt at 19200",
       29,
       {{115200}, {19200}, {9600}, {19200}},
       19200},
      {"cycling with word: found at 19200", 12, {{115200}, {19200}}, 19200},
      {"fixed at 57600", 17, {{115200}, {57600}}, 57600},
      {"table from 4800 even, raised to 6400", 21, {{115200}, {4800, kE}, {4800}, {6400}}, 6400},
      {"table from 4800 even, raised to 19200", 49, {{115200}, {4800, kE}, {4800}, {19200}}, 19200},
      {"table from 4800 even, raised to 38400", 52, {{115200}, {4800, kE}, {4800}, {38400}}, 38400},
      {"table from 4800 even", 22, {{115200}, {4800, kE}, {4800}}, 4800},
      {"table from 19200 even", 65, {{115200}, {19200, kE}, {19200}}, 19200},
      {"table from 115200 even", 35, {{115200}, {115200, kE}, {115200}}, 115200},
      {"bus slot, after-entry 57600", 14, {{115200}, {4800, kE}, {57600}}, 57600, SearchAllSlots},
      {"bus slot answering with another module's texts",
       15,
       {{115200}, {4800, kE}, {57600}},
       57600,
       SearchAllSlots},
      {"bus slot, after-entry 28800", 16, {{115200}, {4800, kE}, {28800}}, 28800, SearchAllSlots},
      {"bus slot, after-entry 115200",
       227,
       {{115200}, {4800, kE}, {115200}},
       115200,
       SearchAllSlots},
  };
  for (const RowCase& c : cases) RunRow(c);
}

TEST(EnterIspMode, IdentificationLoopFamilies) {
  const RowCase cases[] = {
      {"CRC-32 panel: unlocked, restarted, identified", 166, {}, 115200},
      {"radio module: restart text, then three equal answers", 179, {}, 115200},
      {"power cycle, then three equal answers", 208, {{115200}}, 115200},
      {"no entry sequence", 117, {{115200}}, 115200},
      // Bus modules are always entered by their restart.
      {"bus module: no entry sequence", 193, {{115200}}, 115200, UnderReentry},
  };
  for (const RowCase& c : cases) RunRow(c);
}

TEST(EnterIspMode, PromptFamilies) {
  const RowCase cases[] = {
      {"service function, 115200", 53, {{115200}}, 115200},
      {"service functions, 38400", 2, {{115200}, {38400}}, 38400},
      {"service function, 9600", 4, {{115200}, {9600}}, 9600},
      {"service mode, 38400", 46, {{115200}, {38400}}, 38400},
      {"phrase at 4800", 1, {{115200}, {4800}}, 4800},
      {"phrase with the run's random bytes", 57, {{115200}, {4800}}, 4800, WithRandomBytes},
      {"phrase with a split delay", 19, {{115200}, {4800}}, 4800},
      {"phrase at 38400", 66, {{115200}, {38400}}, 38400},
      {"phrase at 9600", 255, {{115200}, {9600}}, 9600},
      {"block at 4800, prompt at 115200, raised", 90, {{115200}, {4800}, {115200}}, 115200},
      {"two FF and 14 bytes at 1200, prompt at 115200", 67, {{115200}, {1200}, {115200}}, 115200},
      {"256 FF and a block at 9600", 76, {{115200}, {9600}}, 9600},
      {"256 FF and a block at 115200", 79, {{115200}}, 115200},
      {"block, then single FF", 50, {{115200}}, 115200},
      {"variant block, then single FF", 62, {{115200}}, 115200},
      {"\"RK\" frame with a block, reopened", 95, {{115200}}, 115200},
      {"hex-text request at 57600", 24, {{115200}, {57600}}, 57600},
      {"phrase at 19200, bootloader at 115200", 3, {{115200}, {19200}, {115200}}, 115200},
      {"phrase at 57600, bootloader at 115200", 18, {{115200}, {57600}, {115200}}, 115200},
      {"phrase at 115200", 63, {{115200}}, 115200},
      {"block, then the banner unasked", 116, {{115200}}, 115200},
      {"request at 4800", 7, {{115200}, {4800}}, 4800},
      {"request at 9600, prompt at 19200", 10, {{115200}, {9600}, {19200}}, 19200},
      {"modem line at 9600", 11, {{115200}, {9600}}, 9600},
      {"command frame at 19200, raised to 115200", 34, {{115200}, {19200}, {115200}}, 115200},
      {"split block at 19200", 135, {{115200}, {19200}}, 19200},
      {"block at 57600", 240, {{115200}, {57600}}, 57600},
      {"restart block, back as a new port", 43, {{115200}, {115200}}, 115200},
  };
  for (const RowCase& c : cases) RunRow(c);
}

// ---- Re-entry ----------------------------------------------------------------------------------

// Under IspReentry no phrase goes out: the port is opened at the bootloader's speed and the
// prompt awaited without a time-out, however long the device takes to restart.
TEST(EnterIspMode, ReentrySendsNothingAndWaitsForThePromptAsLongAsItTakes) {
  struct Case {
    const char* name;
    uint16_t code;
    std::string_view line;
    Open open;  // where the prompt is awaited
  };
  const Case cases[] = {
      {"keyed", 26, kPowerCycleLine, {115200}},
      {"phrase and prompt", 1, kWaitingForIspModeLine, {4800}},
      {"cycling", 12, kWaitingForIspModeLine, {19200}},
      {"table", 22, kWaitingForIspModeLine, {4800}},
      {"fixed", 17, kWaitingForIspModeLine, {19200}},
      {"plain", 109, kPowerCycleLine, {4800}},
      {"bus slot", 14, kWaitingForIspModeLine, {19200}},
      {"256 FF and a block", 76, kPowerCycleLine, {9600}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FamilySetup setup = FamilySetup::ForCode(c.code, /*restarted=*/true);
    setup.restart_ms = 45'000;  // the operator takes his time
    EntryRig r(setup);
    r.run.IspReentry = true;
    r.state.LinkAddress = 3;
    ASSERT_TRUE(EnterIspMode(r.pctx)) << Joined(r.device.mismatches());
    EXPECT_TRUE(r.device.mismatches().empty()) << Joined(r.device.mismatches());
    EXPECT_EQ(r.SentBeforeDevice(), 0u) << "nothing goes out before the device's prompt";
    EXPECT_GE(r.Elapsed(), 45'000u);
    EXPECT_EQ(r.Opens().back(), c.open);
    EXPECT_EQ(r.Lines().front(), c.line);
  }
}

TEST(EnterIspMode, ReentryWaitEndsOnlyOnStop) {
  for (uint16_t code : {26, 1, 12, 14, 76}) {
    SCOPED_TRACE(code);
    FamilySetup setup = FamilySetup::ForCode(code, /*restarted=*/true);
    setup.boot_baud = 1200;  // it never prompts where the tool waits
    EntryRig r(setup);
    r.run.IspReentry = true;
    r.state.LinkAddress = 3;
    r.StopAfter(100'000);
    EXPECT_FALSE(EnterIspMode(r.pctx));
    EXPECT_TRUE(r.state.StopRequested);
    EXPECT_FALSE(r.proc.DeviceReached);
    EXPECT_GE(r.Elapsed(), 100'000u);
    EXPECT_TRUE(r.Sent().empty());
    EXPECT_EQ(r.pctx.ExitLow(), kExitNotIdentified);
  }
}

// ---- The direct form of the bus-or-direct code -------------------------------------------------

TEST(EnterIspMode, DirectEntryIsTriedThreeTimesOnTimeOuts) {
  FamilySetup setup = FamilySetup::ForCode(kBusOrDirectCode);
  setup.app_baud = 1200;  // it never hears the block
  setup.strict_line = false;
  EntryRig r(setup);
  r.options.DirectMode = true;
  EXPECT_FALSE(EnterIspMode(r.pctx));
  EXPECT_EQ(r.proc.EntryRetries, 3);
  EXPECT_EQ(r.OpensAt(19200), 3) << "the block went out at 19200 three times";
  EXPECT_TRUE(r.state.AbortFlag);
  EXPECT_FALSE(r.state.StopRequested);
  EXPECT_FALSE(r.proc.DeviceReached);
  EXPECT_EQ(r.pctx.ExitLow(), kExitNotIdentified);
}

TEST(EnterIspMode, StopEndsTheDirectEntryAtOnce) {
  FamilySetup setup = FamilySetup::ForCode(kBusOrDirectCode);
  setup.app_baud = 1200;
  setup.strict_line = false;
  EntryRig r(setup);
  r.options.DirectMode = true;
  r.StopAfter(800);  // while the first block goes out
  EXPECT_FALSE(EnterIspMode(r.pctx));
  EXPECT_EQ(r.proc.EntryRetries, 1);
  EXPECT_EQ(r.OpensAt(19200), 1);
  EXPECT_LT(r.Elapsed(), 2000u);
}

// ---- Failures -----------------------------------------------------------------------------------

TEST(EnterIspMode, PortThatCannotBeOpenedGivesExitCodeTwo) {
  for (bool full_auto : {false, true}) {
    SCOPED_TRACE(full_auto ? "FullAutoMode" : "interactive");
    EntryRig r(57);
    r.port.SelectedPort = "COM9";  // not the port the device is on
    r.automation.FullAutoMode = full_auto;
    EXPECT_FALSE(EnterIspMode(r.pctx));
    EXPECT_EQ(r.pctx.ExitLow(), kExitPortNotOpened);
    EXPECT_EQ(r.op.end_requested, full_auto);
    EXPECT_TRUE(r.Lines().empty());
    EXPECT_TRUE(r.Sent().empty());
  }
}

TEST(EnterIspMode, FailedEntryLeavesExitCodeThreeAndEndsAnUnattendedApplication) {
  FamilySetup setup = FamilySetup::ForCode(1);
  setup.trigger = {'n', 'o', 'n', 'e'};  // another phrase: the device stays in its application
  EntryRig r(setup);
  r.automation.FullAutoMode = true;
  EXPECT_FALSE(EnterIspMode(r.pctx));
  EXPECT_EQ(r.pctx.ExitLow(), kExitNotIdentified);
  EXPECT_TRUE(r.op.end_requested);
  EXPECT_FALSE(r.proc.DeviceReached);
  EXPECT_TRUE(r.state.AbortFlag);
}

// A USB device is in its bootloader already: no port is opened and no sequence runs; the panels
// of the Ethernet row first get the empty command marked with FF FF.
TEST(EnterIspMode, UsbDevicesOpenNoPortAndOnlySomeGetTheMarkedEmptyCommand) {
  struct Case {
    uint16_t code;
    const char* line;
    bool marked;
  };
  for (const Case& c :
       {Case{131, "Starting ISP mode", true}, Case{39, "TELVARO-ETH/PSTN checking", false},
        Case{159, "Starting ISP mode", false}}) {
    SCOPED_TRACE(c.code);
    EntryRig r(c.code);
    r.options.LinkChoice = 0;
    EXPECT_TRUE(EnterIspMode(r.pctx));
    EXPECT_TRUE(r.Opens().empty());
    EXPECT_EQ(r.Lines(), std::vector<std::string>{c.line});
    // No device is attached here, so the marker waits for the stream that would carry it.
    EXPECT_EQ(r.options.HidStreamMarker, c.marked);
  }
}

TEST(EnterIspMode, BusModuleOnAComPortIsLeftToTheBusRun) {
  EntryRig r(159);
  r.proc.SerialChosen = 2;  // a COM port was chosen for it
  r.run.IspReentry = true;  // as always for it
  EXPECT_TRUE(EnterIspMode(r.pctx));
  EXPECT_TRUE(r.proc.DeviceReached);
  EXPECT_EQ(r.Lines(), std::vector<std::string>{std::string(kStartingIspModeLine)});
}

// A sealed answer that arrives spoiled times the try out; the next try is made all the same.
TEST(EnterIspMode, SealedHandshakeTriesAgainAfterASpoiledAnswer) {
  EntryRig r(146);
  r.pipe.faults(sim::Direction::kDeviceToTool).SetPlan({.corrupt_at = {{10, 0x01}}});
  EXPECT_TRUE(EnterIspMode(r.pctx)) << Joined(r.device.mismatches());
  EXPECT_TRUE(r.device.in_bootloader());
  EXPECT_GE(r.Elapsed(), 1400u) << "the first try waited its time out";
}

TEST(EnterIspMode, SealedHandshakeGivesUpAfterThreeTries) {
  FamilySetup setup = FamilySetup::ForCode(146);
  setup.app_baud = 9600;  // it never hears the requests
  setup.strict_line = false;
  EntryRig r(setup);
  EXPECT_FALSE(EnterIspMode(r.pctx));
  EXPECT_TRUE(r.state.AbortFlag);
  EXPECT_FALSE(r.state.StopRequested);
  EXPECT_GE(r.Elapsed(), 3 * 1200u);
  EXPECT_LT(r.Elapsed(), 3 * 1400u + 1000);
}

// A panel that never answers ends the first-pass entry after three unlock rounds; under IspReentry
// the tool waits for it until Stop.
TEST(EnterIspMode, SilentPanelEndsTheEntryOnlyWhenNotWaitingForARestart) {
  for (bool reentry : {false, true}) {
    SCOPED_TRACE(reentry ? "re-entry" : "first pass");
    FamilySetup setup = FamilySetup::ForCode(166);
    setup.entry = FamilySetup::Entry::kOperator;
    setup.boot_baud = 1200;  // never comes up where the tool is
    EntryRig r(setup);
    r.run.IspReentry = reentry;
    r.StopAfter(60'000);
    EXPECT_FALSE(EnterIspMode(r.pctx));
    EXPECT_EQ(r.state.StopRequested, reentry);
    if (!reentry) {
      EXPECT_LT(r.Elapsed(), 10'000u);
    }
  }
}

// In a follow-up pass the power-cycled device has 150 tries, shown on the progress bar.
TEST(EnterIspMode, FollowUpPassGivesThePowerCycledDeviceOneHundredFiftyTries) {
  FamilySetup setup = FamilySetup::ForCode(210);
  setup.boot_baud = 1200;  // it never answers
  EntryRig r(setup);
  r.run.IspReentry = true;
  r.proc.FollowUpPass = true;
  EXPECT_FALSE(EnterIspMode(r.pctx));
  EXPECT_TRUE(r.state.AbortFlag);
  EXPECT_FALSE(r.state.StopRequested);
  EXPECT_EQ(r.Lines().back(), kWaitingForEndLine);
  EXPECT_GE(r.status.LastPercent(), 99);
  // Each try waits its 400 ms of extra time for the answer.
  EXPECT_GE(r.Elapsed(), 150 * 400u);
  EXPECT_LT(r.Elapsed(), 151 * 500u);
}

// The engine of the bus modules clears AbortFlag after its prompt wait; a Stop during that wait
// still ends the run, and no ready request follows it.
TEST(EnterIspMode, StopDuringTheBusSlotWaitEndsTheRun) {
  FamilySetup setup = FamilySetup::ForCode(14, /*restarted=*/true);
  setup.boot_baud = 1200;
  EntryRig r(setup);
  r.run.IspReentry = true;
  r.StopAfter(5000);
  EXPECT_FALSE(EnterIspMode(r.pctx));
  EXPECT_TRUE(r.state.AbortFlag);
  EXPECT_TRUE(r.Sent().empty());
  EXPECT_FALSE(r.proc.DeviceReached);
}

// Every code the system knows is entered by a row of the table, or is a bus module, or is served
// over USB; and every row that a banner is asked of has a ready request.
TEST(EntryTable, EveryKnownCodeHasItsEntry) {
  kCatalogueCodes.ForEach([](uint16_t code) {
    const FamilyEntry* family = FamilyEntryFor(code);
    const bool bus = IsBusModuleWithoutEntry(code, false);
    EXPECT_TRUE(family != nullptr || bus || kHidSet.has(code)) << "code " << code;
    if (family != nullptr && ReadyRequestSent(code) && ReadyBannerDue(code, false, false, false)) {
      EXPECT_EQ(family->ready.size(), 16u) << "code " << code;
    }
  });
}

}  // namespace
}  // namespace isp
