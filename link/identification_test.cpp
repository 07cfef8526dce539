// Identification, acknowledged commands, the scrambled session start and the count command,
// against the simulated bootloader in-process on the virtual clock.
#include "link/identification.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "firmware/device_sets.h"
#include "link/entry_data.h"
#include "sim/bootloader_responder.h"
#include "sim/byte_pipe.h"
#include "sim/loopback_backend.h"
#include "sim/testing/engine_rig.h"
#include "transport/serial_port.h"
#include "ui/console_operator.h"
#include "ui/scripted_operator.h"
#include "base/status_display.h"

namespace isp {
namespace {

using Bytes = std::vector<uint8_t>;
using sim::BootloaderResponder;
using sim::IdentForm;
using sim::Identity;
using sim::ScriptedReply;

// Each test picks the code whose listed trait it exercises; the rig frames and answers by that
// code, so swapping one changes which behaviour the expectations below meet.
constexpr uint16_t kStuffedCode = 57;   // scrambles; replies come raw
constexpr uint16_t kWordSumCode = 193;  // does not scramble; sent A4 after a silent window
constexpr uint16_t kCrc32Code = 166;    // does not scramble; waits by the CRC-32 sub-mode
constexpr uint16_t kPaddedCode = 208;   // does not scramble; no A4
constexpr uint16_t kRkCode = 95;        // scrambles; pauses after the session phrases
constexpr uint16_t kSCode = 217;        // the 'S' CRC-16 kind
constexpr uint16_t kHidOnlyCode = 131;  // a code of the HID set
// The fixture opens the port at kBaseBaud / kOpenDivisor; the reopen test tells this first open
// apart from the later reopens, which use kBaseBaud undivided.
constexpr uint32_t kOpenDivisor = 6;    // the fixture's first open: 19200 baud

// A rig built around the simulated bootloader, on the virtual clock. The rig receives the code in
// use and the code the device frames by; a `device_code` of 0 means both are the same.
struct Fixture : sim::testing::EngineRig<BootloaderResponder> {
  // `device_code` is the code the device frames by, when it is not the code in use.
  explicit Fixture(uint16_t code, LinkOptions link_options = {.LinkChoice = 1},
                   uint16_t device_code = 0)
      : EngineRig(code, device_code != 0 ? device_code : code) {
    // The options are stored before the port is opened, so every case starts from the link the
    // test asked for. The default is LinkChoice 1, the serial link.
    options = link_options;
    // This open is the first entry in backend.opens(): 19200 baud with no parity.
    port.RSinit(kOpenDivisor, 'N');
    state.LinkAddress = 0x0005;
    // The display starts with one "Working" line. Shown() reads it back as the first line, and the
    // unattended test expects it again after each automatic Yes.
    status.ZQadd("Working");
  }

