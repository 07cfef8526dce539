#include "link/entry_handshakes.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "link/entry_data.h"
#include "link/entry_engines.h"
#include "link/identification.h"
#include "base/clock.h"
#include "transport/serial_port.h"
#include "base/status_display.h"

namespace isp {
namespace {

using Bytes = std::vector<uint8_t>;

// ---- Bus modules ----
constexpr uint16_t kBusDiscardMs = 100;
constexpr uint32_t kSlotWindowMs = 600;  // a slot's window at most
constexpr uint32_t kSlotQuietMs = 150;   // a reply is complete after this much quiet
constexpr uint8_t kSlotAck = '!';        // follows the first byte of a reply that is no answer
constexpr uint8_t kHighestSlotByte = 15;

// ---- Text handshake ----
constexpr int kTextTries = 42;
constexpr uint16_t kTextSpeeds[] = {6, 12, 24};
constexpr uint16_t kTextDiscardMs = 100;
constexpr uint32_t kTextFirstWindowMs = 1200;
constexpr int kTextSecondTries = 3;
constexpr uint32_t kTextSecondWindowMs = 12000;

// ---- Unlock and restart ----
constexpr uint8_t kUnlockAnswerLength = 4;
constexpr uint16_t kUnlockExtraWaitMs = 500;
constexpr uint8_t kChallengeReplyCode = 0xFE;
constexpr uint32_t kUnlockDrainMs = 200;
constexpr uint32_t kRestartLimitMs = 24000;
constexpr int kRestartIdleSteps = 3;
constexpr uint32_t kRestartIdleStepMs = 200;
constexpr uint32_t kReopenIntervalMs = 350;
constexpr uint16_t kReopenSpeed = 1;
constexpr int kOpensInARow = 4;

// Lets `ms` of the clock pass in idle steps (OpTimer keeps counting and may end it through
// AbortFlag), reading and dropping payload bytes when `drain`.
void IdleFor(EngineContext& ctx, uint32_t ms, bool drain) {
  const uint32_t start = ctx.clock.NowMs();
  while (!ctx.state.AbortFlag && ctx.clock.NowMs() - start < ms) {
    ctx.link.LinkIdle();
    uint8_t ignored;
    if (drain) ctx.link.LinkReadByte(&ignored);
  }
}

Bytes SlotThen(uint8_t slot, std::span<const uint8_t> text) {
  Bytes out(text.size() + 1);
  out[0] = slot;
  std::copy(text.begin(), text.end(), out.begin() + 1);
  return out;
}

bool Equals(const Bytes& reply, const Bytes& expected) { return reply == expected; }

// One slot window: the reply bytes, leading bytes above 15 dropped.
Bytes CollectSlotReply(EngineContext& ctx, const Bytes& answer1, const Bytes& answer2) {
  Bytes reply;
  const uint32_t start = ctx.clock.NowMs();
  uint32_t last_byte = start;
  while (!ctx.state.AbortFlag) {
    uint8_t b;
    if (ctx.link.LinkReadByte(&b)) {
      if (reply.empty() && b > kHighestSlotByte) continue;
      reply.push_back(b);
      last_byte = ctx.clock.NowMs();
      if ((!answer1.empty() && Equals(reply, answer1)) || Equals(reply, answer2)) break;
      continue;
    }
    const uint32_t now = ctx.clock.NowMs();
    if (!reply.empty() && now - last_byte >= kSlotQuietMs) break;
    if (now - start >= kSlotWindowMs) break;
    ctx.link.LinkIdle();
  }
  return reply;
}

// A module that keeps replying without ever giving its answer is left after this many windows,
// so that an unattended run cannot hang on it.
constexpr int kSlotWindowsAtMost = 12;

// Calls the module in `slot` until it answers (true), stays silent after a call, keeps talking
// past kSlotWindowsAtMost windows, or the run is aborted. `calls` counts the calls of the whole
// search, for the choice of phrase.
bool CallSlot(EngineContext& ctx, uint8_t slot, std::span<const uint8_t> phrase_a,
              std::span<const uint8_t> phrase_b, const Bytes& answer1, const Bytes& answer2,
              int* calls) {
  bool called_last = false;
  for (int window = 0; window < kSlotWindowsAtMost && !ctx.state.AbortFlag; ++window) {
    const Bytes reply = CollectSlotReply(ctx, answer1, answer2);
    if ((!answer1.empty() && Equals(reply, answer1)) || Equals(reply, answer2)) return true;
    if (!reply.empty()) {
      const uint8_t ack[2] = {reply[0], kSlotAck};
      ctx.link.LinkSendFrame(ack);
      called_last = false;
      continue;
    }
    if (called_last) return false;
    const bool use_b = !phrase_b.empty() && (*calls % 2) == 1;
    ctx.link.LinkSendFrame(SlotThen(slot, use_b ? phrase_b : phrase_a));
    ++*calls;
    called_last = true;
  }
  return false;
}

std::span<const uint8_t> TextBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

bool EndsWithCrLf(const std::string& text) {
  return text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0;
}

// Sends `request` and collects the answer text for `window_ms`, a '$' starting it again. `done`
// looks at the text after every byte: it accepts (true), or drops the text and goes on (false
// with the text cleared), or waits for more.
template <class Done>
bool TextExchange(EngineContext& ctx, std::string_view request, uint32_t window_ms, Done done) {
  ctx.link.LinkSendFrame(TextBytes(request));
  std::string text;
  const uint32_t start = ctx.clock.NowMs();
  while (!ctx.state.AbortFlag && ctx.clock.NowMs() - start < window_ms) {
    uint8_t b;
    if (!ctx.link.LinkReadByte(&b)) {
      ctx.link.LinkIdle();
      continue;
    }
    if (b == '$') text.clear();
    text.push_back(char(b));
    if (done(text)) return true;
  }
  return false;
}

// The first exchange of the text handshake: true when the expected answer came in the window.
bool FirstTextExchange(EngineContext& ctx) {
  return TextExchange(ctx, kTextFirstRequest, kTextFirstWindowMs,
                      [](std::string& text) { return text == kTextFirstAnswer; });
}

// The second exchange: an answer with the fixed lead, ended by CR LF.
bool SecondTextExchange(EngineContext& ctx) {
  const std::string_view lead = kTextSecondAnswerLead;
  return TextExchange(ctx, kTextSecondRequest, kTextSecondWindowMs, [lead](std::string& text) {
    if (!EndsWithCrLf(text)) return false;
    if (text.size() >= lead.size() + 2 && text.compare(0, lead.size(), lead) == 0) return true;
    text.clear();
    return false;
  });
}

// Opens the port afresh (closing it first, so that every try is a real open) until `wanted`
// results came in a row; false when the run was aborted.
bool ReopenUntil(EngineContext& ctx, bool wanted) {
  int in_a_row = 0;
  while (!ctx.state.AbortFlag) {
    ctx.port.RSdone();
    const bool opened = OpenPort(ctx, kReopenSpeed, 'N');
    in_a_row = opened == wanted ? in_a_row + 1 : 0;
    ctx.status.ZQprogress(int(kRestartLimitMs - std::min(kRestartLimitMs, ctx.state.OpTimer)),
                          int(kRestartLimitMs), 1);
    if (in_a_row >= kOpensInARow) return true;
    IdleFor(ctx, kReopenIntervalMs, false);
  }
  return false;
}

}  // namespace

void IspEnterBusSlot(EngineContext& ctx, std::span<const uint8_t> phrase_a,
                     std::span<const uint8_t> phrase_b, std::span<const uint8_t> answer1,
                     std::span<const uint8_t> answer2, uint16_t speed_after_entry,
                     uint16_t speed_after_reentry) {
  LinkState& state = ctx.state;
  if (!ctx.run.IspReentry) {
    OpenPort(ctx, kBusSlotSpeed, 'E');
    ctx.port.RSclear(kBusDiscardMs);
    const bool search = state.LinkAddress == kSearchAllSlots;
    const uint16_t first = search ? 0 : state.LinkAddress;
    const uint16_t last = search ? kBusSlotCount - 1 : state.LinkAddress;
    int calls = 0;
    bool found = false;
    for (uint16_t slot = first; slot <= last && !found && !state.AbortFlag; ++slot) {
      if (search) ctx.status.ZQrep("#" + std::to_string(slot));
      const uint8_t s = uint8_t(slot);
      found = CallSlot(ctx, s, phrase_a, phrase_b, answer1.empty() ? Bytes{} : SlotThen(s, answer1),
                       SlotThen(s, answer2), &calls);
      if (found) state.LinkAddress = slot;
    }
    if (!found) {
      state.OpTimer = kPromptWaitMs;
      return;
    }
  }
  OpenPort(ctx, ctx.run.IspReentry ? speed_after_reentry : speed_after_entry, 'N');
  IspPromptWait(ctx, ctx.run.IspReentry ? 0 : kPromptWaitMs);
  state.AbortFlag = false;
}

bool IspEnterText(EngineContext& ctx) {
  bool first = false;
  for (int attempt = 0; attempt < kTextTries && !first && !ctx.state.AbortFlag; ++attempt) {
    ctx.status.ZQprogress(attempt, kTextTries - 1, 1);
    OpenPort(ctx, kTextSpeeds[attempt % 3], 'N');
    ctx.port.RSclear(kTextDiscardMs);
    first = FirstTextExchange(ctx);
  }
  bool second = false;
  for (int attempt = 0; first && attempt < kTextSecondTries && !second && !ctx.state.AbortFlag;
       ++attempt) {
    second = SecondTextExchange(ctx);
  }
  ctx.port.RSdone();
  return second;
}

std::array<uint8_t, 4> UnlockResponse(std::span<const uint8_t, 4> challenge) {
  const uint32_t c = uint32_t(challenge[0]) << 24 | uint32_t(challenge[1]) << 16 |
                     uint32_t(challenge[2]) << 8 | challenge[3];
  const uint32_t x = c ^ kUnlockKey;
  const uint32_t r = ((x << kUnlockRotate) | (x >> (32 - kUnlockRotate))) + kUnlockAddend;
  return {uint8_t(r >> 24), uint8_t(r >> 16), uint8_t(r >> 8), uint8_t(r)};
}

void IspUnlockChallenge(EngineContext& ctx) {
  LinkState& state = ctx.state;
  state.RelayFF = false;
  state.LastReplyCode = 0;  // a code left from an earlier reply must not pass for the challenge
  const Bytes answer = IspCommandReply(ctx, kUnlockRequest, /*framed=*/false, kUnlockAnswerLength,
                                       /*repeat=*/false, kUnlockExtraWaitMs);
  state.RelayFF = true;
  if (state.AbortFlag || answer.size() != kUnlockAnswerLength ||
      state.LastReplyCode != kChallengeReplyCode) {
    return;
  }
  const std::array<uint8_t, 4> response =
      UnlockResponse(std::span<const uint8_t, 4>(answer.data(), 4));
  Bytes frame{kChallengeReplyCode};
  frame.insert(frame.end(), response.begin(), response.end());
  ctx.link.LinkSendFrame(frame);
  IdleFor(ctx, kUnlockDrainMs, true);
  if (state.AbortFlag) return;
  IspRestartReopen(ctx, kUnlockRequest);
}

void IspRestartReopen(EngineContext& ctx, std::span<const uint8_t> command) {
  LinkState& state = ctx.state;
  state.OpTimer = kRestartLimitMs;
  ctx.link.LinkSendFrame(command);
  for (int i = 0; i < kRestartIdleSteps && !state.AbortFlag; ++i) {
    IdleFor(ctx, kRestartIdleStepMs, false);
  }
  state.OpTimer = kRestartLimitMs;
  if (state.AbortFlag) return;
  ctx.status.ZQprogress(0, int(kRestartLimitMs), 1);
  ctx.port.RSdone();
  IdleFor(ctx, kReopenIntervalMs, false);
  if (ReopenUntil(ctx, false)) ReopenUntil(ctx, true);
}

}  // namespace isp
