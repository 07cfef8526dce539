// The entry engines against a simulated device in its application, on the virtual clock: the
// device enters its bootloader only on the right bytes at the right line settings.
#include "link/entry_engines.h"

#include <gtest/gtest.h>

#include <vector>

#include "link/entry_data.h"
#include "sim/byte_pipe.h"
#include "sim/entry_model.h"
#include "sim/loopback_backend.h"
#include "sim/testing/engine_rig.h"
#include "transport/serial_port.h"
#include "ui/scripted_operator.h"
#include "base/status_display.h"

namespace isp {
namespace {

using Bytes = std::vector<uint8_t>;
using isp::Parity;
using sim::Direction;
using sim::EntryModelConfig;
using Style = EntryModelConfig::Style;

// The device type code every fixture starts with; the pause test sets other codes and expects 57
// to send its wake-up bytes with no pause before the phrase.
constexpr uint16_t kCode = 57;  // raw phrases through LinkSendFrame, stuffed commands

// One port open as the loopback backend recorded it, cut down to baud and parity so that whole
// sequences compare with ==.
struct Open {
  uint32_t baud;
  Parity parity;
  bool operator==(const Open&) const = default;
};

// Builds the exact byte sequence the simulated device waits for: the family's phrase, then the
// entry word or parameter byte.
Bytes Phrase(std::span<const uint8_t> phrase, Bytes tail) {
  Bytes out(phrase.begin(), phrase.end());
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// Every fixture runs the engines against a sim::EntryModel device under device type code kCode;
// the config decides the device's speeds, parity, trigger and state.
struct Fixture : sim::testing::EngineRig<sim::EntryModel> {
  explicit Fixture(EntryModelConfig config) : EngineRig(kCode, std::move(config)) {}

  // Keeps the backend's order, so a comparison also checks the order of the speeds tried and of
  // every reopen.
  std::vector<Open> Opens() const {
    std::vector<Open> out;
    for (const auto& o : backend.opens()) out.push_back({o.baud, o.parity});
    return out;
  }
  // All bytes the tool sent, over every try, joined into one sequence.
  Bytes Sent() { return pipe.log().Bytes(Direction::kToolToDevice); }
  // The time of the tool's data entries, in order.
  std::vector<uint32_t> SendTimes() {
    std::vector<uint32_t> out;
    for (const auto& e : pipe.log().entries()) {
      // Only data entries count; log entries of any other event kind are skipped, so the gaps
      // measured are between real writes.
      if (e.direction == Direction::kToolToDevice && e.event == sim::TrafficEvent::kData) {
        out.push_back(e.time_ms);
      }
    }
    return out;
  }
};

// ---- IspEnterCycling --------------------------------------------------------------------------

TEST(IspEnterCycling, ReachesTheDeviceOnItsTryAndSpeed) {
  // speed_code maps to baud as 115200 / code: 6 is 19200, 12 is 9600, 24 is 4800.
  struct Case {
    const char* name;
    bool with_parameter;
    uint32_t app_baud;
    Bytes tail;  // after the phrase
    uint32_t boot_baud;
    std::vector<Open> opens;
    uint32_t split_ms;  // before the last byte
  };
  // The word goes out low byte first: 1689 becomes 89 16. In these cases the split grows with the
  // parameter, 3 giving 60 ms and 12 giving 240 ms; the parameter cases also reopen at 19200 for
  // the prompt after a try at another speed.
  const Case cases[] = {
      {"word at 4800",
       false,
       4800,
       {0x96, 0x03},
       4800,
       {{19200, Parity::kNone}, {9600, Parity::kNone}, {4800, Parity::kNone}},
       0},
      {"word 1689 at 9600",
       false,
       9600,
       {0x89, 0x16},
       9600,
       {{19200, Parity::kNone}, {9600, Parity::kNone}},
       0},
      {"parameter 3 at 9600, prompt at 19200",
       true,
       9600,
       {3},
       19200,
       {{19200, Parity::kNone}, {9600, Parity::kNone}, {19200, Parity::kNone}},
       60},
      {"parameter 12 at 4800",
       true,
       4800,
       {12},
       19200,
       {{19200, Parity::kNone},
        {9600, Parity::kNone},
        {19200, Parity::kNone},
        {4800, Parity::kNone},
        {19200, Parity::kNone},  // try 3 finds the port already at 19200
        {9600, Parity::kNone},
        {19200, Parity::kNone},
        {4800, Parity::kNone},
        {19200, Parity::kNone}},
       240},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No boot_baud is given for the word cases' prompt speed beyond the application's own, so the
    // device prompts where it was entered.
    Fixture f({.app_baud = c.app_baud,
               .boot_baud = c.boot_baud,
               .trigger = Phrase(kCyclingEntryPhrase, c.tail)});
    EXPECT_TRUE(IspEnterCycling(f.ctx, kCyclingEntryPhrase, c.with_parameter));
    EXPECT_TRUE(f.device.in_bootloader());
    EXPECT_FALSE(f.state.AbortFlag);
    EXPECT_EQ(f.Opens(), c.opens);
    const std::vector<uint32_t> times = f.SendTimes();
    ASSERT_GE(times.size(), 2u);
    // The gap between the last two data writes is the split before the final byte; for the word
    // cases the bound is 0 and always holds.
    EXPECT_GE(times.back() - times[times.size() - 2], c.split_ms);
  }
}

// A device at 1200 baud hears none of the tries.
TEST(IspEnterCycling, SixTriesRunOutWithoutAbort) {
  Fixture f({.app_baud = 1200, .trigger = {1, 2, 3}});
  EXPECT_FALSE(IspEnterCycling(f.ctx, kCyclingEntryPhrase, false));
  // Running out of tries leaves AbortFlag clear, unlike IspEnterByTable, which sets it.
  EXPECT_FALSE(f.state.AbortFlag);
  const std::vector<Open> opens = f.Opens();
  ASSERT_EQ(opens.size(), 6u);
  // The fourth open is 19200 again: the three speeds are cycled twice.
  EXPECT_EQ(opens[3], (Open{19200, Parity::kNone}));
  EXPECT_EQ(opens[5], (Open{4800, Parity::kNone}));
  // Eight wake-up bytes and the phrase with its word on each try.
  EXPECT_EQ(f.Sent().size(), 6 * (8 + sizeof kCyclingEntryPhrase + 2));
}

// Under IspReentry the device is already in its bootloader; its prompt comes after 20000 ms, far
// past kPromptWaitMs, so the wait must have no time-out.
TEST(IspEnterCycling, ReentrySendsNothingAndWaitsWithoutTimeOut) {
  Fixture f({.boot_baud = 19200, .prompt_delay_ms = 20000, .in_bootloader = true});
  f.run.IspReentry = true;
  EXPECT_TRUE(IspEnterCycling(f.ctx, kCyclingEntryPhrase, true));
  EXPECT_TRUE(f.Sent().empty());
  EXPECT_GE(f.clock.NowMs(), 21000u);
  // A single open at 19200 and no bytes: re-entry skips the cycling altogether.
  EXPECT_EQ(f.Opens(), (std::vector<Open>{{19200, Parity::kNone}}));
}

TEST(IspEnterCycling, ReentryWaitEndsOnlyOnStop) {
  Fixture f({.boot_baud = 4800, .in_bootloader = true});  // never prompts at 19200
  f.run.IspReentry = true;
  // The stop at 30000 ms is the only thing that can end this wait, and it ends with AbortFlag set.
  f.StopAfter(30000);
  EXPECT_FALSE(IspEnterCycling(f.ctx, kCyclingEntryPhrase, false));
  EXPECT_TRUE(f.state.AbortFlag);
  EXPECT_GE(f.clock.NowMs(), 31000u);
}

TEST(IspEnterCycling, AbortEndsBeforeAnyTry) {
  Fixture f({.trigger = {1}});
  // A flag already set before the call means not one byte may go out.
  f.state.AbortFlag = true;
  EXPECT_FALSE(IspEnterCycling(f.ctx, kCyclingEntryPhrase, false));
  EXPECT_TRUE(f.Sent().empty());
}

// ---- IspEnterByTable --------------------------------------------------------------------------

TEST(IspEnterByTable, EvenParityRowReopensWithoutParityAtItsAfterEntrySpeed) {
  // Code 24 opens 4800 with even parity; the word 5AC1 goes out high byte first, as 5A C1, and
  // after-entry code 6 reopens at 19200 without parity.
  const EntryRow rows[] = {{24, 'E', 0x5AC1, 6}};
  Fixture f({.app_baud = 4800,
             .app_parity = Parity::kEven,
             .boot_baud = 19200,
             .trigger = Phrase(kTableEntryPhrase, {0x5A, 0xC1})});
  EXPECT_TRUE(IspEnterByTable(f.ctx, kTableEntryPhrase, 1, rows));
  EXPECT_TRUE(f.device.in_bootloader());
  EXPECT_EQ(f.Opens(), (std::vector<Open>{{4800, Parity::kEven}, {19200, Parity::kNone}}));
  const std::vector<uint32_t> times = f.SendTimes();
  ASSERT_GE(times.size(), 2u);
  // The split delay before the word's last byte is at least 200 ms for this row.
  EXPECT_GE(times.back() - times[times.size() - 2], 200u);  // the split delay
}

TEST(IspEnterByTable, TriesRowsInOrderAndAbortsWhenNoneAnswers) {
  // Codes 12 and 2 open 9600 and 57600; only the second row matches the device at 57600.
  const EntryRow rows[] = {{12, 'N', 0x1111, 0}, {2, 'N', 0x2222, 0}};
  {
    Fixture f({.app_baud = 57600,
               .boot_baud = 57600,
               .trigger = Phrase(kTableEntryPhrase, {0x22, 0x22})});
    EXPECT_TRUE(IspEnterByTable(f.ctx, kTableEntryPhrase, 1, rows));
    EXPECT_EQ(f.Opens(), (std::vector<Open>{{9600, Parity::kNone}, {57600, Parity::kNone}}));
  }
  {
    // Trigger {9} never matches, so both rows fail; the engine itself sets AbortFlag without any
    // stop request.
    Fixture f({.app_baud = 57600, .trigger = {9}});
    const uint32_t start = f.clock.NowMs();
    EXPECT_FALSE(IspEnterByTable(f.ctx, kTableEntryPhrase, 1, rows));
    EXPECT_TRUE(f.state.AbortFlag);
    EXPECT_FALSE(f.state.StopRequested);
    // Each failed row takes at least 1800 ms of the clock here, so two rows take at least 3600.
    EXPECT_GE(f.clock.NowMs() - start, 2 * 1800u);
    EXPECT_EQ(f.Opens().size(), 2u);
  }
}

// Under IspReentry only the base speed (code 1, 115200) is opened, nothing is sent, and
// LongWaitOption makes the prompt wait about 5000 ms.
TEST(IspEnterByTable, ReentryWaitsAtBaseSpeedFiveSecondsWithLongWaitOption) {
  const EntryRow rows[] = {{12, 'N', 0x1111, 0}};
  Fixture f({.boot_baud = 4800, .in_bootloader = true});  // never prompts at 115200
  f.run.IspReentry = true;
  f.run.LongWaitOption = true;
  const uint32_t start = f.clock.NowMs();
  EXPECT_FALSE(IspEnterByTable(f.ctx, kTableEntryPhrase, 1, rows));
  EXPECT_TRUE(f.state.AbortFlag);
  EXPECT_NEAR(double(f.clock.NowMs() - start), 5000.0, 150.0);
  EXPECT_TRUE(f.Sent().empty());
  EXPECT_EQ(f.Opens(), (std::vector<Open>{{115200, Parity::kNone}}));
}

// Codes 94, 95 and 129 pause 125 ms between the wake-up bytes and the phrase; others send at once.
TEST(IspEnterByTable, PauseBeforeThePhraseByCode) {
  const EntryRow rows[] = {{12, 'N', 0x1111, 0}};
  // wake_up_writes is the index of the first write after the wake-up bytes, so the measured gap is
  // the one just before the phrase.
  const struct {
    uint16_t code;
    size_t wake_up_writes;  // raw bytes go out in two halves 200 ms apart, an "RK" frame whole
    bool pauses;
  } cases[] = {{kCode, 2, false}, {94, 1, true}, {95, 1, true}, {129, 1, true}, {130, 2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    Fixture f({.app_baud = 57600, .trigger = {9}});
    f.state.DeviceTypeCode = c.code;
    // The run is stopped at 500 ms, which is enough to see the first row's opening writes.
    f.StopAfter(500);  // only the start of the first row matters
    IspEnterByTable(f.ctx, kTableEntryPhrase, 1, rows);
    const std::vector<uint32_t> times = f.SendTimes();
    ASSERT_GT(times.size(), c.wake_up_writes);
    const uint32_t gap = times[c.wake_up_writes] - times[c.wake_up_writes - 1];
    if (c.pauses) {
      EXPECT_GE(gap, 125u);
      // The pause lies between 125 ms and 155 ms; without it the phrase follows within 20 ms.
      EXPECT_LT(gap, 125u + 30u);
    } else {
      EXPECT_LT(gap, 20u);
    }
  }
}

// ---- IspEnterFixed ----------------------------------------------------------------------------

TEST(IspEnterFixed, SendsPhraseWithF3FFAt57600) {
  // Code 2 is 57600, the one speed IspEnterFixed uses before re-entry.
  Fixture f(
      {.app_baud = 57600, .boot_baud = 57600, .trigger = Phrase(kFixedEntryPhrase, {0xF3, 0xFF})});
  EXPECT_TRUE(IspEnterFixed(f.ctx, kFixedEntryPhrase));
  EXPECT_TRUE(f.device.in_bootloader());
  EXPECT_EQ(f.Opens(), (std::vector<Open>{{57600, Parity::kNone}}));
}

TEST(IspEnterFixed, ReentryOpensAt19200AndOnlyWaits) {
  // The prompt comes 5000 ms late, well past kPromptWaitMs, yet the engine still succeeds after
  // sending nothing.
  Fixture f({.boot_baud = 19200, .prompt_delay_ms = 5000, .in_bootloader = true});
  f.run.IspReentry = true;
  EXPECT_TRUE(IspEnterFixed(f.ctx, kFixedEntryPhrase));
  EXPECT_TRUE(f.Sent().empty());
}

TEST(IspEnterFixed, MissingPromptAbortsAfterTheWait) {
  // Trigger {1} never matches F3 FF, so the prompt wait runs out and sets AbortFlag.
  Fixture f({.app_baud = 57600, .trigger = {1}});
  EXPECT_FALSE(IspEnterFixed(f.ctx, kFixedEntryPhrase));
  EXPECT_TRUE(f.state.AbortFlag);
}

// ---- IspEnterKeyed ----------------------------------------------------------------------------

EntryModelConfig KeyedDevice() {
  // The noise holds runs of '?' broken by 0x41 and 0x00, so no run of eight '?' occurs before the
  // device's real prompts; new_state is the ScrambleState its key answer carries.
  return {.style = Style::kKeyed,
          .app_baud = 115200,
          .boot_baud = 57600,
          .noise_before_prompts = {'?', '?', '?', 0x41, '?', '?', '?', '?', '?', '?', '?', 0x00},
          .initial_state = kKeyedInitialState,
          .key_tail = Bytes(std::begin(kKeyRequestTail), std::end(kKeyRequestTail)),
          .new_state = 0xC0FFEE42};
}

const KeyedEntryData kKeyed{kKeyRequestTail, kKeyedInitialState};

TEST(IspEnterKeyed, IgnoresBytesBeforeEightPromptsAndTakesTheNewState) {
  Fixture f(KeyedDevice());
  // A preset state shows what the key request carries: bytes 1 to 3 hold its low three bytes, low
  // first, C3 B2 A1.
  f.state.ScrambleState = 0x00A1B2C3;
  // Arguments: after-entry code 2 (57600), base code 1 (115200), not yet in the bootloader, with a
  // time-out, no port-error check, 6000 ms prompt wait, port not kept.
  EXPECT_TRUE(IspEnterKeyed(f.ctx, kKeyed, 2, 1, false, false, false, 6000, false));
  EXPECT_TRUE(f.device.in_bootloader());
  EXPECT_EQ(f.device.unexpected_frames(), 0);
  ASSERT_EQ(f.device.key_request().size(), 8u);
  const Bytes& r = f.device.key_request();
  EXPECT_EQ(Bytes(r.begin() + 1, r.begin() + 4), (Bytes{0xC3, 0xB2, 0xA1}));
  EXPECT_TRUE(f.state.ScrambleOn);
  EXPECT_EQ(f.Opens(), (std::vector<Open>{{115200, Parity::kNone}, {57600, Parity::kNone}}));
  // The random discard between the device's prompts and the key request.
  const auto& log = f.pipe.log().entries();
  uint32_t prompts_at = 0, request_at = 0;
  for (const auto& e : log) {
    if (e.direction == Direction::kDeviceToTool && prompts_at == 0) prompts_at = e.time_ms;
    if (e.direction == Direction::kToolToDevice && e.event == sim::TrafficEvent::kData &&
        prompts_at != 0 && request_at == 0) {
      request_at = e.time_ms;
    }
  }
  // The first tool write after the device's first byte comes 50 to 130 ms later.
  EXPECT_GE(request_at - prompts_at, 50u);
  EXPECT_LT(request_at - prompts_at, 130u);
}

// The engine must not send the key request after the seven; zero unexpected frames shows it waited
// for the real eight.
TEST(IspEnterKeyed, SevenPromptsAfterNoiseAreNotEnough) {
  EntryModelConfig config = KeyedDevice();
  // Seven '?' and a foreign byte before the eight: the count starts afresh after it.
  config.noise_before_prompts = Bytes(7, '?');
  config.noise_before_prompts.push_back('x');
  Fixture f(config);
  EXPECT_TRUE(IspEnterKeyed(f.ctx, kKeyed, 2, 1, false, false, false, 6000, false));
  EXPECT_EQ(f.device.unexpected_frames(), 0);
}

TEST(IspEnterKeyed, UnansweredKeyRequestAborts) {
  EntryModelConfig config = KeyedDevice();
  // The device never answers the key request, so no new state comes and the entry aborts.
  config.answer_key = false;
  Fixture f(config);
  EXPECT_FALSE(IspEnterKeyed(f.ctx, kKeyed, 2, 1, false, false, false, 6000, false));
  EXPECT_TRUE(f.state.AbortFlag);
  EXPECT_FALSE(f.device.in_bootloader());
}

TEST(IspEnterKeyed, AlreadyInBootloaderOnlyOpensAndWaits) {
  EntryModelConfig config = KeyedDevice();
  config.in_bootloader = true;
  // A prompt at 9000 ms outlasts the 6000 ms wait; no_timeout = true lets it still succeed.
  config.prompt_delay_ms = 9000;
  Fixture f(config);
  EXPECT_TRUE(IspEnterKeyed(f.ctx, kKeyed, 2, 1, true, true, false, 6000, false));
  EXPECT_TRUE(f.Sent().empty());
  // Only the after-entry speed is opened, and no key exchange is sent.
  EXPECT_EQ(f.Opens(), (std::vector<Open>{{57600, Parity::kNone}}));
}

TEST(IspEnterKeyed, SilentDeviceAbortsAfterThePromptWait) {
  EntryModelConfig config = KeyedDevice();
  // At 9600 the application never prompts at the base speed, so the 3000 ms prompt wait is spent
  // and the engine aborts.
  config.app_baud = 9600;
  Fixture f(config);
  const uint32_t start = f.clock.NowMs();
  EXPECT_FALSE(IspEnterKeyed(f.ctx, kKeyed, 2, 1, false, false, false, 3000, false));
  EXPECT_TRUE(f.state.AbortFlag);
  EXPECT_NEAR(double(f.clock.NowMs() - start), 3000.0, 150.0);
}

// The line goes down while the engine waits for the eight '?'. With port errors checked the engine
// closes the port, reopens it at the base speed after 16 steps of 50 ms, and extends its wait by
// 4000 ms once; without, it simply waits out its time. Neither waits forever on a dead line.
TEST(IspEnterKeyed, LineThatHangsUpDuringThePromptWait) {
  struct Case {
    const char* name;
    bool check_port_errors;
    uint32_t back_after_ms;  // 0: never comes back
    bool entered;
    uint32_t ends_after_ms;  // from the start, when not entered
  };
  // Only the checked case whose line comes back enters. Staying down with the check costs 3000 +
  // 4000 ms; unchecked, the port is never reopened and the wait ends at 3000 ms even when the line
  // returns.
  const Case cases[] = {
      {"checked, comes back", true, 1500, true, 0},
      {"checked, stays down", true, 0, false, 3000 + 4000},
      {"not checked, comes back", false, 1500, false, 3000},
      {"not checked, stays down", false, 0, false, 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EntryModelConfig config = KeyedDevice();
    config.app_baud = 9600;  // the application would not prompt at the base speed anyway
    Fixture f(config);
    const uint32_t start = f.clock.NowMs();
    // Runs on every pump of the simulation: the line drops between 100 and 200 ms and, when
    // back_after_ms is set, returns from then on.
    f.on_pump = [&] {
      const uint32_t t = f.clock.NowMs() - start;
      if (t >= 100 && t < 200) f.pipe.HangUp();
      if (c.back_after_ms != 0 && t >= c.back_after_ms) {
        f.pipe.Reconnect();
        f.device.set_app_baud(115200);  // the device is back and prompts at the base speed
      }
    };
    // A stop at 30 s would show up as StopRequested; the check below proves every case ended on
    // the engine's own wait.
    f.StopAfter(30'000);  // a guard only
    EXPECT_EQ(IspEnterKeyed(f.ctx, kKeyed, 2, 1, false, false, c.check_port_errors, 3000, false),
              c.entered);
    EXPECT_FALSE(f.state.StopRequested);
    if (c.entered) {
      EXPECT_TRUE(f.device.in_bootloader());
      EXPECT_EQ(f.Opens().back(), (Open{57600, Parity::kNone}));
    } else {
      EXPECT_TRUE(f.state.AbortFlag);
      // The ±900 ms margin allows for the reopen steps and idle granularity around the expected
      // end.
      EXPECT_NEAR(double(f.clock.NowMs() - start), double(c.ends_after_ms), 900.0);
    }
  }
}

// ---- IspEnterPlain ----------------------------------------------------------------------------

TEST(IspEnterPlain, SendsTheEntryBlockUnscrambledAfterTheApplicationsPrompt) {
  Fixture f({.style = Style::kPlain,
             .app_baud = 115200,
             .boot_baud = 19200,
             .entry_block = Bytes(std::begin(kPlainEntryBlock), std::end(kPlainEntryBlock))});
  // Scrambling is left on with some state to show that the engine turns it off before the entry
  // block goes out.
  f.state.ScrambleOn = true;
  f.state.ScrambleState = 0x12345678;
  EXPECT_TRUE(IspEnterPlain(f.ctx, kPlainEntryBlock, 6, 1, false, false, 1200, false));
  EXPECT_TRUE(f.device.in_bootloader());
  EXPECT_FALSE(f.state.ScrambleOn);
  // Base code 1 opens 115200 for the application's prompt, then after-entry code 6 opens 19200.
  EXPECT_EQ(f.Opens(), (std::vector<Open>{{115200, Parity::kNone}, {19200, Parity::kNone}}));
}

TEST(IspEnterPlain, NoApplicationPromptAbortsWithoutSending) {
  // At 9600 the application gives no prompt at 115200, so the engine aborts without sending its
  // entry block.
  Fixture f({.style = Style::kPlain, .app_baud = 9600});
  EXPECT_FALSE(IspEnterPlain(f.ctx, kPlainEntryBlock, 6, 1, false, false, 1200, false));
  EXPECT_TRUE(f.state.AbortFlag);
  EXPECT_TRUE(f.Sent().empty());
}

}  // namespace
}  // namespace isp