  // Counts only the questions put to the scripted operator. Answers an unattended run gives by
  // itself are logged as "taken: " events and are not counted here.
  int Asked() const { return int(op.EventsStartingWith("ask: ").size()); }
};

// ---- IspIdentify ----------------------------------------------------------------------------

TEST(IspIdentify, AcceptsEveryAnswerFormWithItsTypeAndExtra) {
  struct Case {
    const char* name;
    uint16_t code;
    Identity identity;
    Bytes reply;
    uint16_t type;
    uint8_t extra;
  };
  // The type comes from the reply bytes. The 'Y' form gives 0x01 0x23 as 0x0123, high byte first.
  // The 'L' form gives 0x01 0x2C, that is 300, plus the extra byte 7. The short 'v' and fixed
  // forms give type 0. The kept 'V' reply ends 00 00 FF FF whatever the identity's last field
  // holds.
  const Case cases[] = {
      {"v", kStuffedCode, {IdentForm::kShortV, "2.07"}, {'v', '2', '.', '0', '7', 0x3D}, 0, 255},
      {"W", kStuffedCode, {IdentForm::kW, "1.23", 5}, {'W', '1', '.', '2', '3', 5, 0x20}, 5, 255},
      {"W word-sum",
       kWordSumCode,
       {IdentForm::kW, "1.23", 193},
       {'W', '1', '.', '2', '3', 193, 0xDC},
       193,
       255},
      {"Y CRC-32",
       kCrc32Code,
       {IdentForm::kY, "3.10", 0x0123},
       {'Y', '3', '.', '1', '0', 0x01, 0x23, 0x3F},
       0x0123,
       255},
      {"L",
       kStuffedCode,
       {IdentForm::kL, "1.00", 300, 7},
       {'L', '1', '.', '0', '0', 0x01, 0x2C, 7, 0x3F},
       300,
       7},
      {"V rewritten",
       kStuffedCode,
       {IdentForm::kComplement, "4.56", 0x0102, 0, 0x5AC3},
       {'V', '4', '.', '5', '6', 0x01, 0x02, 0x00, 0x00, 0xFF, 0xFF},
       0x0102,
       255},
      {"fixed", kStuffedCode, {IdentForm::kFixed}, {'-', 0x30, 0x33, 0x94}, 0, 255},
      {"alias",
       kStuffedCode,
       {IdentForm::kY, "1.23", 156},
       {'Y', '1', '.', '2', '3', 0x00, 0x9C, 0xB9},
       131,
       255},
  };
  // Each case gets a fresh fixture, so request counts and TypeAliasSeen never carry over between
  // cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.code);
    f.device.SetIdentity(c.identity);
    Identification id;
    ASSERT_TRUE(IspIdentify(f.ctx, &id));
    EXPECT_EQ(id.reply, c.reply);
    EXPECT_EQ(id.type, c.type);
    EXPECT_EQ(id.extra, c.extra);
    EXPECT_EQ(f.run.TypeAliasSeen, c.identity.type == 156) << "156 is reported as 131";
    // With repeats and attempts left at 0, the defaults apply: 3 equal answers within 16 tries. A
    // device that answers the same every time therefore costs exactly three 'Y' requests.
    EXPECT_EQ(f.device.identify_requests(), 3) << "three equal answers";
  }
}

TEST(IspIdentify, SpoiledAnswersAreIgnoredAndEveryWindowRunsOut) {
  struct Case {
    const char* name;
    Identity identity;
    bool spoiled;
  };
  // The first three cases have answers the device spoils: a wrong sum or broken complements. The
  // last three are well formed but have bad version text: a letter for a digit, a comma for the
  // point, or the point in the wrong place. Each is rejected on all 16 default tries.
  const Case cases[] = {
      // 57 31 2E 32 33 05 with a wrong sum byte.
      {"W sum", {IdentForm::kW, "1.23", 5}, true},
      {"V complements", {IdentForm::kComplement, "1.23", 5}, true},
      {"L sum", {IdentForm::kL, "1.23", 5, 1}, true},
      {"version digit", {IdentForm::kW, "A.23", 5}, false},
      {"version point", {IdentForm::kY, "1,23", 5}, false},
      {"version length", {IdentForm::kY, "12.3", 5}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(kStuffedCode);
    f.device.SetIdentity(c.identity);
    f.device.set_spoil_identity(c.spoiled);
    Identification id;
    EXPECT_FALSE(IspIdentify(f.ctx, &id));
    EXPECT_EQ(f.device.identify_requests(), 16);
    // A failed identification only returns false; it does not abort the run.
    EXPECT_FALSE(f.state.AbortFlag);
  }
  // The spoiled 'W' answer, byte for byte.
  EXPECT_EQ(sim::IdentificationAnswer({IdentForm::kW, "1.23", 5}, true),
            (Bytes{0x57, 0x31, 0x2E, 0x32, 0x33, 0x05, 0x21}));
}

TEST(IspIdentify, WindowRunsOnPastASpoiledAnswer) {
  Fixture f(kStuffedCode);
  f.device.SetIdentity({IdentForm::kW, "1.23", 5});
  f.device.set_spoil_identity(true);
  const uint32_t start = f.clock.NowMs();
  // One try with one required answer. A null `out` is accepted when only the outcome matters.
  EXPECT_FALSE(IspIdentify(f.ctx, nullptr, false, 0, 1, 1));
  // The discard, then the whole window up to OpTimer 199.
  EXPECT_GE(f.clock.NowMs() - start, 60u + 400u);
  EXPECT_LT(f.clock.NowMs() - start, 60u + 400u + 30u);
}

TEST(IspIdentify, CountsEqualAnswersWithinTheAttempts) {
  struct Case {
    const char* name;
    bool alternate;
    int silent;       // 'Y' commands without an answer first
    int lost_answer;  // this answer (from 0) is lost on the line; -1 none
    uint8_t repeats;
    uint32_t attempts;
    bool ok;
    int requests;
  };
  // Worked counts. "A lost answer restarts": answers 0 and 1 match, answer 2 is lost, and answers
  // 3 to 5 make three, so 6 requests. "Just in time": 13 silent plus 3 answers is exactly 16. With
  // 14 silent only two answers fit. Five repeats can never fit in four attempts. Repeats without
  // attempts fall back to the defaults.
  const Case cases[] = {
      {"alternating never reaches three", true, 0, -1, 0, 0, false, 16},
      {"three in a row", false, 0, -1, 0, 0, true, 3},
      {"a lost answer restarts the count", false, 0, 2, 0, 0, true, 6},
      {"just in time", false, 13, -1, 0, 0, true, 16},
      {"too late for sixteen", false, 14, -1, 0, 0, false, 16},
      {"one answer enough", false, 0, -1, 1, 1, true, 1},
      {"repeats beyond the attempts", false, 0, -1, 5, 4, false, 4},
      {"repeats without attempts: defaults", false, 0, -1, 5, 0, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(kStuffedCode);
    f.device.SetIdentity({IdentForm::kW, "1.23", 5});
    if (c.alternate) f.device.SetAlternateIdentity(Identity{IdentForm::kW, "1.24", 5});
    f.device.set_silent_frames(c.silent);
    if (c.lost_answer >= 0) {
      sim::FaultPlan plan;
      // Each 'W' answer here is seven bytes: W, four version characters, type and sum. Dropping
      // the seven device-to-tool bytes from index 7*n removes exactly answer n.
      for (uint64_t i = 0; i < 7; ++i) plan.drop_at.push_back(7 * uint64_t(c.lost_answer) + i);
      f.pipe.faults(sim::Direction::kDeviceToTool).SetPlan(plan);
    }
    EXPECT_EQ(IspIdentify(f.ctx, nullptr, false, 0, c.repeats, c.attempts), c.ok);
    // Every frame the tool sent is a 'Y' here, so the frame count is the number of requests.
    EXPECT_EQ(int(f.device.frames().size()), c.requests);
  }
}

TEST(IspIdentify, ReopensThePortAfterEverySilentWindow) {
  // Silent far beyond 16 windows, then answering: with reopen the attempts are not counted.
  Fixture f(kStuffedCode);
  f.device.SetIdentity({IdentForm::kW, "1.23", 5});
  // Twenty silent windows and then three equal answers make 23 requests. Each silent window
  // reopens the port, which gives 1 + 20 opens.
  f.device.set_silent_frames(20);
  // A Stop on the virtual clock bounds the case in case the reopening never ends.
  f.StopAfter(120000);
  ASSERT_TRUE(IspIdentify(f.ctx, nullptr, /*reopen=*/true));
  EXPECT_EQ(f.device.identify_requests(), 23);
  const auto& opens = f.backend.opens();
  ASSERT_EQ(opens.size(), 21u) << "the first open and one per silent window";
  EXPECT_EQ(opens[0].baud, kBaseBaud / kOpenDivisor);
  for (size_t i = 1; i < opens.size(); ++i) {
    // Every reopen uses kBaseBaud undivided with no parity, not the fixture's divided first open.
    EXPECT_EQ(opens[i].baud, kBaseBaud);
    EXPECT_EQ(opens[i].parity, Parity::kNone);
  }
}

TEST(IspIdentify, WithReopenGoesOnUntilStop) {
  Fixture f(kStuffedCode);
  // The device never answers, so with reopen only the Stop can end the asking. More than 16
  // requests shows the attempts were not counted.
  f.device.set_silent_frames(BootloaderResponder::kForever);
  f.StopAfter(60000);
  EXPECT_FALSE(IspIdentify(f.ctx, nullptr, /*reopen=*/true));
  EXPECT_TRUE(f.state.StopRequested);
  EXPECT_GT(f.device.identify_requests(), 16);
  // Stopped in a window, a discard or the pause: never reopened after the last 'Y'.
  EXPECT_EQ(int(f.backend.opens().size()) - 1, f.device.identify_requests() - 1);
}

TEST(IspIdentify, SendsA4AfterSilentWindowsOfTheWordSumExpanders) {
  struct Case {
    const char* name;
    uint16_t code;
    bool rs485;
    bool nudged;
    uint16_t device_code = 0;
  };
  const Case cases[] = {
      {"193", 193, false, true},
      {"207", 207, false, true},
      {"199 on the bus", 199, true, true},
      // Spoken to directly, 199 leaves the word-sum kind and gets no nudge.
      {"199 direct", 199, false, false, kBusOrDirectStandIn},
      {"208", kPaddedCode, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two windows with one answer required. The always-silent device makes both windows run out,
    // which exposes what is sent after each one.
    Fixture f(c.code, {.Rs485 = c.rs485, .DirectMode = true, .LinkChoice = 1}, c.device_code);
    f.device.set_silent_frames(BootloaderResponder::kForever);
    EXPECT_FALSE(IspIdentify(f.ctx, nullptr, false, 0, 1, 2));
    std::vector<Bytes> payloads;
    for (const sim::ToolFrame& frame : f.device.frames()) payloads.push_back(frame.payload);
    // The nudge follows each silent window, including the last one before giving up, so a nudged
    // code sends Y, A4, Y, A4.
    const std::vector<Bytes> expected = c.nudged ? std::vector<Bytes>{{'Y'}, {0xA4}, {'Y'}, {0xA4}}
                                                 : std::vector<Bytes>{{'Y'}, {'Y'}};
    EXPECT_EQ(payloads, expected);
  }
}

TEST(IspIdentify, CutsWAnswersOfTheHidCodesWithoutReportStream) {
  // A report of a non-streaming HID device carries the answer and the report's filler; only the
  // first 7 bytes of a 'W' answer count there. A streaming code gets no such cut.
  const Bytes answer = sim::IdentificationAnswer({IdentForm::kW, "1.23", 0x3B});
  // The report is the 7-byte 'W' answer followed by three zero filler bytes.
  Bytes report = answer;
  report.insert(report.end(), {0x00, 0x00, 0x00});
  for (uint16_t code : {uint16_t(159), kHidOnlyCode}) {
    SCOPED_TRACE(code);
    Fixture f(code, {.LinkChoice = 0});  // the HID link, with no device: input comes from here
    // The hook refills the HID input with one whole report only after the previous one has been
    // fully read (HidUnread is 0). Each read then starts from position 0.
    f.on_pump = [&] {
      if (f.state.HidUnread != 0) return;
      std::copy(report.begin(), report.end(), f.state.HidInput.begin());
      f.state.HidReadPos = 0;
      f.state.HidUnread = int32_t(report.size());
    };
    Identification id;
    // Only 159 cuts the report to the answer's 7 bytes. For 131 the filler stays in the answer, so
    // identification fails.
    const bool cut = code == 159;
    ASSERT_EQ(IspIdentify(f.ctx, &id, false, 0, 1, 2), cut);
    if (cut) {
      EXPECT_EQ(id.reply, answer);
      // The type is the 'W' answer's type byte, 0x3B.
      EXPECT_EQ(id.type, 0x3B);
    }
  }
}

// ---- IspProbeS ------------------------------------------------------------------------------

TEST(IspProbeS, WantsThirteenBytesStartingE001B9CThreeTimes) {
  struct Case {
    const char* name;
    Bytes rest;  // after 'E'
    bool ok;
  };
  // The good body follows the 'E': 00 1B 9C and nine more bytes, 13 bytes with the 'E'. Dropping
  // one byte gives 12 bytes, and changing 0x9C to 0x9D spoils the lead.
  const Bytes good{0x00, 0x1B, 0x9C, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  Bytes short_one = good;
  short_one.pop_back();
  Bytes wrong_lead = good;
  wrong_lead[2] = 0x9D;
  const Case cases[] = {{"good", good, true},
                        {"twelve bytes", short_one, false},
                        {"wrong lead", wrong_lead, false},
                        {"silent", {}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(kSCode);
    // In the silent case no probe answer is set, so the device says nothing.
    if (!c.rest.empty()) f.device.set_probe_answer(sim::SErrorBody(c.rest));
    EXPECT_EQ(IspProbeS(f.ctx), c.ok);
    // Three probes go out in every case, even after a short, wrong or missing answer. Each probe
    // is 'a' 0x00 sent with the 'S' override.
    ASSERT_EQ(f.device.frames().size(), 3u);
    for (const sim::ToolFrame& frame : f.device.frames()) {
      EXPECT_TRUE(frame.s_override);
      EXPECT_EQ(frame.payload, (Bytes{'a', 0x00}));
    }
  }
}

// ---- IspCommandAck --------------------------------------------------------------------------

const Bytes kErase{'E', 0x00, 0x10};

// The device first refuses with '-' (0x2D) and then confirms with '+' (0x2B), within the single
// erase command sent. The error list records every byte of the round, the confirming one included.
// No question is asked.
TEST(IspCommandAck, RefusalThenConfirmationSucceedsAndIsListed) {
  Fixture f(kStuffedCode);
  f.device.set_refuse_first(true);
  const AckResult result = IspCommandAck(f.ctx, kErase);
  EXPECT_TRUE(result.confirmed);
  EXPECT_EQ(result.errors, "Errors: 0x2D 0x2B");
  EXPECT_EQ(f.device.commands(), std::vector<Bytes>{kErase});
  EXPECT_EQ(f.Asked(), 0);
}

TEST(IspCommandAck, WhatFollowsTheConfirmationIsDrained) {
  Fixture f(kStuffedCode);
  Bytes chatter{'+'};
  // 3000 bytes of printable chatter follow the '+'. All of it must be drained before IspCommandAck
  // returns, which leaves nothing on the link.
  for (int i = 0; i < 3000; ++i) chatter.push_back(uint8_t(0x30 + i % 40));
  f.device.ScriptCommand(ScriptedReply::Wire(chatter));
  EXPECT_TRUE(IspCommandAck(f.ctx, kErase).confirmed);
  uint8_t b;
  EXPECT_FALSE(f.link.LinkReadByte(&b));
  // The next command reads its own confirmation, not the chatter.
  f.device.set_refuse_first(true);
  // If any chatter were left, this command would read it instead of its own '-' and '+'.
  EXPECT_EQ(IspCommandAck(f.ctx, kErase).errors, "Errors: 0x2D 0x2B");
}

TEST(IspCommandAck, LaterAttemptsStartAScrambledSessionFirst) {
  Fixture f(kStuffedCode);
  // The first attempt gets no answer, so the second attempt is preceded by a session start on this
  // scrambling code.
  f.device.ScriptCommand(ScriptedReply::Silence());
  const AckResult result = IspCommandAck(f.ctx, kErase);
  EXPECT_TRUE(result.confirmed);
  EXPECT_EQ(f.device.session_starts(), 1);
  EXPECT_EQ(f.device.sessions_confirmed(), 1);
  // The second command went out scrambled and the device read it with the same state.
  EXPECT_EQ(f.device.commands(), (std::vector<Bytes>{kErase, kErase}));
  EXPECT_EQ(f.device.bad_frames(), 0);
  EXPECT_TRUE(f.state.ScrambleOn);
  // The tool and the device end with the same scrambler state. This is why the scrambled second
  // erase decoded without a bad frame.
  EXPECT_EQ(f.device.scrambler().state(), f.state.ScrambleState);
}

TEST(IspCommandAck, AsksOnlyWhenNoAutomaticRetryRemains) {
  struct Case {
    const char* name;
    uint8_t auto_retries;
    bool declined;
    std::vector<bool> answers;
    int silent;  // commands without an answer before the device confirms
    bool confirmed;
    int asked;
    int commands;
    uint8_t retries_left;
  };
  // Worked counts. "No aborts": one round of 4, then No. "Yes grants three": 4 + 4 (the Yes round)
  // + 3×4 automatic rounds = 20, then a second question answered No. "Yes and then confirmed": the
  // 7th command confirms in the Yes round, leaving all 3 retries unused. "Automatic retries
  // first": two rounds of 4 fail and the 9th command confirms, using both retries.
  const Case cases[] = {
      {"No aborts", 0, false, {false}, BootloaderResponder::kForever, false, 1, 4, 0},
      // Yes runs the step again, then three automatic retries, then asks again.
      {"Yes grants three", 0, false, {true, false}, BootloaderResponder::kForever, false, 2, 20, 0},
      {"Yes and then confirmed", 0, false, {true}, 6, true, 1, 7, 3},
      {"automatic retries first", 2, false, {}, 8, true, 0, 9, 0},
      {"declined before: no question",
       0,
       true,
       {true},
       BootloaderResponder::kForever,
       false,
       0,
       4,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(kWordSumCode);
    // Profile 5 keeps the question to its plain text, without the error list (see the group-three
    // test).
    f.run.MemoryProfile = 5;
    f.run.AutoRetries = c.auto_retries;
    f.run.RetryDeclined = c.declined;
    f.op.yes_no_answers.assign(c.answers.begin(), c.answers.end());
    // Up to 100 silences are scripted one by one. A larger count, such as kForever, is set as a
    // standing silence instead.
    for (int i = 0; i < std::min(c.silent, 100); ++i) {
      f.device.ScriptCommand(ScriptedReply::Silence());
    }
    if (c.silent > 100) f.device.set_silent_frames(c.silent);
    const AckResult result = IspCommandAck(f.ctx, kErase);
    EXPECT_EQ(result.confirmed, c.confirmed);
    EXPECT_EQ(f.Asked(), c.asked);
    EXPECT_EQ(int(f.device.commands().size()), c.commands);
    EXPECT_EQ(f.run.AutoRetries, c.retries_left);
    if (!c.confirmed) {
      EXPECT_TRUE(f.state.AbortFlag);
      EXPECT_TRUE(f.run.RetryDeclined);
      // An abort leaves OpTimer at 0.
      EXPECT_EQ(f.state.OpTimer, 0u);
    } else {
      EXPECT_FALSE(f.state.AbortFlag);
    }
  }
}

// The display's lines as "text = mark", or the text alone when the line has no mark.
std::vector<std::string> Shown(const StatusDisplay& status) {
  std::vector<std::string> out;
  for (int i = 1; i <= status.CurrentLine(); ++i) {
    std::string line = status.line(i).text;
    // On an all-space line find_last_not_of gives npos, and npos + 1 wraps to 0. The whole line is
    // erased and kept as an empty string.
    line.erase(line.find_last_not_of(' ') + 1);
    const size_t gap = line.rfind("  ");
    if (gap != std::string::npos) {
      line = line.substr(0, line.find_last_not_of(' ', gap) + 1) + " = " +
             line.substr(line.find_first_not_of(' ', gap));
    }
    out.push_back(line);
  }
  return out;
}

std::string ReadAll(std::FILE* file) {
  // The console has written to the file and left the position at its end, so it is read from the
  // start.
  std::rewind(file);
  std::string text;
  for (int c; (c = std::fgetc(file)) != EOF;) text.push_back(char(c));
  return text;
}

// A device that never confirms: an unattended run answers "Error - try again ?" Yes three times
// by itself, each Yes granting the three automatic retries, and the fourth question is its
// operator's, whose unattended answer is No. Each answer is said on standard error and in the
// display, and the step goes on on a line of its own after a Yes.
TEST(IspCommandAck, UnattendedRunAnswersYesThreeTimesThenNo) {
  Fixture f(kWordSumCode);
  f.run.MemoryProfile = 5;
  f.run.Unattended = true;
  std::FILE* err = std::tmpfile();
  ASSERT_NE(err, nullptr);
  // A real console operator writing to a temporary file replaces the scripted one. It is tied to
  // the display so its answers also show there.
  ConsoleOperator console(err);
  console.set_status(&f.status);
  // The context is built by hand so the engine talks to this console while keeping the fixture's
  // link, state, clock and display.
  EngineContext ctx{f.link, f.state, f.options, f.port, f.clock, console, f.status, f.run};
  f.device.set_silent_frames(BootloaderResponder::kForever);

  const AckResult result = IspCommandAck(ctx, kErase);
  EXPECT_FALSE(result.confirmed);
  EXPECT_TRUE(f.state.AbortFlag);
  EXPECT_TRUE(f.run.RetryDeclined);
  // The final No aborts the run without a Stop; the two are distinct outcomes.
  EXPECT_FALSE(f.state.StopRequested);
  // The first round, then four rounds for each Yes: its own and its three automatic retries.
  EXPECT_EQ(int(f.device.commands().size()), (1 + 3 * 4) * 4);
  EXPECT_EQ(Shown(f.status), (std::vector<std::string>{
                                 "Working",
                                 "Error - try again ? = Yes (unattended, 1 of 3)",
                                 "Working",
                                 "Error - try again ? = Yes (unattended, 2 of 3)",
                                 "Working",
                                 "Error - try again ? = Yes (unattended, 3 of 3)",
                                 "Working",
                                 "Error - try again ? = No (unattended)",
                             }));
  EXPECT_EQ(ReadAll(err),
            "Error - try again ?\n  (no one to answer here: Yes, 1 of 3)\n"
            "Error - try again ?\n  (no one to answer here: Yes, 2 of 3)\n"
            "Error - try again ?\n  (no one to answer here: Yes, 3 of 3)\n"
            "Error - try again ?\n  (no one to answer here: No)\n");
  std::fclose(err);
}

// The three Yes answers are the run's, not each command's: once they are used up, the next
// failed round is the operator's question at once. Each command here fails four rounds (the
// automatic retries of a Yes carry over to the next command), so each takes one Yes.
TEST(IspCommandAck, UnattendedYesAnswersAreCountedForTheWholeRun) {
  Fixture f(kWordSumCode);
  f.run.MemoryProfile = 5;
  f.run.Unattended = true;
  // The fourth command's question reaches this scripted operator, since the run's three unattended
  // Yes answers are used up by then.
  f.op.yes_no_answers = {true};
  for (int command = 1; command <= 4; ++command) {
    SCOPED_TRACE(command);
    // Sixteen scripted silences are four failed rounds of four attempts. The 17th command, the
    // first of a fifth round, confirms.
    for (int i = 0; i < 4 * 4; ++i) f.device.ScriptCommand(ScriptedReply::Silence());
    EXPECT_TRUE(IspCommandAck(f.ctx, kErase).confirmed);
    EXPECT_EQ(f.Asked(), command == 4 ? 1 : 0);
  }
  EXPECT_EQ(f.op.EventsStartingWith("taken: "),
            (std::vector<std::string>{"taken: Error - try again ? -> Yes, 1 of 3",
                                      "taken: Error - try again ? -> Yes, 2 of 3",
                                      "taken: Error - try again ? -> Yes, 3 of 3"}));
  // Only the three unattended answers are counted here, not the scripted operator's Yes on the
  // fourth command.
  EXPECT_EQ(f.run.Recoveries.TryAgainYes, 3);
}

TEST(IspCommandAck, QuestionShowsTheErrorsForGroupThree) {
  struct Case {
    int profile;
    std::string question;
  };
  const Case cases[] = {
      {5, "ask: Error - try again ?"},
      {22, "ask: Error - try again ?\r\n\r\nErrors: 0x2D 0x2D 0x2D 0x2D"},
      {30, "ask: Error - try again ?\r\n\r\nErrors: 0x2D 0x2D 0x2D 0x2D"},
      {31, "ask: Error - try again ?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    Fixture f(kWordSumCode);
    f.run.MemoryProfile = c.profile;
    // All four attempts of the round are refused with '-', so the error list is four 0x2D bytes.
    // With no scripted answer, the question ends the step unconfirmed.
    for (int i = 0; i < 4; ++i) f.device.ScriptCommand(ScriptedReply::Body({'-'}));
    const AckResult result = IspCommandAck(f.ctx, kErase);
    EXPECT_FALSE(result.confirmed);
    EXPECT_EQ(f.op.EventsStartingWith("ask: "), std::vector<std::string>{c.question});
  }
}

TEST(IspCommandAck, WaitsByFamilyGroupAndCode) {
  struct Case {
    const char* name;
    uint16_t code;
    int profile;
    bool long_wait;
    bool format_one_or_two;
    int sub_mode;
    uint32_t wait_ms;
  };
  // Profiles 5, 20, 25, 31 and 32 to 33 choose groups 1 to 5, and 34 chooses none. A short wait is
  // 1200 ms except in group 5 (3000 ms). A format-one-or-two image caps a long wait at 12000 ms.
  // On the CRC-32 code, sub-mode 0 waits 120000 ms and sub-mode 2 waits 15000 ms.
  const Case cases[] = {
      {"short", kWordSumCode, 5, false, false, 0, 1200},
      {"group 1", kWordSumCode, 5, true, false, 0, 20000},
      {"group 2", kWordSumCode, 20, true, false, 0, 30000},
      {"group 3", kWordSumCode, 25, true, false, 0, 10000},
      {"group 4", kWordSumCode, 31, true, false, 0, 60000},
      {"group 5 short", kWordSumCode, 32, false, false, 0, 3000},
      {"group 5 long", kWordSumCode, 33, true, false, 0, 60000},
      {"no group", kWordSumCode, 34, true, false, 0, 1200},
      {"format 1 or 2", kWordSumCode, 5, true, true, 0, 12000},
      {"format 1 or 2 short", kWordSumCode, 5, false, true, 0, 1200},
      {"sub-mode 0", kCrc32Code, 5, true, false, 0, 120000},
      {"sub-mode 2", kCrc32Code, 5, true, false, 2, 15000},
      {"sub-mode short", kCrc32Code, 5, false, false, 0, 1200},
      {"bus module", 212, 5, true, false, 0, 4000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.code);
    f.run.MemoryProfile = c.profile;
    f.run.ImageFormatOneOrTwo = c.format_one_or_two;
    f.run.Crc32SubMode = c.sub_mode;
    // A single silence makes exactly two commands. The gap between them is the first attempt's
    // wait. For example, group 1 gives 19800 to 19830 ms.
    f.device.ScriptCommand(ScriptedReply::Silence());
    EXPECT_TRUE(IspCommandAck(f.ctx, kErase, c.long_wait).confirmed);
    const std::vector<uint32_t>& times = f.device.command_times();
    ASSERT_EQ(times.size(), 2u);
    // The wait ends when OpTimer falls below 200.
    EXPECT_GE(times[1] - times[0], c.wait_ms - 200);
    EXPECT_LE(times[1] - times[0], c.wait_ms - 200 + 30);
    // A long wait shows its progress.
    EXPECT_EQ(f.status.LastPercent() >= 99, c.long_wait) << f.status.LastPercent();
  }
}

TEST(IspCommandAck, SubModeOneIsConfirmedByIdentification) {
  Fixture f(kCrc32Code);
  f.run.Crc32SubMode = 1;
  f.device.SetIdentity({IdentForm::kY, "1.23", kCrc32Code});
  // After the erase the device restarts silently. The engine then confirms by identifying: three
  // 'Y' requests sent with relay 1.
  f.device.ScriptCommand(ScriptedReply::Silence());  // the device restarts without a '+'
  f.StopAfter(60000);
  EXPECT_TRUE(IspCommandAck(f.ctx, kErase, /*long_wait=*/true).confirmed);
  const std::vector<sim::ToolFrame>& frames = f.device.frames();
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0].payload, kErase);
  for (size_t i = 1; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].payload, Bytes{'Y'});
    EXPECT_EQ(frames[i].relay, 1);
  }
}

TEST(IspCommandAck, SubModeOneGivesUpWhenTheDeviceNeverComesBack) {
  Fixture f(kCrc32Code);
  f.run.Crc32SubMode = 1;
  f.device.set_silent_frames(BootloaderResponder::kForever);
  f.op.yes_no_answers = {false};
  // 384 = 4 × 6 × 16 identification requests, and one question answered No. StopRequested stays
  // false, which shows the answer ended the step and the Stop guard did not.
  f.StopAfter(30 * 60'000);  // a guard only
  EXPECT_FALSE(IspCommandAck(f.ctx, kErase, /*long_wait=*/true).confirmed);
  EXPECT_FALSE(f.state.StopRequested);
  EXPECT_EQ(f.Asked(), 1);
  // Four attempts, each with six tries of 16 identification windows.
  EXPECT_EQ(f.device.commands().size(), 4u);
  EXPECT_EQ(f.device.identify_requests(), 4 * 6 * 16);
}

TEST(IspCommandAck, StopEndsTheWaitWithoutAQuestion) {
  Fixture f(kWordSumCode);
  // Profile 31 is group 4, whose long wait is 60000 ms. The Stop at 5000 ms falls inside the first
  // wait, so one command goes out, no question is asked and RetryDeclined stays false.
  f.run.MemoryProfile = 31;
  f.device.set_silent_frames(BootloaderResponder::kForever);
  f.StopAfter(5000);
  EXPECT_FALSE(IspCommandAck(f.ctx, kErase, true).confirmed);
  EXPECT_EQ(f.Asked(), 0);
  EXPECT_FALSE(f.run.RetryDeclined);
  EXPECT_EQ(f.device.commands().size(), 1u);
}

// ---- IspCommandReply ------------------------------------------------------------------------

TEST(IspCommandReply, ReturnsWhatCameAndRepeatsWhenAsked) {
  struct Case {
    const char* name;
    std::vector<ScriptedReply> replies;
    bool repeat;
    Bytes answer;
    int sends;
  };
  // With `repeat`, the command is sent again until the whole answer comes: silence, then one byte,
  // then all four bytes, so three sends. Without it, the first answer is returned as it is. A
  // short answer is returned short, and six bytes are cut to the first four.
  const Case cases[] = {
      {"whole", {ScriptedReply::Body({1, 2, 3, 4})}, false, {1, 2, 3, 4}, 1},
      {"short on time-out", {ScriptedReply::Body({1, 2})}, false, {1, 2}, 1},
      {"no answer", {ScriptedReply::Silence()}, false, {}, 1},
      {"repeated until whole",
       {ScriptedReply::Silence(), ScriptedReply::Body({9}), ScriptedReply::Body({5, 6, 7, 8})},
       true,
       {5, 6, 7, 8},
       3},
      {"only the first of more", {ScriptedReply::Body({1, 2, 3, 4, 5, 6})}, false, {1, 2, 3, 4}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(kStuffedCode);
    for (const ScriptedReply& r : c.replies) f.device.ScriptCommand(r);
    const Bytes read{'R', 0x00, 0x20};
    const uint32_t start = f.clock.NowMs();
    // Framed, with a 4-byte answer and 300 ms of extra wait.
    EXPECT_EQ(IspCommandReply(f.ctx, read, true, 4, c.repeat, 300), c.answer);
    EXPECT_EQ(int(f.device.commands().size()), c.sends);
    if (c.answer.size() < 4) {
      // A short or missing answer costs at least the extra wait, within 30 ms of slack.
      EXPECT_GE(f.clock.NowMs() - start, 300u) << "waited the extra time";
      EXPECT_LE(f.clock.NowMs() - start, 330u);
    }
  }
}

TEST(IspCommandReply, StopGivesNoResult) {
  Fixture f(kStuffedCode);
  f.device.set_silent_frames(BootloaderResponder::kForever);
  f.StopAfter(2000);
  EXPECT_TRUE(IspCommandReply(f.ctx, Bytes{'R'}, true, 4, /*repeat=*/true, 300).empty());
  // With `repeat` and a device that never answers, only the Stop at 2000 ms ends the resending.
  // Any abort returns an empty result.
  EXPECT_GE(f.device.commands().size(), 5u);
}

TEST(IspCommandReply, Crc32WithRelayFFPutsFFInFront) {
  Fixture f(kCrc32Code);
  f.state.RelayFF = true;
  IspCommandReply(f.ctx, Bytes{'R', 1}, true, 2, false, 100);
  ASSERT_EQ(f.device.frames().size(), 1u);
  // On the CRC-32 code, RelayFF puts 0xFF in front of the command inside the frame.
  EXPECT_EQ(f.device.frames()[0].payload, (Bytes{0xFF, 'R', 1}));
}

TEST(IspCommandReply, UnframedGoesOutAsTheRawFrame) {
  Fixture f(kStuffedCode);
  IspCommandReply(f.ctx, Bytes{'Q', 7}, false, 1, false, 50);
  // Without framing, only the command bytes themselves appear on the line, with nothing around
  // them.
  EXPECT_EQ(f.pipe.log().Bytes(sim::Direction::kToolToDevice), (Bytes{'Q', 7}));
}

// ---- ScrambleSessionStart -------------------------------------------------------------------

TEST(ScrambleSessionStart, ConfirmedSessionScramblesWhatFollows) {
  struct Case {
    const char* name;
    uint16_t code;
    uint32_t phrase_pauses_ms;
  };
  const Case cases[] = {{"stuffed", kStuffedCode, 0}, {"RK pauses", kRkCode, 3 * 125}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.code);
    // The tool and the device start from the same scrambler state, so the device accepts the
    // session.
    f.state.ScrambleState = 0x01020304;
    f.state.ScrambleOn = true;
    f.device.set_session_state(0x01020304);
    const uint32_t start = f.clock.NowMs();
    EXPECT_TRUE(ScrambleSessionStart(f.ctx));
    EXPECT_TRUE(f.state.ScrambleOn);
    // A confirmed session advances the state exactly once, by kScrambleSessionIncrement.
    EXPECT_EQ(f.state.ScrambleState, 0x01020304 + kScrambleSessionIncrement);
    EXPECT_EQ(f.device.sessions_confirmed(), 1);
    // C4 and the state, least significant byte first.
    const uint32_t s = f.state.ScrambleState;
    bool seen = false;
    for (const sim::ToolFrame& frame : f.device.frames()) {
      // The state frame is recognised by its length of five and its leading 0xC4.
      if (frame.payload.size() == 5 && frame.payload[0] == 0xC4) {
        EXPECT_EQ(frame.payload,
                  (Bytes{0xC4, uint8_t(s), uint8_t(s >> 8), uint8_t(s >> 16), uint8_t(s >> 24)}));
        seen = true;
      }
    }
    EXPECT_TRUE(seen);
    // Only the code that pauses spends time: 3 × 125 ms, one pause for each phrase. Both codes
    // stay within 60 ms of slack.
    EXPECT_GE(f.clock.NowMs() - start, c.phrase_pauses_ms);
    EXPECT_LT(f.clock.NowMs() - start, c.phrase_pauses_ms + 60);
    // The phrase went out three times.
    const Bytes sent = f.pipe.log().Bytes(sim::Direction::kToolToDevice);
    const Bytes phrase{0x00, 0x00, 0x01, 0x00, 0xBA};
    int phrases = 0;
    for (auto it = sent.begin();
         (it = std::search(it, sent.end(), phrase.begin(), phrase.end())) != sent.end(); ++it) {
      ++phrases;
    }
    EXPECT_EQ(phrases, 3);
    // A command after the session is scrambled and read back by the device.
    EXPECT_TRUE(IspCommandAck(f.ctx, kErase).confirmed);
    EXPECT_EQ(f.device.commands().back(), kErase);
    EXPECT_EQ(f.device.bad_frames(), 0);
  }
}

TEST(ScrambleSessionStart, RefusedSessionUsesFourRoundsAndScramblesAnyway) {
  Fixture f(kStuffedCode);
  f.state.ScrambleState = 100;
  // The device's state, 200, differs from the tool's, 100, so no round is confirmed.
  f.device.set_session_state(200);
  EXPECT_FALSE(ScrambleSessionStart(f.ctx));
  EXPECT_EQ(f.device.session_starts(), 4);
  EXPECT_EQ(f.device.sessions_confirmed(), 0);
  EXPECT_TRUE(f.state.ScrambleOn);
  // Each of the four rounds adds one increment, even though none was confirmed. That gives 100 + 4
  // × kScrambleSessionIncrement, and scrambling stays on.
  EXPECT_EQ(f.state.ScrambleState, 100 + 4 * kScrambleSessionIncrement);
}

TEST(ScrambleSessionStart, CodesThatDoNotScrambleOnlySwitchItOff) {
  for (uint16_t code : {kWordSumCode, kCrc32Code, kHidOnlyCode, uint16_t(305), uint16_t(28)}) {
    SCOPED_TRACE(code);
    Fixture f(code);
    f.state.ScrambleOn = true;
    f.state.ScrambleState = 7;
    const uint32_t start = f.clock.NowMs();
    EXPECT_TRUE(ScrambleSessionStart(f.ctx));
    EXPECT_FALSE(f.state.ScrambleOn);
    EXPECT_EQ(f.state.ScrambleState, 7u);
    // For these codes nothing goes out, no time passes and the state is kept; only ScrambleOn is
    // cleared.
    EXPECT_TRUE(f.pipe.log().Bytes(sim::Direction::kToolToDevice).empty());
    EXPECT_EQ(f.clock.NowMs(), start);
  }
}

// ---- IspSetCount ----------------------------------------------------------------------------

TEST(IspSetCount, CommandByGroupFormatAndDoubling) {
  struct Case {
    const char* name;
    int profile;
    bool format_one_or_two;
    bool doubling;
    uint16_t count;
    std::vector<Bytes> sent;
  };
  // Groups 1 and 4 and format-one-or-two images send nothing. The expected 8A bytes match the
  // count's 16-bit negation, low byte first: 1 gives FF FF and 0x0100 gives 00 FF. Doubling 0x0100
  // gives 0x0200 and so 00 FE. Doubling 0x8001 overflows 16 bits to 0x0002 and so FE FF. Group 5
  // uses the 5A command instead.
  const Case cases[] = {
      {"group 1", 5, false, false, 16, {}},
      {"group 4", 31, false, false, 16, {}},
      {"format 1 or 2", 34, true, false, 16, {}},
      {"no group", 0, false, false, 1, {{0x8A, 0xFF, 0xFF}}},
      {"profile 34", 34, false, false, 0x0100, {{0x8A, 0x00, 0xFF}}},
      {"doubled", 34, false, true, 0x0100, {{0x8A, 0x00, 0xFE}}},
      {"doubled wraps", 34, false, true, 0x8001, {{0x8A, 0xFE, 0xFF}}},
      {"group 5", 32, false, false, 0x0100, {{0x5A, 0x08}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from a fresh fixture, so commands() lists only this case's count command.
    Fixture f(kStuffedCode);
    f.run.MemoryProfile = c.profile;
    f.run.ImageFormatOneOrTwo = c.format_one_or_two;
    f.run.DoubleCount = c.doubling;
    IspSetCount(f.ctx, c.count);
    EXPECT_EQ(f.device.commands(), c.sent);
  }
}

}  // namespace
}  // namespace isp
