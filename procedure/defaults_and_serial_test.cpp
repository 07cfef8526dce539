// The service steps after a write against a simulated module with the text handshake and a
// simulated keypad with its serial record, in-process on the virtual clock.
#include "procedure/defaults_and_serial.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "firmware/version_header.h"
#include "link/entry_data.h"
#include "procedure/testing/procedure_rig.h"
#include "sim/handshake_model.h"
#include "sim/keypad_serial_model.h"
#include "base/status_display.h"

namespace isp {
namespace {

using sim::KeypadSerialModel;
using sim::TextHandshakeModel;
using Answer = KeypadSerialModel::Answer;

constexpr uint16_t kModuleCode = 29;  // of the defaults group
constexpr uint16_t kKeypadCode = 28;  // of the serial-number group
// The defaults question as the simulated operator records it among its events, with the "input: "
// prefix before the prompt.
constexpr std::string_view kDefaultsPrompt =
    "input: Restore default settings ?  If yes, enter the following text (4 chars): ";
constexpr uint8_t kBlueBold = 12;

// Drops trailing blanks; a line of blanks only gives an empty string, since npos + 1 wraps to 0.
std::string Trimmed(const std::string& s) { return s.substr(0, s.find_last_not_of(' ') + 1); }

// The attribute of the current line's last column: that of its status mark.
uint8_t MarkAttribute(const StatusDisplay& status) {
  return status.line(status.CurrentLine()).attrs[status.Columns() - 1];
}

// The texts of the status lines so far, each run of blanks (before a mark) made one.
std::vector<std::string> Lines(const StatusDisplay& status) {
  std::vector<std::string> lines;
  // Status lines are numbered from 1 and CurrentLine() is the last one written, so 0 means no line
  // and the result is empty.
  for (int i = 1; i <= status.CurrentLine(); ++i) {
    std::string line;
    for (char c : Trimmed(status.line(i).text)) {
      // Keeps a blank only when the previous kept character is not one, so "Reading serial number
      // ok" becomes "Reading serial number ok".
      if (c != ' ' || line.empty() || line.back() != ' ') line += c;
    }
    lines.push_back(line);
  }
  return lines;
}

// ---- Default settings ---------------------------------------------------------------------

struct DefaultsRig : sim::testing::ProcedureRig<TextHandshakeModel> {
  // The default version's minor part is "09", the lowest that RestoreDefaults acts on, and code 29
  // is of the defaults group, so an unchanged rig restores.
  explicit DefaultsRig(std::string_view version = "1.09 2020-05-04 Module", uint16_t code = kModuleCode)
      : ProcedureRig(code, 19200) {
    set.Version = VersionText::Make(uint8_t(code), HeaderStatus::kValid, version);
    StopAfter(600'000);  // a guard only
  }
  // Any first handshake request reaching the model counts as a restore attempt, whether it then
  // succeeded or not.
  bool restored() const { return !device.first_request_bauds().empty(); }
};

// The code the prompt asks for; empty when the prompt is not the defaults question.
std::string CodeInPrompt(std::string_view prompt) {
  const std::string_view lead = kDefaultsPrompt.substr(std::string_view("input: ").size());
  if (!prompt.starts_with(lead) || !prompt.ends_with(".")) return "";
  // The code is what lies between the lead and the final point: "...(4 chars): qwer." gives
  // "qwer".
  return std::string(prompt.substr(lead.size(), prompt.size() - lead.size() - 1));
}

TEST(RestoreDefaults, TheCodeIsFourDifferentLowerCaseLettersAndCancelRestoresNothing) {
  std::set<std::string> codes;
  // Each seed gives a fresh rig whose Random is seeded before the code is drawn; Cancel on the
  // first prompt ends the loop without a restore.
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    DefaultsRig r;
    r.pctx.e.run.Random.seed(seed);
    std::string code;
    r.op.input_responder = [&](std::string_view prompt) -> std::optional<std::string> {
      code = CodeInPrompt(prompt);
      return std::nullopt;  // Cancel
    };
    ASSERT_TRUE(RestoreDefaults(r.pctx));
    ASSERT_EQ(code.size(), 4u) << "seed " << seed;
    EXPECT_EQ(std::set<char>(code.begin(), code.end()).size(), 4u) << code;
    for (char c : code) EXPECT_TRUE(c >= 'a' && c <= 'z') << code;
    codes.insert(code);
    EXPECT_EQ(r.op.input_captions, std::vector<std::string>{"Restoring default settings"});
    EXPECT_EQ(r.op.text_prompts, std::vector<std::string>{""}) << "the answer starts empty";
    EXPECT_FALSE(r.restored());
    EXPECT_FALSE(r.automation.AutoDefaults);
    EXPECT_EQ(r.status.CurrentLine(), 0);
  }
  EXPECT_GT(codes.size(), 250u) << "drawn at random";
}

TEST(RestoreDefaults, OnlyTheExactCodeRestoresAndAWrongTextAsksAgain) {
  DefaultsRig r;
  std::vector<std::string> codes;
  r.op.input_responder = [&](std::string_view prompt) -> std::optional<std::string> {
    const std::string code = CodeInPrompt(prompt);
    codes.push_back(code);
    std::string upper = code;
    for (char& c : upper) c = char(c - 'a' + 'A');
    // Answers in turn: empty, upper case, the first three letters, the code with a trailing blank,
    // then the exact code; only an exact match sets AutoDefaults, so the first four ask again.
    const std::string answers[] = {"", upper, code.substr(0, 3), code + " ", code};
    return answers[std::min<size_t>(codes.size() - 1, 4)];
  };
  EXPECT_TRUE(RestoreDefaults(r.pctx));
  ASSERT_EQ(codes.size(), 5u);
  for (const std::string& c : codes) EXPECT_EQ(c, codes[0]) << "the same code each time";
  const std::vector<std::string> events = r.op.events;
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0], "enable window") << "the window takes input before the question";
  EXPECT_TRUE(r.restored());
  EXPECT_EQ(Lines(r.status), (std::vector<std::string>{"Restoring default settings ok"}));
  EXPECT_FALSE(r.automation.AutoDefaults) << "cleared after the restore";
}

