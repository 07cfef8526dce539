/*
 * Checks the device's option registers, and when asked writes them, in one of four ways chosen
 * from the memory profile and the device record: a paired-byte form guarded by a check pair, a
 * three-byte form, a six-byte form compared with a fixed answer, and an acknowledged form found by
 * a one-byte probe. OptionRegisters dispatches to the kind and turns its KindOutcome into the code
 * the caller gets. Every read sends a command and collects payload bytes while OpTimer counts
 * down, giving up early once AbortFlag is set. OptionSignature separately reads the signature
 * answer until it repeats, then turns it into hex text and a region letter.
 */
#include "link/option_registers.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "link/bootloader_commands.h"
#include "link/check_functions.h"
#include "link/entry_data.h"
#include "link/identification.h"
#include "transport/serial_port.h"
#include "base/operator.h"
#include "base/status_display.h"

namespace isp {
namespace {

// Waits run while OpTimer is at least this; a wait of N ms thus lasts N - 200 ms.
constexpr uint32_t kWaitFloorMs = 200;
// Tries per read in ReadTries, ReadPaired and Probe; each try sends the command again.
constexpr int kReadTries = 3;
// Reads that follow a write or an unprotect; a device that never takes the values ends in ERROR.
constexpr int kFixRounds = 4;

constexpr char kLineText[] = "Option registers";
constexpr char kRestartInformation[] = "Programming must restart in order to unprotect device.";
constexpr char kRestartingLine[] = "Restarting";

// Paired-byte kind.
constexpr uint8_t kPairedRead[] = {kPairedOptionRead};
constexpr uint8_t kUnprotectPlain[] = {kOptionUnprotect};
constexpr uint8_t kUnprotectPaired[] = {kOptionUnprotect, kUnprotectedMark};
constexpr size_t kOptionBytes = 7;
constexpr size_t kShortPairs = 5;
// Plain answer: the mark byte, 7 values and 2 check bytes (10). Paired answer: the mark, 7 value
// and complement pairs and 2 check bytes (17).
constexpr size_t kPlainAnswer = 10, kPairedAnswer = 17;
constexpr uint32_t kPairedWindowMs = 1200;

// Three-byte kind.
constexpr uint8_t kThreeByteReadOld[] = {kThreeByteOptionReadOld};
constexpr uint8_t kThreeByteRead[] = {kThreeByteOptionRead};
constexpr uint8_t kFixFirst[] = {kOptionFixFirst}, kFixFirstOld[] = {kOptionFixFirstOld};
constexpr uint8_t kFixSecond[] = {kOptionFixSecond};
constexpr uint8_t kFixThird[] = {kOptionFixThird}, kFixThirdOld[] = {kOptionFixThirdOld};
constexpr uint8_t kWidenedMiddle = 0xF8;
constexpr uint32_t kThreeByteWindowMs = 1200;

// Six-byte kind.
constexpr uint8_t kSixByteRead[] = {kSixByteOptionRead};
// A six-byte read must equal this byte for byte; when writing, any other answer is replaced by
// sending kSixByteWrite.
constexpr uint8_t kSixByteExpected[6] = {0xD9, 0x02, 0xFF, 0xFF, 0xFF, 0xFC};
constexpr uint8_t kSixByteWrite[23] = {kSixByteOptionWrite, 0x45, 0x67, 0x01, 0x23, 0xCD, 0xEF, 0x89,
                                       0xAB, 0x45, 0x67, 0x01, 0x23, 0xCD, 0xEF, 0x89,
                                       0xAB, 0xBB, 0x00, 0x00, 0x00, 0x03, 0xD9};
constexpr uint32_t kSixByteWindowMs = 1200;

// Acknowledged kind.
constexpr int kProbeRounds = 3;
constexpr uint8_t kAckProbe[] = {kNudgeCommand};
constexpr uint32_t kProbeWindowMs = 1200;
constexpr uint32_t kProbeDrainMs = 125;

// Signature.
constexpr int kSignatureRounds = 8;
constexpr int kSignatureEqualAnswers = 3;
constexpr uint16_t kSignatureDiscardMs = 60;
constexpr uint8_t kSignatureRead[] = {kSignatureReadCommand};
constexpr size_t kSignatureAnswer = 12;
constexpr uint32_t kSignatureWindowMs = 800;
constexpr char kSignatureLead[] = "REG";
constexpr uint8_t kSignatureEnd = 0xAA;
constexpr size_t kSignatureFirst = 3, kSignatureBytes = 8;
struct SignatureLetter {
  const char* text;
  char letter;
};
constexpr SignatureLetter kSignatureLetters[] = {{"0100000000000000", 'W'},
                                                 {"FEFF030000000000", 'B'},
                                                 {"0000FCFF07000000", 'G'},
                                                 {"00000000F8FF7F00", 'Y'}};
constexpr char kUnknownLetter = '?';

// A mark of a short word ("ok", "?") is set in a field of 4 characters, a longer one as it is.
void Status(EngineContext& ctx, std::string_view text, uint8_t attribute = 0) {
  constexpr size_t kShortWord = 2;
  constexpr int kShortField = 4;
  ctx.status.ZQstatus(text, text.size() <= kShortWord ? kShortField : 0, attribute);
}

// Sends `command` and collects up to `length` payload bytes within `window_ms`.
std::vector<uint8_t> Exchange(EngineContext& ctx, std::span<const uint8_t> command, size_t length,
                              uint32_t window_ms) {
  ctx.link.LinkSendCommand(command, 0);
  std::vector<uint8_t> answer;
  ctx.state.OpTimer = window_ms;
  // Stops as soon as `length` bytes are in, so any further bytes stay on the link; a short answer
  // is returned as it is for the caller to judge.
  while (answer.size() < length && ctx.state.OpTimer >= kWaitFloorMs && !ctx.state.AbortFlag) {
    uint8_t b;
    if (ctx.link.LinkReadByte(&b)) {
      answer.push_back(b);
    } else {
      ctx.link.LinkIdle();
    }
  }
  return answer;
}

// Sends `command` up to three times until `length` bytes come; empty when none did.
std::vector<uint8_t> ReadTries(EngineContext& ctx, std::span<const uint8_t> command, size_t length,
                               uint32_t window_ms) {
  for (int i = 0; i < kReadTries && !ctx.state.AbortFlag; ++i) {
    std::vector<uint8_t> answer = Exchange(ctx, command, length, window_ms);
    // Only an answer of exactly `length` bytes counts; a short one is dropped and the command sent
    // again.
    if (answer.size() == length) return answer;
  }
  return {};
}

bool Ack(EngineContext& ctx, std::span<const uint8_t> command) {
  return IspCommandAck(ctx, command).confirmed && !ctx.state.AbortFlag;
}

// ---- Paired-byte kind -----------------------------------------------------------------------

// kEnded: no answer, an unconfirmed command or a protected device in check mode.
enum class KindOutcome { kOk, kError, kEnded, kRestart, kSkipped };

// The check pair is a StuffedCheck run over every byte but the last two, started from
// kPairCheckXStart and kPairCheckYStart; the last two bytes must equal its x and y.
bool PairedCheckGood(std::span<const uint8_t> answer) {
  StuffedCheck check{kPairCheckXStart, kPairCheckYStart};
  for (uint8_t b : answer.first(answer.size() - 2)) check.Step(b);
  return answer[answer.size() - 2] == check.x && answer[answer.size() - 1] == check.y;
}

// The paired-byte answer after up to three reads; empty when no good one came.
std::vector<uint8_t> ReadPaired(EngineContext& ctx, size_t length) {
  for (int i = 0; i < kReadTries && !ctx.state.AbortFlag; ++i) {
    std::vector<uint8_t> answer = Exchange(ctx, kPairedRead, length, kPairedWindowMs);
    // A full-length answer with a bad check pair is retried like a short one.
    if (answer.size() == length && PairedCheckGood(answer)) return answer;
  }
  return {};
}

bool PairedMatches(std::span<const uint8_t> answer, std::span<const uint8_t> expected,
                   OptionBytesForm form) {
  if (form == OptionBytesForm::kPlain) {
    // In the plain form byte 0 is the mark, and bytes 1 to 7 must equal the seven expected values.
    return std::equal(expected.begin(), expected.end(), answer.begin() + 1);
  }
  const size_t pairs = form == OptionBytesForm::kShortPairs ? kShortPairs : kOptionBytes;
  for (size_t i = 0; i < pairs; ++i) {
    // Each value is followed by its complement, which must match: a value 0x3C needs 0xC3 after
    // it. The short-pairs form checks only the first five pairs.
    const uint8_t value = answer[1 + 2 * i], complement = answer[2 + 2 * i];
    if (uint8_t(~value) != complement || value != expected[i]) return false;
  }
  return true;
}

KindOutcome PairedByte(EngineContext& ctx, std::span<const uint8_t> image, bool write) {
  const OptionFacts& facts = ProfileRow(ctx.run.MemoryProfile).options;
  const bool plain = facts.form == OptionBytesForm::kPlain;
  ctx.status.ZQadd(kLineText);
  // When writing, both unlock commands must be confirmed before anything is read.
  if (write && (!Ack(ctx, kOptionUnlockFirst) || !Ack(ctx, kOptionUnlockSecond))) {
    return KindOutcome::kEnded;
  }
  if (ctx.device().options.unanswering) {
    Status(ctx, "?");
    return KindOutcome::kSkipped;
  }
  // Seven expected values are taken from the image at the profile's offset; positions past the
  // image's end stay 0.
  uint8_t expected[kOptionBytes] = {};
  const uint32_t offset = facts.expected_offset;
  for (size_t i = 0; i < kOptionBytes; ++i) {
    if (offset + i < image.size()) expected[i] = image[offset + i];
  }
  // Every unprotect or write uses one of the four rounds, and the next round reads again to see
  // the result; four rounds without a match end in ERROR.
  for (int round = 0; round < kFixRounds; ++round) {
    const std::vector<uint8_t> answer = ReadPaired(ctx, plain ? kPlainAnswer : kPairedAnswer);
    if (answer.empty()) return KindOutcome::kEnded;
    // The plain form counts the device protected when byte 0 equals kUnprotectedMark, and the
    // paired forms when it differs.
    const bool is_protected = plain ? answer[0] == kUnprotectedMark : answer[0] != kUnprotectedMark;
    if (is_protected) {
      if (!write) return KindOutcome::kEnded;
      if (!Ack(ctx, plain ? std::span<const uint8_t>(kUnprotectPlain) : kUnprotectPaired)) {
        return KindOutcome::kEnded;
      }
      Status(ctx, "protected");
      continue;
    }
    if (PairedMatches(answer, expected, facts.form)) return KindOutcome::kOk;
    if (!write) {
      Status(ctx, "ERROR", attr::kError);
      return KindOutcome::kError;
    }
    // The write command is kPairedOptionWrite and the seven values, each followed by its
    // complement in the paired forms: 8 bytes plain, 15 paired.
    std::vector<uint8_t> command{kPairedOptionWrite};
    for (uint8_t e : expected) {
      command.push_back(e);
      if (!plain) command.push_back(uint8_t(~e));
    }
    if (!Ack(ctx, command)) return KindOutcome::kEnded;
    Status(ctx, "written");
    // When the first written value is below the first value read (say 0x00 written over 0xA5), the
    // operator is told and the caller must restart; otherwise the next round reads the values
    // back.
    if (expected[0] < answer[1]) {
      ctx.op.ShowInformation(kRestartInformation);
      return KindOutcome::kRestart;
    }
  }
  Status(ctx, "ERROR", attr::kError);
  return KindOutcome::kError;
}

// ---- Three-byte kind ------------------------------------------------------------------------

KindOutcome ThreeByte(EngineContext& ctx, bool write) {
  // Bootloaders older than kNewOptionCommandVersion use the old commands and answer two bytes
  // instead of three.
  const bool old = ctx.run.BootloaderVersion < kNewOptionCommandVersion;
  const std::span<const uint8_t> expected = ProfileRow(ctx.run.MemoryProfile).options.three_bytes;
  ctx.status.ZQadd(kLineText);
  std::vector<uint8_t> answer =
      ReadTries(ctx, old ? std::span<const uint8_t>(kThreeByteReadOld) : kThreeByteRead,
                old ? 2 : 3, kThreeByteWindowMs);
  if (answer.empty()) return KindOutcome::kEnded;
  // A two-byte answer is widened to three with kWidenedMiddle as its middle byte, so that it can
  // be compared with the profile's three bytes.
  if (answer.size() == 2) answer.insert(answer.begin() + 1, kWidenedMiddle);
  if (std::ranges::equal(answer, expected)) return KindOutcome::kOk;
  if (!write) {
    Status(ctx, "ERROR", attr::kError);
    return KindOutcome::kError;
  }
  // The unlock pair is sent at most once per run: FlashUnlocked stays set for later calls.
  if (!ctx.run.FlashUnlocked) {
    if (!Ack(ctx, kUnlockPairCFirst) || !Ack(ctx, kUnlockPairCSecond)) return KindOutcome::kEnded;
    ctx.run.FlashUnlocked = true;
  }
  // Each differing byte gets its own fix command, with no values sent; the outcome is kOk without
  // the bytes being read back.
  if (answer[0] != expected[0] &&
      !Ack(ctx, old ? std::span<const uint8_t>(kFixFirstOld) : kFixFirst)) {
    return KindOutcome::kEnded;
  }
  if (answer[1] != expected[1] && !Ack(ctx, kFixSecond)) return KindOutcome::kEnded;
  if (answer[2] != expected[2] &&
      !Ack(ctx, old ? std::span<const uint8_t>(kFixThirdOld) : kFixThird)) {
    return KindOutcome::kEnded;
  }
  Status(ctx, "protected");
  return KindOutcome::kOk;
}

// ---- Six-byte kind --------------------------------------------------------------------------

// kRestart here: written, and the device restarts by itself.
KindOutcome SixByte(EngineContext& ctx, bool write) {
  ctx.status.ZQadd(kLineText);
  const std::vector<uint8_t> answer =
      ReadTries(ctx, kSixByteRead, sizeof kSixByteExpected, kSixByteWindowMs);
  if (answer.empty()) return KindOutcome::kEnded;
  if (std::ranges::equal(answer, kSixByteExpected)) return KindOutcome::kOk;
  if (!write) {
    Status(ctx, "ERROR", attr::kError);
    return KindOutcome::kError;
  }
  // The write is sent without waiting for a confirmation, and OptionRegisters turns the restart
  // outcome into kOptionsDeviceRestarting.
  ctx.link.LinkSendCommand(kSixByteWrite, 0);
  Status(ctx, "protected");
  ctx.status.ZQadd(kRestartingLine);
  ctx.run.IspReentry = true;
  return KindOutcome::kRestart;
}

// ---- Acknowledged kind ----------------------------------------------------------------------

enum class ProbeOutcome { kRight, kWrong, kSilent };

// A round asks up to three times for one byte; kAcknowledge is right, and any other byte is
// drained for 125 ms and the next round begins. Three wrong rounds give kWrong; no byte at all, or
// an abort, gives kSilent.
ProbeOutcome Probe(EngineContext& ctx) {
  for (int round = 0; round < kProbeRounds; ++round) {
    std::vector<uint8_t> answer;
    for (int i = 0; i < kReadTries && answer.empty() && !ctx.state.AbortFlag; ++i) {
      answer = Exchange(ctx, kAckProbe, 1, kProbeWindowMs);
    }
    if (ctx.state.AbortFlag || answer.empty()) return ProbeOutcome::kSilent;
    if (answer[0] == kAcknowledge) return ProbeOutcome::kRight;
    ctx.link.LinkWait(kProbeDrainMs, /*drain=*/true);
  }
  return ProbeOutcome::kWrong;
}

// In write mode each wrong probe sends kOptionKeysCommand and probes again, for up to four rounds.
KindOutcome Acknowledged(EngineContext& ctx, bool write) {
  ctx.status.ZQadd(kLineText);
  for (int round = 0; round < kFixRounds; ++round) {
    switch (Probe(ctx)) {
      case ProbeOutcome::kRight:
        return KindOutcome::kOk;
      case ProbeOutcome::kSilent:
        return KindOutcome::kEnded;
      case ProbeOutcome::kWrong:
        break;
    }
    if (!write) {
      Status(ctx, "ERROR", attr::kError);
      return KindOutcome::kError;
    }
    if (!Ack(ctx, kOptionKeysCommand)) return KindOutcome::kEnded;
    Status(ctx, "protected");
  }
  Status(ctx, "ERROR", attr::kError);
  return KindOutcome::kError;
}

// Two upper-case hex digits per byte, so {0xFE, 0x03} gives "FE03"; digits holds the two digits
// and the terminator.
std::string HexText(std::span<const uint8_t> bytes) {
  std::string text;
  char digits[3];
  for (uint8_t b : bytes) {
    std::snprintf(digits, sizeof digits, "%02X", unsigned(b));
    text += digits;
  }
  return text;
}

}  // namespace

// The six-byte and acknowledged kinds can be turned off by the device record, which gives kNone;
// the other kinds come from the profile as they are.
OptionKind OptionKindFor(int memory_profile, uint16_t device_type_code) {
  const DeviceRecord& device = DeviceRecordFor(device_type_code);
  const OptionKind kind = ProfileRow(memory_profile).options.kind;
  if (kind == OptionKind::kSixByte) {
    return device.options.not_six_byte ? OptionKind::kNone : OptionKind::kSixByte;
  }
  if (kind == OptionKind::kAcknowledged) {
    return device.options.not_acknowledged ? OptionKind::kNone : OptionKind::kAcknowledged;
  }
  return kind;
}

int OptionRegisters(EngineContext& ctx, std::span<const uint8_t> image, bool write) {
  // A device whose record skips the options gets no status line at all.
  if (ctx.device().options.skipped) return kOptionsNothingDone;
  KindOutcome outcome = KindOutcome::kSkipped;
  switch (OptionKindFor(ctx.run.MemoryProfile, ctx.state.DeviceTypeCode)) {
    case OptionKind::kPairedByte:
      outcome = PairedByte(ctx, image, write);
      if (outcome == KindOutcome::kSkipped) return kOptionsNothingDone;
      if (outcome == KindOutcome::kRestart) return kOptionsRestartNeeded;
      break;
    case OptionKind::kThreeByte:
      outcome = ThreeByte(ctx, write);
      break;
    case OptionKind::kSixByte:
      outcome = SixByte(ctx, write);
      if (outcome == KindOutcome::kRestart) return kOptionsDeviceRestarting;
      break;
    case OptionKind::kAcknowledged:
      outcome = Acknowledged(ctx, write);
      break;
    case OptionKind::kNone:
      return kOptionsInitial;
  }
  // Every outcome but kOk, or an abort still pending, returns kOptionsInitial; only kOk is
  // reported "ok".
  if (outcome != KindOutcome::kOk || ctx.state.AbortFlag) return kOptionsInitial;
  Status(ctx, "ok");
  return kOptionsChecked;
}

bool OptionSignature(EngineContext& ctx) {
  std::vector<uint8_t> previous;
  int same = 0;
  for (int round = 0; round < kSignatureRounds && same < kSignatureEqualAnswers; ++round) {
    if (ctx.state.AbortFlag) return false;
    // Before each read, RSclear is called with kSignatureDiscardMs.
    ctx.port.RSclear(kSignatureDiscardMs);
    std::vector<uint8_t> answer =
        Exchange(ctx, kSignatureRead, kSignatureAnswer, kSignatureWindowMs);
    if (ctx.state.AbortFlag) return false;
    // A non-empty answer equal to the one before it adds 1, another non-empty answer starts again
    // at 1, and an empty one gives 0. For the answers A, A, B, B, B the count runs 1, 2, 1, 2, 3,
    // and the loop stops after five rounds.
    same = !answer.empty() && answer == previous ? same + 1 : (answer.empty() ? 0 : 1);
    previous = std::move(answer);
  }
  // Without three equal answers in eight rounds, the text and letter from before are left
  // unchanged.
  if (same < kSignatureEqualAnswers) return false;

  // The letter goes with the text: an answer that forms no signature text leaves neither.
  ctx.run.OptionSignatureText.clear();
  ctx.run.RegionCode = 0;
  // A signed answer has 12 bytes: "REG" in bytes 0 to 2, the eight signature bytes in bytes 3 to
  // 10, and 0xAA in byte 11.
  const bool signed_answer =
      previous.size() == kSignatureAnswer &&
      std::equal(previous.begin(), previous.begin() + kSignatureFirst, kSignatureLead) &&
      previous.back() == kSignatureEnd;
  // An unsigned answer still counts as read: true, with the text empty and RegionCode 0.
  if (!signed_answer) return true;
  const std::span<const uint8_t> signature =
      std::span(previous).subspan(kSignatureFirst, kSignatureBytes);
  // An all-FF signature is handled the same way: true, with no text and no letter.
  if (std::ranges::all_of(signature, [](uint8_t b) { return b == 0xFF; })) return true;
  std::string text = HexText(signature);
  // A signature that matches no table entry gets '?'; a match appends " = " and the letter to the
  // text, such as " = B".
  ctx.run.RegionCode = kUnknownLetter;
  for (const SignatureLetter& entry : kSignatureLetters) {
    if (text == entry.text) {
      ctx.run.RegionCode = entry.letter;
      text += std::string(" = ") + entry.letter;
      break;
    }
  }
  ctx.run.OptionSignatureText = std::move(text);
  return true;
}

}  // namespace isp
