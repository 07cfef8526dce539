// The option-register engine and the signature read against the simulated option bootloader,
// in-process on the virtual clock.
#include "link/option_registers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "link/entry_data.h"
#include "sim/byte_pipe.h"
#include "sim/loopback_backend.h"
#include "sim/option_model.h"
#include "sim/testing/engine_rig.h"
#include "base/clock.h"
#include "transport/serial_port.h"
#include "ui/scripted_operator.h"
#include "base/status_display.h"

namespace isp {
namespace {

using Bytes = std::vector<uint8_t>;
using Kind = sim::OptionModel::Kind;

// A stuffed-frame device that never scrambles and is in none of the option exception sets.
constexpr uint16_t kPanel = 241;
// The engine is expected to send this text to the operator as an information event when a write
// leaves the device needing a restart; the tests compare it with the last operator event.
constexpr char kRestartText[] = "Programming must restart in order to unprotect device.";

// Where each paired-byte profile keeps its expected option bytes in the image.
uint32_t ExpectedOffset(int profile) {
  static constexpr uint32_t kOffsets[] = {6464,   8512,  34912, 105664, 132064,
                                          137344, 33856, 67648, 135232};
  // The table is indexed by profile - 22, so only profiles 22 to 30 have an offset; profile 24
  // reads the third entry, 34912.
  return kOffsets[profile - 22];
}

Bytes ImageWithOptions(int profile, const Bytes& expected) {
  // The image is only long enough for the expected bytes plus 64; for profile 22 that is 6528
  // bytes, all 0x5C except the copied values.
  Bytes image(ExpectedOffset(profile) + 64, 0x5C);
  std::ranges::copy(expected, image.begin() + ExpectedOffset(profile));
  return image;
}

// The device's bytes as pairs of (value, complement).
Bytes Paired(const Bytes& values) {
  Bytes out;
  // Each value is followed by its bitwise complement, so 0x12 becomes 0x12, 0xED and seven values
  // become fourteen bytes.
  for (uint8_t v : values) out.insert(out.end(), {v, uint8_t(~v)});
  return out;
}

// Seven values, though the cases below expect profiles 22 and 23 to compare only the first five.
const Bytes kExpected = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE};

struct Fixture : sim::testing::EngineRig<sim::OptionModel> {
  // The same code is passed twice to the rig, and the memory profile is set in the run state
  // before any run, since the engine takes its kind and offsets from it.
  Fixture(uint16_t code, int profile, Kind kind) : EngineRig(code, code, kind) {
    port.RSinit(1, 'N');
    run.MemoryProfile = profile;
  }

