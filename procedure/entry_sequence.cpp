/*
 * Carries out a family's entry as a list of steps, each dispatched by its op either to a direct
 * port or link action or to an entry engine or identification loop. RunEntrySequence walks the
 * steps in order and checks AbortFlag before each, so each step leaves its outcome in the shared
 * engine state rather than returning it. Under IspReentry a family with a re-entry divisor only
 * reopens the port and waits for the prompt; otherwise steps not marked for re-entry are skipped.
 * SealedHandshake serves the kSealedHandshake step and is declared in the header as well.
 */
#include "procedure/entry_sequence.h"

#include <algorithm>
#include <vector>

#include "link/entry_data.h"
#include "link/entry_engines.h"
#include "link/entry_handshakes.h"
#include "procedure/entry_loops.h"
#include "transport/serial_port.h"

namespace isp {
namespace {

// The sealed handshake.
constexpr uint8_t kSealedRequest[5] = {0xFF, 0x00, 0x00, 0x00, 0x00};
constexpr size_t kSealedAnswerLength = 5;
constexpr uint8_t kSealedAnswerLead = 0xFF;
constexpr int kSealedTries = 3;
constexpr uint32_t kSealedPauseMs = 125;

// The train of single FF bytes: the last 15 are followed by a discard of 50 ms, of which the last
// two by one of 200 ms instead.
constexpr int kFfTrainLength = 256;
constexpr int kFfTrainDiscarded = 15;
constexpr int kFfTrainLongDiscarded = 2;
constexpr uint16_t kFfTrainDiscardMs = 50;
constexpr uint16_t kFfTrainLongDiscardMs = 200;
constexpr uint8_t kFf[1] = {0xFF};

// The steps that run under IspReentry: the engines know their re-entry form, and the loops wait
// for the device as it is.
bool RunsOnReentry(StepOp op) {
  // Any op not listed here falls to default and is skipped under re-entry.
  switch (op) {
    case StepOp::kKeyed:
    case StepOp::kPlain:
    case StepOp::kCycling:
    case StepOp::kFixed:
    case StepOp::kTable:
    case StepOp::kBusSlot:
    case StepOp::kUnlockLoop:
    case StepOp::kRadioLoop:
    case StepOp::kPowerCycleLoop:
      return true;
    default:
      return false;
  }
}

// The long wait applies only when the step carries kLongWaitInAuto and the run is unattended or a
// follow-up pass; otherwise the step's own ms is used.
uint32_t WaitOf(const ProcedureContext& ctx, const EntryStep& step) {
  const bool long_wait = (step.flags & step_flag::kLongWaitInAuto) != 0 &&
                         (ctx.automation.FullAutoMode || ctx.proc.FollowUpPass);
  return long_wait ? kLongPromptWaitMs : step.ms;
}

void SendFfTrain(EngineContext& e) {
  for (int i = 1; i <= kFfTrainLength && !e.state.AbortFlag; ++i) {
    e.link.LinkSendFrame(kFf);
    // With 256 bytes, bytes 255 and 256 get the 200 ms discard, bytes 242 to 254 the 50 ms one,
    // and the first 241 none; AbortFlag is checked before each byte, so an abort ends the train
    // early.
    if (i > kFfTrainLength - kFfTrainLongDiscarded) {
      e.port.RSclear(kFfTrainLongDiscardMs);
    } else if (i > kFfTrainLength - kFfTrainDiscarded) {
      e.port.RSclear(kFfTrainDiscardMs);
    }
  }
}

void RunStep(ProcedureContext& ctx, const EntryStep& step) {
  EngineContext& e = ctx.e;
  const bool reentry = e.run.IspReentry;
  switch (step.op) {
    case StepOp::kOpen:
      OpenPort(e, step.divisor, 'N');
      break;
    case StepOp::kDiscard:
      e.port.RSclear(uint16_t(step.ms));
      break;
    case StepOp::kPause:
      e.link.LinkWait(step.ms, false);
      break;
    case StepOp::kWakeUp:
      e.link.LinkWakeUp();
      break;
    case StepOp::kSend:
      e.link.LinkSendFrame(step.data, uint16_t(step.ms));
      break;
    case StepOp::kSendRandomPhrase: {
      // The phrase's last bytes are overwritten with the start of EntryRandom: an 8-byte phrase
      // with 4 random bytes keeps bytes 0 to 3 and gets the random ones at 4 to 7; a longer random
      // block replaces the whole phrase.
      std::vector<uint8_t> phrase(step.data.begin(), step.data.end());
      const size_t tail = std::min(phrase.size(), ctx.proc.EntryRandom.size());
      std::copy_n(ctx.proc.EntryRandom.begin(), tail, phrase.end() - tail);
      e.link.LinkSendFrame(phrase, uint16_t(step.ms));
      break;
    }
    case StepOp::kSendCommand:
      e.link.LinkSendCommand(step.data);
      break;
    case StepOp::kSingleFf:
      e.link.LinkSendFrame(kFf);
      e.port.RSclear(uint16_t(step.ms));
      break;
    case StepOp::kFfTrain:
      SendFfTrain(e);
      break;
    case StepOp::kClose:
      e.port.RSdone();
      break;
    case StepOp::kSealedHandshake:
      SealedHandshake(e);
      break;
    case StepOp::kPromptWait:
      IspPromptWait(e, reentry ? 0 : step.ms);
      break;
    case StepOp::kKeyed:
      // On re-entry the keyed engine is told the device is already in its bootloader and waits
      // without a time-out.
      IspEnterKeyed(e, {kKeyRequestTail, kKeyedInitialState}, step.divisor, step.divisor2,
                    /*already_in_bootloader=*/reentry, /*no_timeout=*/reentry,
                    (step.flags & step_flag::kCheckPortErrors) != 0, WaitOf(ctx, step),
                    /*keep_port=*/false);
      break;
    case StepOp::kPlain:
      IspEnterPlain(e, kPlainEntryBlock, step.divisor, step.divisor2, reentry, reentry,
                    WaitOf(ctx, step), /*keep_port=*/false);
      break;
    case StepOp::kCycling:
      IspEnterCycling(e, step.data, step.divisor != 0);
      break;
    case StepOp::kFixed:
      IspEnterFixed(e, step.data);
      break;
    case StepOp::kTable:
      IspEnterByTable(e, step.data, step.divisor, step.table);
      break;
    case StepOp::kBusSlot:
      IspEnterBusSlot(e, step.bus->upper, step.bus->lower, step.bus_answer->upper,
                      step.bus_answer->lower, step.divisor, step.divisor2);
      break;
    case StepOp::kUnlockLoop:
      UnlockIdentifyLoop(ctx);
      break;
    case StepOp::kRadioLoop:
      RadioIdentifyLoop(ctx);
      break;
    case StepOp::kPowerCycleLoop:
      PowerCycleIdentifyLoop(ctx);
      break;
  }
}

}  // namespace

bool SealedHandshake(EngineContext& ctx) {
  for (int attempt = 1; attempt <= kSealedTries; ++attempt) {
    ctx.link.LinkSendSealed(kSealedRequest);
    const std::vector<uint8_t> answer = ctx.link.LinkReadSealed();
    if (answer.size() == kSealedAnswerLength && answer[0] == kSealedAnswerLead) {
      ctx.link.LinkWait(kSealedPauseMs, false);
      ctx.link.LinkSendSealed(answer);
      ctx.link.LinkWait(kSealedPauseMs, false);
      // A complete echo still counts as a failure if AbortFlag was set during the exchange.
      return !ctx.state.AbortFlag;
    }
    // A try that ran out of time has set AbortFlag; the next try needs it clear. Stop ends all.
    if (ctx.state.StopRequested) return false;
    if (attempt < kSealedTries) ctx.state.AbortFlag = false;
  }
  ctx.state.AbortFlag = true;  // no fitting answer: the entry failed
  return false;
}

void RunEntrySequence(ProcedureContext& ctx, const FamilyEntry& family) {
  EngineContext& e = ctx.e;
  // A family with a nonzero reentry_divisor runs none of its steps on re-entry: the port opens at
  // that divisor and the prompt is awaited with no time-out.
  if (e.run.IspReentry && family.reentry_divisor != 0) {
    OpenPort(e, family.reentry_divisor, 'N');
    IspPromptWait(e, 0);
    return;
  }
  for (const EntryStep& step : family.steps) {
    // A step that failed or was stopped ends the sequence here, and an AbortFlag already set on
    // entry runs no step at all.
    if (e.state.AbortFlag) return;
    if (e.run.IspReentry && !RunsOnReentry(step.op)) continue;
    RunStep(ctx, step);
  }
}

}  // namespace isp
