#include "link/identification.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "firmware/device_sets.h"
#include "link/bootloader_commands.h"
#include "link/entry_data.h"
#include "link/frame_kinds.h"
#include "link/keep_alive.h"
#include "link/open_wait.h"
#include "transport/serial_port.h"
#include "base/operator.h"
#include "base/status_display.h"

namespace isp {
namespace {

// Waits run while OpTimer is at least this; a wait of N ms thus lasts N - 200 ms.
constexpr uint32_t kWaitFloorMs = 200;
constexpr size_t kMaxShortString = 255;

// Identification.
constexpr uint16_t kIdentifyDiscardMs = 60;
constexpr uint32_t kIdentifyWindowMs = 600;
constexpr uint8_t kDefaultRepeats = 3;
constexpr uint32_t kDefaultAttempts = 16;
constexpr uint16_t kNudgeDiscardMs = 120;
constexpr uint32_t kReopenPauseMs = 600;
constexpr uint16_t kReopenDivisor = 1;
constexpr uint8_t kSpecialAnswer[4] = {0x31, 0x30, 0x33, 0x94};
constexpr uint8_t kSpecialAnswerLead = '-';
constexpr size_t kHidCutLength = 7;

// The 'S' probe.
constexpr int kProbeRounds = 8;
constexpr int kProbeEqualRounds = 3;
constexpr uint8_t kProbeOverride[2] = {'a', 0x00};
constexpr uint8_t kProbeAnswerLead[4] = {'E', 0x00, 0x1B, 0x9C};
constexpr size_t kProbeAnswerLength = 13;

// Acknowledged commands.
constexpr int kAckAttempts = 4;
constexpr uint8_t kGrantedRetries = 3;
// An unattended run answers "Error - try again ?" Yes this many times, then leaves the question
// to its operator, whose unattended answer is No.
constexpr int kUnattendedTryAgainYes = 3;
constexpr uint32_t kDrainReads = 65536;
constexpr uint32_t kAckWaitMs = 1200;
constexpr uint32_t kGroupFiveWaitMs = 3000;
constexpr uint32_t kLongWaitByGroupMs[6] = {0, 20000, 30000, 10000, 60000, 60000};
constexpr uint32_t kLongWaitFormatOneOrTwoMs = 12000;
constexpr uint32_t kLongWaitBySubModeMs[3] = {120000, 6000, 15000};
constexpr uint32_t kShortLongWaitMs = 4000;
constexpr int kSubModeConfirmTries = 6;
constexpr int kConfirmedBySubMode = 1;
constexpr int kGroupWithErrorText = 3;
constexpr char kTryAgainQuestion[] = "Error - try again ?";

// The scrambled session.
constexpr int kSessionRounds = 4;
constexpr int kSessionPhraseRepeats = 3;
constexpr uint32_t kSessionPhrasePauseMs = 125;
constexpr uint32_t kSessionWindowMs = 1200;

// The count command.
constexpr int kCountGroup = 5;

bool IsDigit(uint8_t b) { return b >= '0' && b <= '9'; }

uint8_t Sum8(std::span<const uint8_t> bytes) {
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum = uint8_t(sum + b);
  return sum;
}

// The length that an answer starting with `lead` must have and whether it ends in a sum byte;
// 0 for leads that are no answer.
size_t SummedAnswerLength(uint8_t lead) {
  switch (lead) {
    case 'v':
      return 6;
    case 'W':
      return 7;
    case 'Y':
      return 8;
    case 'L':
      return 9;
    default:
      return 0;
  }
}
constexpr size_t kComplementAnswerLength = 11;

// Classifies the reply collected so far. Returns true with `accepted` set to the answer as it is
// reported (rewritten where the form says so) once the reply is a valid identification answer.
bool ClassifyReply(const std::vector<uint8_t>& reply, bool hid_cut,
                   std::vector<uint8_t>* accepted) {
  if (reply.size() == sizeof kSpecialAnswer &&
      std::equal(reply.begin(), reply.end(), std::begin(kSpecialAnswer))) {
    *accepted = reply;
    (*accepted)[0] = kSpecialAnswerLead;
    return true;
  }
  if (reply.empty()) return false;
  std::vector<uint8_t> r = reply;
  if (hid_cut && r[0] == 'W' && r.size() > kHidCutLength) r.resize(kHidCutLength);
  const size_t summed = SummedAnswerLength(r[0]);
  if (summed != 0) {
    if (r.size() != summed) return false;
    if (Sum8(std::span(r).first(summed - 1)) != r.back()) return false;
  } else if (r[0] == 'V') {
    if (r.size() != kComplementAnswerLength) return false;
    // Bytes 8..11 of the answer: a, b, NOT a, NOT b.
    if ((r[7] ^ r[9]) != 0xFF || (r[8] ^ r[10]) != 0xFF) return false;
    r[7] = r[8] = 0x00;
    r[9] = r[10] = 0xFF;
  } else {
    return false;
  }
  // The bootloader version: digit, point, two digits.
  if (!IsDigit(r[1]) || r[2] != '.' || !IsDigit(r[3]) || !IsDigit(r[4])) return false;
  *accepted = std::move(r);
  return true;
}

void FillResult(const std::vector<uint8_t>& answer, RunState& run, Identification* out) {
  Identification id;
  id.reply = answer;
  switch (answer[0]) {
    case 'W':
      id.type = answer[5];
      break;
    case 'L':
      id.type = uint16_t(answer[5] << 8 | answer[6]);
      id.extra = answer[7];
      break;
    case 'V':
    case 'Y':
      id.type = uint16_t(answer[5] << 8 | answer[6]);
      break;
    default:
      break;
  }
  if (const uint16_t taken_as = DeviceRecordFor(id.type).link.reported_type_taken_as;
      taken_as != kNoDeviceType) {
    id.type = taken_as;
    run.TypeAliasSeen = true;
  }
  if (out != nullptr) *out = std::move(id);
}

bool NudgedAfterSilence(const EngineContext& ctx) {
  const DeviceRecord& device = ctx.device();
  if (device.link.nudged_after_silence) return true;
  return device.bus_or_direct &&
         FrameKindFor(ctx.state.DeviceTypeCode, ctx.options) == FrameKind::kWordSum;
}

// Appends payload bytes to `bytes` (at most a short string) until none is waiting.
void CollectPayload(EngineContext& ctx, std::vector<uint8_t>& bytes) {
  uint8_t b;
  while (ctx.link.LinkReadByte(&b)) {
    if (bytes.size() < kMaxShortString) bytes.push_back(b);
  }
}

void AppendErrorByte(std::string& errors, uint8_t b) {
  char entry[8];
  std::snprintf(entry, sizeof entry, " 0x%02X", unsigned(b));
  errors += entry;
  if (errors.size() > kMaxShortString) errors.resize(kMaxShortString);
}

// The wait for the confirmation of one acknowledged command.
uint32_t AckWaitMs(const EngineContext& ctx, bool long_wait) {
  const int group = ProfileRow(ctx.run.MemoryProfile).family_group;
  const DeviceRecord& device = ctx.device();
  uint32_t wait = kAckWaitMs;
  if (group == kCountGroup) wait = kGroupFiveWaitMs;
  if (!long_wait) return wait;
  if (group != 0) wait = kLongWaitByGroupMs[group];
  if (ctx.run.ImageFormatOneOrTwo) wait = kLongWaitFormatOneOrTwoMs;
  if (device.link.ack_waits_by_sub_mode && ctx.run.Crc32SubMode >= 0 &&
      ctx.run.Crc32SubMode <= 2) {
    wait = kLongWaitBySubModeMs[ctx.run.Crc32SubMode];
  }
  if (device.link.ack_short_long_wait) wait = kShortLongWaitMs;
  return wait;
}

// An unattended run answers "Error - try again ?" Yes by itself while its Yes answers last: on
// a poor line a person would simply have retried, and No leaves an erased or half-written device.
// The answer is noted as the unattended answers note theirs; the step that was going on carries
// on on a line of its own. False when the question is the operator's.
bool TakeUnattendedYes(EngineContext& ctx, std::string_view question) {
  RunState& run = ctx.run;
  if (!run.Unattended || run.Recoveries.TryAgainYes >= kUnattendedTryAgainYes) return false;
  const int yes = ++run.Recoveries.TryAgainYes;
  const std::string step = ctx.status.LastText();
  ctx.op.NoteAnswerTaken(question, "Yes",
                         std::to_string(yes) + " of " + std::to_string(kUnattendedTryAgainYes));
  if (!step.empty() && ctx.status.LastText() != step) ctx.status.ZQadd(step);
  return true;
}

// One attempt: sends the command and waits for '+', noting every byte in `errors`.
bool Identify(EngineContext& ctx, Identification* out, bool reopen, int relay, uint8_t repeats,
              uint32_t attempts, bool bounded);

bool AckAttempt(EngineContext& ctx, std::span<const uint8_t> command, bool long_wait, int relay,
                std::string& errors) {
  ctx.link.LinkSendCommand(command, relay);
  if (long_wait && ctx.device().link.ack_waits_by_sub_mode &&
      ctx.run.Crc32SubMode == kConfirmedBySubMode) {
    // The device restarts into its bootloader to confirm: it answers identification again. Each
    // try counts its windows (3 equal answers within 16), reopening the port after silent ones;
    // uncounted, a device that never came back would keep the first try going for ever.
    for (int i = 1; i <= kSubModeConfirmTries && !ctx.state.AbortFlag; ++i) {
      ctx.status.ZQprogress(i, kSubModeConfirmTries, 1);
      if (Identify(ctx, nullptr, /*reopen=*/true, /*relay=*/1, 0, 0, /*bounded=*/true)) return true;
    }
    return false;
  }
  const uint32_t wait = AckWaitMs(ctx, long_wait);
  ctx.state.OpTimer = wait;
  while (ctx.state.OpTimer >= kWaitFloorMs && !ctx.state.AbortFlag) {
    ctx.link.LinkIdle();
    uint8_t b;
    while (ctx.link.LinkReadByte(&b)) {
      AppendErrorByte(errors, b);
      if (b == kAcknowledge) return true;
    }
    if (long_wait) {
      ctx.status.ZQprogress(int(wait - std::min(wait, ctx.state.OpTimer)), int(wait - kWaitFloorMs),
                            1);
    }
  }
  return false;
}

}  // namespace

bool IspIdentify(EngineContext& ctx, Identification* out, bool reopen, int relay, uint8_t repeats,
                 uint32_t attempts) {
  return Identify(ctx, out, reopen, relay, repeats, attempts, /*bounded=*/false);
}

namespace {

// Identification; `bounded` counts the attempts even when the port is reopened after silent
// windows, so that a device that never comes back ends it.
bool Identify(EngineContext& ctx, Identification* out, bool reopen, int relay, uint8_t repeats,
              uint32_t attempts, bool bounded) {
  const bool counts_given = repeats != 0 && attempts != 0;
  const uint32_t required = counts_given ? repeats : kDefaultRepeats;
  const uint32_t limit = counts_given ? attempts : kDefaultAttempts;
  const bool hid_cut = HidLinkActive(ctx.state.DeviceTypeCode, ctx.options) &&
                       !ctx.device().link.hid_report_stream;
  const uint8_t command[1] = {kIdentifyCommand};

  uint32_t tried = 0;
  uint32_t equal = 0;
  std::vector<uint8_t> previous;
  OpenWait uncounted(ctx);
  for (;;) {
    ctx.port.RSclear(kIdentifyDiscardMs);
    if ((!reopen || bounded) && ++tried > limit) return false;
    if (reopen && !bounded && uncounted.Expired()) return false;
    ctx.link.LinkSendCommand(command, relay);
    ctx.state.OpTimer = kIdentifyWindowMs;
    std::vector<uint8_t> reply;
    std::vector<uint8_t> answer;
    bool accepted = false;
    while (!accepted && ctx.state.OpTimer >= kWaitFloorMs && !ctx.state.AbortFlag) {
      ctx.link.LinkIdle();
      CollectPayload(ctx, reply);
      accepted = ClassifyReply(reply, hid_cut, &answer);
    }
    if (!accepted) {
      if (ctx.state.AbortFlag) return false;
      if (NudgedAfterSilence(ctx)) {
        const uint8_t nudge[1] = {kNudgeCommand};
        ctx.link.LinkSendFrame(nudge);
        ctx.port.RSclear(kNudgeDiscardMs);
      }
      equal = 0;
    } else {
      if (answer != previous) equal = 0;
      ++equal;
      previous = answer;
    }
    if (equal == 0 && reopen) {
      ctx.port.RSdone();
      ctx.link.LinkWait(kReopenPauseMs, false);
      if (ctx.state.AbortFlag) return false;
      ctx.port.RSinit(kReopenDivisor, 'N');
    }
    if (equal >= required) {
      FillResult(previous, ctx.run, out);
      return true;
    }
  }
}

}  // namespace

bool IspProbeS(EngineContext& ctx) {
  const uint8_t command[1] = {kIdentifyCommand};
  std::vector<uint8_t> previous;
  int same = 0;
  for (int round = 0; round < kProbeRounds && !ctx.state.AbortFlag; ++round) {
    ctx.port.RSclear(kIdentifyDiscardMs);
    ctx.state.SOverride.assign(std::begin(kProbeOverride), std::end(kProbeOverride));
    ctx.link.LinkSendCommand(command, 0);
    ctx.state.OpTimer = kIdentifyWindowMs;
    std::vector<uint8_t> answer;
    while (ctx.state.OpTimer >= kWaitFloorMs && !ctx.state.AbortFlag) {
      ctx.link.LinkIdle();
      CollectPayload(ctx, answer);
    }
    if (ctx.state.AbortFlag) return false;
    same = (round > 0 && answer == previous) ? same + 1 : 1;
    previous = std::move(answer);
    if (same == kProbeEqualRounds) {
      return previous.size() == kProbeAnswerLength &&
             std::equal(std::begin(kProbeAnswerLead), std::end(kProbeAnswerLead), previous.begin());
    }
  }
  return false;
}

AckResult IspCommandAck(EngineContext& ctx, std::span<const uint8_t> command, bool long_wait,
                        int relay) {
  AckResult result;
  for (;;) {
    result.errors = "Errors:";
    for (int attempt = 0; attempt < kAckAttempts && !ctx.state.AbortFlag; ++attempt) {
      if (attempt > 0) ScrambleSessionStart(ctx);
      if (ctx.state.AbortFlag) break;
      if (AckAttempt(ctx, command, long_wait, relay, result.errors)) {
        result.confirmed = true;
        break;
      }
    }
    uint8_t ignored;
    // Empties the receive side: up to 65,536 reads, ending at the first that finds nothing. A
    // device that has answered sends nothing more, and on a real port every read is a system
    // call, so reading on after that would add tens of milliseconds to every page written.
    for (uint32_t i = 0; i < kDrainReads && ctx.link.LinkReadByte(&ignored); ++i) {
    }
    if (result.confirmed || ctx.state.AbortFlag) return result;

    std::string question = kTryAgainQuestion;
    if (ProfileRow(ctx.run.MemoryProfile).family_group == kGroupWithErrorText) {
      question += "\r\n\r\n" + result.errors;
    }
    if (!RetryQuestion(ctx, question)) return result;
  }
}

bool RetryQuestion(EngineContext& ctx, std::string_view question) {
  if (ctx.run.AutoRetries > 0) {
    --ctx.run.AutoRetries;
    return true;
  }
  bool again = false;
  if (!ctx.run.RetryDeclined) {
    if (TakeUnattendedYes(ctx, question)) {
      again = true;
    } else {
      KeepAliveWhileAsking keep_alive(ctx.state);
      again = ctx.op.AskYesNo(question);
    }
  }
  if (!again) {
    ctx.state.OpTimer = 0;
    ctx.state.AbortFlag = true;
    ctx.run.RetryDeclined = true;
    return false;
  }
  ctx.run.AutoRetries = kGrantedRetries;
  return true;
}

std::vector<uint8_t> IspCommandReply(EngineContext& ctx, std::span<const uint8_t> command,
                                     bool framed, uint8_t length, bool repeat,
                                     uint16_t extra_wait_ms) {
  std::vector<uint8_t> sent;
  if (FrameKindFor(ctx.state.DeviceTypeCode, ctx.options) == FrameKind::kCrc32 &&
      ctx.state.RelayFF) {
    sent.push_back(0xFF);
  }
  sent.insert(sent.end(), command.begin(), command.end());

  std::vector<uint8_t> answer;
  do {
    answer.clear();
    if (framed) {
      ctx.link.LinkSendCommand(sent, 0);
    } else {
      ctx.link.LinkSendFrame(sent);
    }
    ctx.state.OpTimer = uint32_t(extra_wait_ms) + kWaitFloorMs;
    while (answer.size() < length && ctx.state.OpTimer >= kWaitFloorMs) {
      if (ctx.state.AbortFlag) return {};
      uint8_t b;
      if (ctx.link.LinkReadByte(&b)) {
        answer.push_back(b);
      } else {
        ctx.link.LinkIdle();
      }
    }
    if (ctx.state.AbortFlag) return {};
  } while (answer.size() < length && repeat);
  return answer;
}

bool ScrambleSessionStart(EngineContext& ctx) {
  LinkState& state = ctx.state;
  const DeviceRecord& device = ctx.device();
  if (!device.link.scrambles) {
    state.ScrambleOn = false;
    return true;
  }
  bool confirmed = false;
  for (int round = 0; round < kSessionRounds && !confirmed && !state.AbortFlag; ++round) {
    state.ScrambleOn = false;
    for (int i = 0; i < kSessionPhraseRepeats; ++i) {
      ctx.link.LinkSendFrame(kSessionPhrase);
      if (device.link.session_phrase_pause) ctx.link.LinkWait(kSessionPhrasePauseMs, false);
    }
    state.ScrambleState += kScrambleSessionIncrement;
    const uint32_t s = state.ScrambleState;
    const uint8_t start[5] = {kSessionCommand, uint8_t(s), uint8_t(s >> 8), uint8_t(s >> 16),
                              uint8_t(s >> 24)};
    ctx.link.LinkSendCommand(start, 0);
    state.OpTimer = kSessionWindowMs;
    while (state.OpTimer >= kWaitFloorMs && !state.AbortFlag) {
      ctx.link.LinkIdle();
      uint8_t b;
      if (ctx.link.LinkReadByte(&b)) {
        confirmed = b == kAcknowledge;
        break;
      }
    }
  }
  state.ScrambleOn = true;
  return confirmed;
}

void IspSetCount(EngineContext& ctx, uint16_t count) {
  const int group = ProfileRow(ctx.run.MemoryProfile).family_group;
  if (ctx.run.ImageFormatOneOrTwo || (group >= 1 && group <= 4)) return;
  if (ctx.run.DoubleCount) count = uint16_t(count * 2);
  if (group == kCountGroup) {
    IspCommandAck(ctx, kCountGroupFivePrefix);
    return;
  }
  const uint16_t negative = uint16_t(-count);
  const uint8_t command[3] = {kCountCommand, uint8_t(negative), uint8_t(negative >> 8)};
  IspCommandAck(ctx, command);
}

}  // namespace isp