TEST(RestoreDefaults, AutomationDecidesWhetherAnyoneIsAsked) {
  struct Case {
    const char* name;
    bool auto_mode;
    bool auto_defaults;
    bool restored;
  };
  // AutoMode with AutoDefaults clear skips the prompt and leaves AutoDefaults false, so no
  // handshake runs; AutoDefaults set needs no prompt.
  const Case cases[] = {
      {"AutoMode without AutoDefaults: nothing asked, nothing restored", true, false, false},
      {"AutoDefaults in AutoMode", true, true, true},
      {"AutoDefaults without AutoMode", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DefaultsRig r;
    r.automation.AutoMode = c.auto_mode;
    r.automation.AutoDefaults = c.auto_defaults;
    r.op.text_answers.push_back("abcd");  // would be taken if anyone asked
    EXPECT_TRUE(RestoreDefaults(r.pctx));
    EXPECT_TRUE(r.op.EventsStartingWith("input:").empty());
    EXPECT_EQ(r.restored(), c.restored);
    EXPECT_FALSE(r.automation.AutoDefaults);
  }
}

TEST(RestoreDefaults, OnlyTheGroupFromMinorVersion09) {
  struct Case {
    uint16_t code;
    std::string_view version;
    bool restored;
  };
  // The minor part is compared as two-digit text with "09": "08" is below, "09" and "10" are not;
  // "1.1" and "unknown" give an empty minor, which counts as below.
  const Case cases[] = {
      {29, "1.08 2020-05-04 Module", false},
      {29, "1.09 2020-05-04 Module", true},
      {29, "0.10 2020-05-04 Module", true},
      {12, "2.99 2020-05-04 Module", true},
      {61, "1.1", false},
      {29, "unknown", false},
      {kKeypadCode, "1.20 2020-05-04 Keypad", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.code << " " << c.version);
    DefaultsRig r(c.version, c.code);
    r.automation.AutoDefaults = true;
    EXPECT_TRUE(RestoreDefaults(r.pctx));
    EXPECT_EQ(r.restored(), c.restored);
    EXPECT_EQ(r.status.CurrentLine(), c.restored ? 1 : 0);
  }
}

TEST(RestoreDefaults, AFailedHandshakeShowsErrorAndTheRunGoesOn) {
  DefaultsRig r;
  r.automation.AutoDefaults = true;
  // The model stays silent to the handshake's second request, so the handshake fails; the step
  // shows ERROR but still returns true.
  r.device.set_silent_second(3);
  r.state.OpTimer = 5000;  // left running by an earlier phase: must not cut the handshake short
  EXPECT_TRUE(RestoreDefaults(r.pctx));
  EXPECT_EQ(r.device.second_requests(), 3);
  EXPECT_EQ(r.status.LastStatus(), "ERROR");
  EXPECT_EQ(MarkAttribute(r.status), attr::kError);
  EXPECT_FALSE(r.state.AbortFlag);
  EXPECT_FALSE(r.automation.AutoDefaults);
}

TEST(RestoreDefaults, PausesAQuarterSecondAfterwardsAndStopEndsTheRun) {
  {
    DefaultsRig r;
    r.automation.AutoDefaults = true;
    uint32_t closed_at = 0;
    // Records the virtual time of the first pump after the port closed following a second request,
    // the end of the handshake.
    r.on_pump = [&] {
      if (closed_at == 0 && !r.port.IsOpen() && r.device.second_requests() > 0) {
        closed_at = r.clock.NowMs();
      }
    };
    EXPECT_TRUE(RestoreDefaults(r.pctx));
    // RestoreDefaults then lets OpTimer fall from 1000 to below 750 ms, about 250 ms, allowing 20
    // ms either way.
    EXPECT_NEAR(double(r.clock.NowMs() - closed_at), 250.0, 20.0);
  }
  {
    DefaultsRig r;
    r.automation.AutoDefaults = true;
    r.device.set_second_answer(std::string(kTextSecondAnswerLead) + "0A21\r\n", 8000);
    // The Stop at 3000 ms sets AbortFlag; the step returns false within 100 ms of it instead of
    // waiting out the handshake or the pause.
    r.StopAfter(3000);
    EXPECT_FALSE(RestoreDefaults(r.pctx));
    EXPECT_LT(r.Elapsed(), 3100u);
  }
}

// ---- Serial number ------------------------------------------------------------------------

constexpr uint32_t kDeviceValue = 0x8C41D2F7;

struct KeypadRig : sim::testing::ProcedureRig<KeypadSerialModel> {
  explicit KeypadRig(uint32_t number, std::vector<std::string> arguments = {})
      : ProcedureRig(kKeypadCode, number, kDeviceValue) {
    pctx.arguments = std::move(arguments);
    StopAfter(600'000);  // a guard only
  }
};

TEST(SerialRequestFrom, TheLastArgumentAsks) {
  struct Case {
    std::vector<std::string> arguments;
    SerialRequest request;
  };
  // Only the last argument counts, so "SetSN" before "AUTO" asks nothing; 1048575 is
  // kLastSerialNumber and is taken, while "99999999999" fails on length before any overflow.
  const Case cases[] = {
      {{}, {}},
      {{"7", "AUTO"}, {}},
      {{"7", "AUTO", "SetSN"}, {.ask = true}},
      {{"SetSN", "AUTO"}, {}},
      {{"7", "FULLAUTO", "SetSN=123"}, {.number = 123}},
      {{"SetSN=1048575"}, {.number = 1048575}},
      {{"SetSN=1"}, {.number = 1}},
      {{"SetSN=0"}, {}},
      {{"SetSN=1048576"}, {}},
      {{"SetSN=99999999999"}, {}},
      {{"SetSN="}, {}},
      {{"SetSN=12a"}, {}},
      {{"SetSN=-5"}, {}},
      {{"SetSNx"}, {}},
      {{"setsn"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.empty() ? "none" : c.arguments.back());
    EXPECT_EQ(SerialRequestFrom(c.arguments), c.request);
  }
}

TEST(SerialNumberStep, ARecordIsTakenOnlyWhenTwoRepliesInARowAgree) {
  struct Case {
    const char* name;
    std::vector<Answer> answers;  // then silence
    int requests;
    bool read;
  };
  // Each well-formed reply is compared with the one before, so record, silence, record, record
  // needs four requests: the third fails against the empty previous reply.
  const Case cases[] = {
      {"even a perfect first reply needs a second", {Answer::kRecord, Answer::kRecord}, 2, true},
      {"garbage first", {Answer::kGarbage, Answer::kRecord, Answer::kRecord}, 3, true},
      {"garbage between",
       {Answer::kRecord, Answer::kGarbage, Answer::kRecord, Answer::kRecord},
       4,
       true},
      {"silence between",
       {Answer::kRecord, Answer::kSilent, Answer::kRecord, Answer::kRecord},
       4,
       true},
      {"the last two of seven", {Answer::kGarbage, Answer::kGarbage, Answer::kGarbage,
                                 Answer::kGarbage, Answer::kGarbage, Answer::kRecord,
                                 Answer::kRecord},
       7, true},
      {"answers once only", {Answer::kRecord}, 7, false},
      {"never two alike", {Answer::kRecord, Answer::kGarbage, Answer::kRecord, Answer::kGarbage,
                           Answer::kRecord, Answer::kGarbage, Answer::kRecord},
       7, false},
      {"garbage only", {}, 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeypadRig r(12345);
    // Each scripted answer is queued in turn; after them the model stays silent, or sends garbage
    // when nothing was scripted.
    for (Answer a : c.answers) r.device.Script({a});
    r.device.set_default_answer(c.answers.empty() ? Answer::kGarbage : Answer::kSilent);
    EXPECT_EQ(SerialNumberStep(r.pctx), c.read);
    EXPECT_EQ(r.device.requests(), c.requests);
    EXPECT_FALSE(r.state.AbortFlag);
    // CollectReply zeroes OpTimer after every completed wait, so no count-down leaks into a later
    // phase.
    EXPECT_EQ(r.state.OpTimer, 0u) << "no count-down is left running";
    if (c.read) {
      EXPECT_EQ(Lines(r.status), (std::vector<std::string>{"Reading serial number SN = 12345"}));
      EXPECT_EQ(MarkAttribute(r.status), kBlueBold);
    } else {
      EXPECT_EQ(Lines(r.status), (std::vector<std::string>{"Reading serial number ?"}));
    }
    EXPECT_TRUE(r.op.EventsStartingWith("input:").empty());
    EXPECT_EQ(r.device.writes_taken() + r.device.writes_refused(), 0);
  }
}

TEST(SerialNumberStep, ReadsAt4800WithoutParity) {
  KeypadRig r(777);
  EXPECT_TRUE(SerialNumberStep(r.pctx));
  ASSERT_FALSE(r.backend.opens().empty());
  // Every attempt reopens the port with RSinit(24, 'N'), so each recorded open must be 4800 baud
  // without parity.
  for (const auto& open : r.backend.opens()) {
    EXPECT_EQ(open.baud, 4800u);
    EXPECT_EQ(open.parity, Parity::kNone);
  }
}

TEST(SerialNumberStep, AnInvalidNumberIsShownAsUnknownAndAsksWithTheInvalidPrompt) {
  struct Case {
    const char* name;
    uint32_t number;
    std::optional<uint32_t> check;  // nothing: the number's complement
  };
  // Validity needs check XOR 0xFFFFFF to equal the number and the number to lie from 1 to 0xFFFFF;
  // each case breaks one of these.
  const Case cases[] = {
      {"check value does not match", 4242, 4242 ^ 0xFFFFFF ^ 0x10},
      {"number 0", 0, std::nullopt},
      {"number 0x100000", 0x100000, std::nullopt},
      {"largest 3-byte number", 0xFFFFFF, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeypadRig r(c.number);
    if (c.check) r.device.set_check(*c.check);
    // No answer is queued, so the input box returns Cancel and the step returns false without
    // writing.
    EXPECT_FALSE(SerialNumberStep(r.pctx)) << "Cancel ends the run";
    EXPECT_EQ(r.status.LastStatus(), "SN = ???");
    EXPECT_EQ(MarkAttribute(r.status), attr::kError);
    EXPECT_EQ(r.op.EventsStartingWith("input:"),
              std::vector<std::string>{
                  "input: Serial number in device is invalid. Enter new serial number:"});
    EXPECT_EQ(r.op.input_captions, std::vector<std::string>{"Serial number"});
    // The box starts with the invalid number read from the device in decimal, such as "4242".
    EXPECT_EQ(r.op.text_prompts, std::vector<std::string>{std::to_string(c.number)});
    EXPECT_EQ(r.device.writes_taken() + r.device.writes_refused(), 0);
  }
}

TEST(SerialNumberStep, AnInvalidNumberIsReplacedByTheOperatorsAndReadBack) {
  KeypadRig r(0);
  // "abc", "0", "1048576" and " 12" are each refused by ParseSerialNumber, the last for its
  // leading blank, so the fifth answer is the one written.
  r.op.text_answers = {"abc", "0", "1048576", " 12", "654321"};
  EXPECT_TRUE(SerialNumberStep(r.pctx));
  EXPECT_EQ(r.op.EventsStartingWith("input:").size(), 5u) << "asked until the number is valid";
  EXPECT_EQ(r.device.number(), 654321u);
  EXPECT_EQ(r.device.check(), 654321u ^ 0xFFFFFF);
  EXPECT_EQ(r.device.writes_taken(), 1);
  // The first pass shows the unknown number and writes; the second pass reads back 654321 and
  // shows it with the blue-bold mark.
  EXPECT_EQ(Lines(r.status), (std::vector<std::string>{"Reading serial number SN = ???",
                                                      "Writing serial number ok",
                                                      "Reading serial number SN = 654321"}));
  EXPECT_EQ(MarkAttribute(r.status), kBlueBold);
}

TEST(SerialNumberStep, TheCommandLineAsksForAWrite) {
  struct Case {
    const char* argument;
    std::vector<std::optional<std::string>> typed;
    uint32_t number;  // in the device afterwards
    bool written;
  };
  constexpr uint32_t kStored = 5150;
  // SetSN=0 and SetSN=1048576 give no request, so the valid stored number is only read; SetSN=5150
  // still writes, since any request number asks for a write.
  const Case cases[] = {
      {"SetSN=0", {}, kStored, false},
      {"SetSN=1048576", {}, kStored, false},
      {"SetSN=1048575", {}, 1048575, true},
      {"SetSN=5150", {}, kStored, true},
      {"SetSN", {"77"}, 77, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    KeypadRig r(kStored, {"7", "AUTO", c.argument});
    r.op.text_answers.assign(c.typed.begin(), c.typed.end());
    EXPECT_TRUE(SerialNumberStep(r.pctx));
    EXPECT_EQ(r.device.number(), c.number);
    EXPECT_EQ(r.device.writes_taken(), c.written ? 1 : 0);
    EXPECT_EQ(r.status.LastStatus(), "SN = " + std::to_string(c.number));
    EXPECT_EQ(MarkAttribute(r.status), kBlueBold);
    EXPECT_EQ(r.status.CurrentLine(), c.written ? 3 : 1);
    if (!c.typed.empty()) {
      EXPECT_EQ(r.op.EventsStartingWith("input:"),
                std::vector<std::string>{"input: Enter new serial number:"});
      EXPECT_EQ(r.op.text_prompts, std::vector<std::string>{std::to_string(kStored)});
    }
  }
}

TEST(SerialNumberStep, AWriteThatIsNotAcknowledgedEndsTheRun) {
  // 0xFFFFF + 1 is invalid, so the operator is asked despite SetSN=100 and answers 100.
  KeypadRig r(0xFFFFF + 1, {"SetSN=100"});
  r.device.set_ignores_writes(true);
  r.op.text_answers = {"100"};
  EXPECT_FALSE(SerialNumberStep(r.pctx));
  EXPECT_EQ(r.device.writes_refused(), 1);
  // Both read requests come from the first pass's two agreeing replies; the failed write ends the
  // step before a second pass.
  EXPECT_EQ(r.device.requests(), 2) << "one write attempt, no read-back";
  EXPECT_EQ(Lines(r.status).back(), "Writing serial number ?");
  EXPECT_FALSE(r.state.AbortFlag);
}

TEST(SerialNumberStep, ANumberReadBackThatIsNotTheOneWrittenIsShownAsAFailure) {
  KeypadRig r(31, {"SetSN=32"});
  // The model acknowledges the write but keeps 31, so the read-back differs from 32.
  r.device.set_forgets_writes(true);
  EXPECT_TRUE(SerialNumberStep(r.pctx));
  EXPECT_EQ(r.device.writes_taken(), 1);
  EXPECT_EQ(r.status.LastStatus(), "SN = 31");
  EXPECT_EQ(MarkAttribute(r.status), attr::kError);
}

TEST(SerialNumberStep, StopWhileReadingEndsTheRunAtOnce) {
  KeypadRig r(31);
  r.device.set_default_answer(Answer::kSilent);
  // With the device silent, the Stop at 1500 ms arrives during a reply wait, and CollectReply
  // returns false on AbortFlag.
  r.StopAfter(1500);
  EXPECT_FALSE(SerialNumberStep(r.pctx));
  EXPECT_LT(r.Elapsed(), 1600u);
  EXPECT_EQ(r.status.LastStatus(), "") << "no mark: the run's end writes it";
}

TEST(SerialNumberStep, OtherDevicesAreLeftAlone) {
  KeypadRig r(31);
  // Changing DeviceTypeCode to the module's code takes the device out of the serial-number group,
  // so no request is sent and no line is written.
  r.state.DeviceTypeCode = kModuleCode;
  EXPECT_TRUE(SerialNumberStep(r.pctx));
  EXPECT_EQ(r.device.requests(), 0);
  EXPECT_EQ(r.status.CurrentLine(), 0);
}

}  // namespace
}  // namespace isp