  int Run(const Bytes& image, bool write) { return OptionRegisters(ctx, image, write); }
  // Counts whole commands equal to `command`, so a byte sequence counts only when the device
  // received it as one command.
  int Sent(const Bytes& command) const {
    return int(std::ranges::count(device.commands(), command));
  }
  uint8_t StatusAttribute() const {
    // The tests read the attribute of the last column of the current status line: 0 after a plain
    // ok, attr::kError after ERROR.
    return status.line(status.CurrentLine()).attrs[status.Columns() - 1];
  }
  int Informed() const { return int(op.EventsStartingWith("information: ").size()); }
  // Every byte the tool has written so far.
  Bytes SentBytes() { return pipe.log().Bytes(sim::Direction::kToolToDevice); }
};

// ---- Paired-byte kind -----------------------------------------------------------------------

TEST(OptionRegistersPaired, ChecksWritesAndUnprotectsByProfile) {
  // The two unlock sequences are copied from the engine's own constants, so the test follows
  // whatever they hold.
  const Bytes unlock1(std::begin(kOptionUnlockFirst), std::end(kOptionUnlockFirst));
  const Bytes unlock2(std::begin(kOptionUnlockSecond), std::end(kOptionUnlockSecond));
  Bytes broken = Paired(kExpected);
  broken[5] ^= 0x01;  // the third value's complement
  Bytes short_pairs_differ_late = Paired(kExpected);
  short_pairs_differ_late[10] = 0x00;  // the sixth pair: not compared by profiles 22 and 23
  // First values below and above the expected 0x12; with profile 26 the lower one ends in an ok
  // read-back, the higher one in a restart.
  const Bytes low_first = Paired({0x02, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE});
  const Bytes high_first = Paired({0x90, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE});

  struct Case {
    const char* name;
    int profile;
    Kind kind;
    Bytes device_options;
    bool is_protected;
    bool write;
    int result;
    std::string status;  // the last status mark
    Bytes options_after;
    int informed;
  };
  // Results are written as numbers: 1 is kOptionsChecked, 2 kOptionsInitial, 3
  // kOptionsRestartNeeded.
  const Case cases[] = {
      {"pairs equal", 24, Kind::kPaired, Paired(kExpected), false, false, 1, "ok",
       Paired(kExpected), 0},
      {"broken complement, check", 24, Kind::kPaired, broken, false, false, 2, "ERROR", broken, 0},
      {"broken complement, write", 24, Kind::kPaired, broken, false, true, 1, "ok",
       Paired(kExpected), 0},
      {"profile 22 compares 5 pairs", 22, Kind::kPaired, short_pairs_differ_late, false, false, 1,
       "ok", short_pairs_differ_late, 0},
      {"profile 30 compares 7 pairs", 30, Kind::kPaired, short_pairs_differ_late, false, false, 2,
       "ERROR", short_pairs_differ_late, 0},
      {"device first value lower: read again", 26, Kind::kPaired, low_first, false, true, 1, "ok",
       Paired(kExpected), 0},
      {"device first value higher: restart", 26, Kind::kPaired, high_first, false, true, 3,
       "written", Paired(kExpected), 1},
      {"plain equal", 28, Kind::kPlain, kExpected, false, false, 1, "ok", kExpected, 0},
      {"plain differs, write",
       29,
       Kind::kPlain,
       {0x00, 0, 0, 0, 0, 0, 0},
       false,
       true,
       1,
       "ok",
       kExpected,
       0},
      {"protected, check", 25, Kind::kPaired, Paired(kExpected), true, false, 2, "",
       Paired(kExpected), 0},
      // Unprotecting erases the options to FF: above the expected first byte, so a restart.
      {"protected, write", 25, Kind::kPaired, Paired(kExpected), true, true, 3, "written",
       Paired(kExpected), 1},
      {"plain protected, write", 28, Kind::kPlain, kExpected, true, true, 3, "written", kExpected,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fixture for each case, so no device state or command log carries over between cases.
    Fixture f(kPanel, c.profile, c.kind);
    f.device.set_options(c.device_options);
    f.device.set_protected(c.is_protected);
    // The image always holds kExpected, so the device's options and protection alone decide each
    // outcome.
    EXPECT_EQ(f.Run(ImageWithOptions(c.profile, kExpected), c.write), c.result);
    EXPECT_EQ(f.status.LastStatus(), c.status);
    if (c.status == "ok") {
      EXPECT_EQ(f.StatusAttribute(), 0) << "a normal result is plain";
    }
    EXPECT_EQ(f.device.options(), c.options_after);
    // Writing always unprotects, so a protected device stays protected only when the run was a
    // check.
    EXPECT_EQ(f.device.is_protected(), c.is_protected && !c.write);
    EXPECT_EQ(f.Informed(), c.informed);
    if (c.informed > 0) {
      EXPECT_EQ(f.op.events.back(), std::string("information: ") + kRestartText);
    }
    // The unlock sequences come first, and only when writing.
    ASSERT_FALSE(f.device.commands().empty());
    if (c.write) {
      ASSERT_GE(f.device.commands().size(), 3u);
      EXPECT_EQ(f.device.commands()[0], unlock1);
      EXPECT_EQ(f.device.commands()[1], unlock2);
    } else {
      EXPECT_EQ(f.device.unlock_sequences(), 0);
      // A check run opens with the one-byte read '5'.
      EXPECT_EQ(f.device.commands().front(), Bytes{'5'});
    }
    if (c.status == "ERROR") {
      EXPECT_EQ(f.StatusAttribute(), attr::kError);
    }
  }
}

TEST(OptionRegistersPaired, UnprotectCommandByProfile) {
  // Profiles 28 and 29 are the plain kind and unprotect with '4' alone; the paired profiles send
  // '4' followed by 0xAA, exactly once each.
  for (int profile : {22, 27, 28, 29}) {
    SCOPED_TRACE(profile);
    const bool plain = profile == 28 || profile == 29;
    Fixture f(kPanel, profile, plain ? Kind::kPlain : Kind::kPaired);
    f.device.set_protected(true);
    f.Run(ImageWithOptions(profile, kExpected), true);
    EXPECT_EQ(f.Sent(plain ? Bytes{'4'} : Bytes{'4', 0xAA}), 1);
  }
}

TEST(OptionRegistersPaired, AnswersWithABadCheckPairAreReadThreeTimesThenLeft) {
  Fixture f(kPanel, 24, Kind::kPaired);
  // With the check pair spoiled, every answer is rejected: the read '5' goes out three times, the
  // result stays 2, no status mark is set and '3' is never sent, although `write` is true.
  f.device.set_options({0});
  f.device.set_spoil_check(true);
  // A status line is added before the run so that LastStatus can show it still carries no mark
  // afterwards.
  f.status.ZQadd("Device");
  EXPECT_EQ(f.Run(ImageWithOptions(24, kExpected), true), 2);
  EXPECT_EQ(f.Sent({'5'}), 3);
  EXPECT_EQ(f.status.LastStatus(), "");
  EXPECT_EQ(f.Sent(Bytes{'3'}), 0);
}

TEST(OptionRegistersPaired, SkippedCodesDoNothing) {
  // Codes 28, 38 and 176 end at once with result 0 and send nothing.
  for (uint16_t code : {28, 38, 176}) {
    SCOPED_TRACE(code);
    Fixture f(code, 24, Kind::kPaired);
    EXPECT_EQ(f.Run(ImageWithOptions(24, kExpected), true), 0);
    EXPECT_TRUE(f.device.commands().empty());
  }
  // Code 161 also returns 0 and sends nothing, but marks the status line "?" in the plain
  // attribute.
  Fixture f(161, 24, Kind::kPaired);
  EXPECT_EQ(f.Run(ImageWithOptions(24, kExpected), false), 0);
  EXPECT_EQ(f.status.LastStatus(), "?");
  EXPECT_EQ(f.StatusAttribute(), 0);
  EXPECT_TRUE(f.device.commands().empty());
}

// ---- Three-byte kind ------------------------------------------------------------------------

const Bytes kKey1 = {0xCC, 0x23, 0x01, 0x67, 0x45};
// The two key frames the three-byte kind is expected to send, each as one command, between its
// read and its fix commands.
const Bytes kKey2 = {0xCC, 0xAB, 0x89, 0xEF, 0xCD};

// The bootloader version picks the command set: "1.99" reads with B1 and fixes with B2 and B3,
// while "3.05" and "200" read with A0 and fix with A1, A2 or A3.
TEST(OptionRegistersThreeByte, ReadsAndFixesByBootloaderVersion) {
  struct Case {
    const char* name;
    const char* version;
    int profile;
    Bytes device_options;
    bool write;
    int result;
    std::string status;
    std::vector<Bytes> commands;
    Bytes options_after;
  };
  const Case cases[] = {
      {"old, right", "1.99", 3, {0x01, 0xF8, 0xF8}, false, 1, "ok", {{0xB1}}, {0x01, 0xF8, 0xF8}},
      // The two-byte answer is widened with F8 in the middle: a wrong middle byte is not seen.
      {"old, middle not read",
       "1.99",
       3,
       {0x01, 0x00, 0xF8},
       false,
       1,
       "ok",
       {{0xB1}},
       {0x01, 0x00, 0xF8}},
      {"old, fixed with B2 and B3",
       "1.99",
       3,
       {0x00, 0xF8, 0x00},
       true,
       1,
       "ok",
       {{0xB1}, kKey1, kKey2, {0xB2}, {0xB3}},
       {0x01, 0xF8, 0xF8}},
      {"new, fixed with A1 and A3",
       "3.05",
       11,
       {0x00, 0xF8, 0xF8},
       true,
       1,
       "ok",
       {{0xA0}, kKey1, kKey2, {0xA1}, {0xA3}},
       {0x01, 0xF8, 0xFC}},
      {"\"200\" is new",
       "200",
       3,
       {0x01, 0x00, 0xF8},
       true,
       1,
       "ok",
       {{0xA0}, kKey1, kKey2, {0xA2}},
       {0x01, 0xF8, 0xF8}},
      {"new, differs, check",
       "3.05",
       11,
       {0x01, 0xF8, 0xF8},
       false,
       2,
       "ERROR",
       {{0xA0}},
       {0x01, 0xF8, 0xF8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(kPanel, c.profile, Kind::kThreeByte);
    f.run.BootloaderVersion = c.version;
    f.device.set_options(c.device_options);
    // The device's default third byte is 0xFC for profile 11 and 0xF8 otherwise, which is why the
    // profile-11 case ends with 0x01, 0xF8, 0xFC.
    f.device.set_third_byte_default(c.profile == 11 ? 0xFC : 0xF8);
    // An empty image is enough for the three-byte kind in these cases.
    EXPECT_EQ(f.Run({}, c.write), c.result);
    EXPECT_EQ(f.status.LastStatus(), c.status);
    // Comparing the whole command list also checks order: read, both keys, then the fix commands.
    EXPECT_EQ(f.device.commands(), c.commands);
    EXPECT_EQ(f.device.options(), c.options_after);
  }
}

TEST(OptionRegistersThreeByte, FlashUnlockRunsOncePerRun) {
  // FlashUnlocked lives in the run state: the second run sends A1 again but not the keys, so kKey1
  // stays at 1 while A1 reaches 2; clearing the flag makes the third run send the keys again.
  Fixture f(kPanel, 3, Kind::kThreeByte);
  f.run.BootloaderVersion = "3.05";
  f.device.set_options({0x00, 0xF8, 0xF8});
  EXPECT_EQ(f.Run({}, true), 1);
  EXPECT_TRUE(f.run.FlashUnlocked);
  f.device.set_options({0x00, 0xF8, 0xF8});
  EXPECT_EQ(f.Run({}, true), 1);
  EXPECT_EQ(f.Sent(kKey1), 1);
  EXPECT_EQ(f.Sent({0xA1}), 2);

  f.run.FlashUnlocked = false;  // the procedure starts a new run
  f.device.set_options({0x00, 0xF8, 0xF8});
  EXPECT_EQ(f.Run({}, true), 1);
  EXPECT_EQ(f.Sent(kKey1), 2);
}

TEST(OptionRegistersThreeByte, UnansweredReadsEndWithoutStatus) {
  Fixture f(kPanel, 3, Kind::kThreeByte);
  f.run.BootloaderVersion = "3.05";
  // A mute device: A0 is sent three times, the result stays 2 and the status line gets no mark.
  f.device.set_mute(true);
  f.status.ZQadd("Device");
  EXPECT_EQ(f.Run({}, true), 2);
  EXPECT_EQ(f.Sent({0xA0}), 3);
  EXPECT_EQ(f.status.LastStatus(), "");
}

// ---- Six-byte kind --------------------------------------------------------------------------

TEST(OptionRegistersSixByte, WritingRestartsTheDevice) {
  const Bytes right = {0xD9, 0x02, 0xFF, 0xFF, 0xFF, 0xFC};
  const Bytes wrong = {0xD9, 0x02, 0xFF, 0xFF, 0xFF, 0x00};
  // The single write command the six-byte kind must send; after it the device restarts holding
  // `right`.
  const Bytes write = {0xB1, 0x45, 0x67, 0x01, 0x23, 0xCD, 0xEF, 0x89, 0xAB, 0x45, 0x67, 0x01,
                       0x23, 0xCD, 0xEF, 0x89, 0xAB, 0xBB, 0x00, 0x00, 0x00, 0x03, 0xD9};
  struct Case {
    const char* name;
    int profile;
    Bytes device_options;
    bool write;
    int result;
    bool reentry;
  };
  // Only a write with wrong options gives 4, kOptionsDeviceRestarting: it sets IspReentry, shows
  // "Restarting" and leaves the device holding `right`; B0 is read exactly once in every case.
  const Case cases[] = {
      {"right", 10, right, true, 1, false},
      {"wrong, check", 12, wrong, false, 2, false},
      {"wrong, write", 13, wrong, true, 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(kPanel, c.profile, Kind::kSixByte);
    f.device.set_options(c.device_options);
    EXPECT_EQ(f.Run({}, c.write), c.result);
    EXPECT_EQ(f.run.IspReentry, c.reentry);
    EXPECT_EQ(f.Sent({0xB0}), 1);
    EXPECT_EQ(f.Sent(write), c.reentry ? 1 : 0);
    EXPECT_EQ(f.device.restarting(), c.reentry);
    if (c.reentry) {
      EXPECT_EQ(f.status.LastText(), "Restarting");
      EXPECT_EQ(f.device.options(), right);
    }
  }
}

// ---- Acknowledged kind ----------------------------------------------------------------------

TEST(OptionRegistersAcknowledged, ProbesAndUnlocks) {
  // The key frame the acknowledged kind sends once when a write must unlock.
  const Bytes keys = {0xA5, 0x3B, 0x2A, 0x19, 0x08, 0x7F, 0x6E, 0x5D, 0x4C};
  struct Case {
    const char* name;
    bool keys_given;
    bool write;
    int result;
    std::string status;
    int probes;
    int unlocks;
  };
  // Writing to a device without keys given takes four probes and one key send before it ends ok.
  const Case cases[] = {
      {"right", true, false, 1, "ok", 1, 0},
      // Three rounds that each end in a refusal.
      {"wrong, check", false, false, 2, "ERROR", 3, 0},
      {"wrong, write", false, true, 1, "ok", 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(kPanel, 18, Kind::kAcknowledged);
    f.device.set_keys_given(c.keys_given);
    EXPECT_EQ(f.Run({}, c.write), c.result);
    EXPECT_EQ(f.status.LastStatus(), c.status);
    EXPECT_EQ(f.device.probes(), c.probes);
    EXPECT_EQ(f.Sent(keys), c.unlocks);
  }
}

TEST(OptionRegisters, ExceptedCodesAndOtherProfilesRunNoKind) {
  struct Case {
    uint16_t code;
    int profile;
    Kind kind;
  };
  // The excepted codes with their profiles, and profile 5 on kPanel, all return 2 without sending
  // a command, so a run with no kind to check stays at kOptionsInitial.
  const Case cases[] = {
      {256, 10, Kind::kSixByte},      {304, 12, Kind::kSixByte},   {159, 17, Kind::kAcknowledged},
      {226, 20, Kind::kAcknowledged}, {kPanel, 5, Kind::kSixByte},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Fixture f(c.code, c.profile, c.kind);
    EXPECT_EQ(f.Run({}, true), 2);
    EXPECT_TRUE(f.device.commands().empty());
  }
}

// Stop pressed while the engine waits for the device's answer to its first command: the engine
// ends at that wait with the result reached so far and sends nothing more.
TEST(OptionRegisters, StopEndsTheEngineAtItsWait) {
  struct Case {
    const char* name;
    int profile;
    Kind kind;
    bool write;
  };
  const Case cases[] = {
      {"paired, check", 24, Kind::kPaired, false},  {"paired, write", 24, Kind::kPaired, true},
      {"three-byte", 3, Kind::kThreeByte, true},    {"six-byte", 12, Kind::kSixByte, true},
      {"acknowledged, check", 18, Kind::kAcknowledged, false},
      {"acknowledged, write", 18, Kind::kAcknowledged, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(kPanel, c.profile, c.kind);
    f.device.set_mute(true);  // every read goes unanswered: the engine sits in its wait
    size_t sent_at_stop = 0;
    uint32_t stopped_at = 0;
    // Called while the engine waits: the first time any byte has gone out, the link is stopped and
    // the time and byte count are recorded.
    f.on_pump = [&] {
      const size_t sent = f.SentBytes().size();
      if (stopped_at == 0 && sent > 0) {
        f.link.Stop();
        stopped_at = f.clock.NowMs();
        sent_at_stop = sent;
      }
    };
    f.StopAfter(60'000);  // a guard only
    const int result = f.Run(ImageWithOptions(24, kExpected), c.write);
    ASSERT_NE(stopped_at, 0u);
    EXPECT_EQ(result, kOptionsInitial);
    EXPECT_TRUE(f.state.StopRequested);
    // Nothing may be sent after the stop, and the engine must return within 100 ms of virtual
    // time.
    EXPECT_EQ(f.SentBytes().size(), sent_at_stop);
    EXPECT_LT(f.clock.NowMs() - stopped_at, 100u);
  }
}

// ---- Signature ------------------------------------------------------------------------------

Bytes SignatureAnswer(const Bytes& signature, uint8_t last = 0xAA) {
  // The answer is 'R', 'E', 'G', the signature bytes, then a closing byte that defaults to 0xAA;
  // the cases vary the lead and the closing byte.
  Bytes answer(3 + signature.size() + 1);
  answer[0] = 'R';
  answer[1] = 'E';
  answer[2] = 'G';
  std::copy(signature.begin(), signature.end(), answer.begin() + 3);
  answer.back() = last;
  return answer;
}

TEST(OptionSignature, TextAndLetter) {
  struct Case {
    const char* name;
    Bytes answer;
    std::string text;
    char letter;
  };
  // The text is the signature as hex digits, with " = " and the letter when the bytes match one of
  // four patterns, '?' for other bytes; all FF, a wrong end or a wrong lead clear both the preset
  // "old" text and the 'Z' letter.
  const Case cases[] = {
      {"W", SignatureAnswer({0x01, 0, 0, 0, 0, 0, 0, 0}), "0100000000000000 = W", 'W'},
      {"B", SignatureAnswer({0xFE, 0xFF, 0x03, 0, 0, 0, 0, 0}), "FEFF030000000000 = B", 'B'},
      {"G", SignatureAnswer({0, 0, 0xFC, 0xFF, 0x07, 0, 0, 0}), "0000FCFF07000000 = G", 'G'},
      {"Y", SignatureAnswer({0, 0, 0, 0, 0xF8, 0xFF, 0x7F, 0}), "00000000F8FF7F00 = Y", 'Y'},
      {"other", SignatureAnswer({0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18}),
       "A1B2C3D4E5F60718", '?'},
      // No signature text, no letter: the exit code of a keypad that gave none carries none.
      {"all FF", SignatureAnswer(Bytes(8, 0xFF)), "", 0},
      {"wrong end", SignatureAnswer({0x01, 0, 0, 0, 0, 0, 0, 0}, 0xAB), "", 0},
      {"wrong lead", {'R', 'E', 'X', 0x01, 0, 0, 0, 0, 0, 0, 0, 0xAA}, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(kPanel, 24, Kind::kPaired);
    f.run.RegionCode = 'Z';
    f.run.OptionSignatureText = "old";
    f.device.set_signature_answer(c.answer);
    // True in every case, because the device gave the same answer three times, even when that
    // answer is refused.
    EXPECT_TRUE(OptionSignature(f.ctx));
    EXPECT_EQ(f.run.OptionSignatureText, c.text);
    EXPECT_EQ(f.run.RegionCode, c.letter);
    EXPECT_EQ(f.Sent({0xDD}), 3) << "three equal answers";
  }
}

TEST(OptionSignature, NoAnswerIsFalseAfterEightRounds) {
  // With no answer, 0xDD is sent eight times, the result is false and RegionCode keeps its earlier
  // value.
  Fixture f(kPanel, 24, Kind::kPaired);
  f.run.RegionCode = 'W';
  EXPECT_FALSE(OptionSignature(f.ctx));
  EXPECT_EQ(f.Sent({0xDD}), 8);
  EXPECT_EQ(f.run.RegionCode, 'W');
}

}  // namespace
}  // namespace isp
