// The entry engines. Every wait runs in the link's idle steps, so Stop answers at once; the waits
// that only end a try stop just short of the timer running out, so a missed prompt does not
// become an abort.
#include "link/entry_engines.h"

#include <array>

#include "link/open_wait.h"
#include "base/clock.h"
#include "transport/serial_port.h"

namespace isp {
namespace {

using Bytes = std::vector<uint8_t>;

// A try's prompt wait ends, without an abort, once the timer falls below this.
constexpr uint32_t kTryEndMs = 100;
constexpr uint32_t kTableWaitMs = 1800;
constexpr uint32_t kLongReentryWaitMs = 5000;
constexpr uint32_t kKeyAnswerMs = 1200;
constexpr uint32_t kPortErrorExtraMs = 4000;
constexpr int kPortErrorSteps = 16;
constexpr uint32_t kPortErrorStepMs = 50;

Bytes Joined(std::span<const uint8_t> phrase, std::initializer_list<uint8_t> tail) {
  Bytes out;
  out.reserve(phrase.size() + tail.size());
  for (uint8_t b : phrase) out.push_back(b);
  for (uint8_t b : tail) out.push_back(b);
  return out;
}

// Waits for the prompt for `ms` of the operation timer, ending the try (not the run) when the
// timer falls below kTryEndMs.
bool TryPromptWait(EngineContext& ctx, uint32_t ms) {
  ctx.state.OpTimer = ms;
  while (!ctx.state.AbortFlag) {
    uint8_t b;
    while (ctx.link.LinkReadByte(&b)) {
      if (b == kPrompt) return true;
    }
    if (ctx.state.OpTimer < kTryEndMs) return false;
    ctx.link.LinkIdle();
  }
  return false;
}

// A discard of 50 to 99 ms, drawn from the run's random source: different on every entry.
uint16_t RandomDiscardMs(EngineContext& ctx) { return uint16_t(50 + ctx.run.Random() % 50); }

// The common end of the keyed and plain entries.
bool FinalPromptWait(EngineContext& ctx, uint16_t speed_after_entry, bool no_timeout,
                     uint32_t prompt_wait_ms, bool keep_port) {
  if (ctx.state.AbortFlag) return false;
  if (!keep_port) OpenPort(ctx, speed_after_entry, 'N');
  ctx.port.RSclear(0);
  return IspPromptWait(ctx, no_timeout ? 0 : prompt_wait_ms);
}

}  // namespace

bool OpenPort(EngineContext& ctx, uint16_t speed_code, char framing) {
  return ctx.port.RSinit(speed_code, framing == 'E' ? 'E' : 'N');
}

bool IspPromptWait(EngineContext& ctx, uint32_t timeout_ms) {
  ctx.state.OpTimer = timeout_ms;
  OpenWait open(ctx);  // bounds the wait that has no time-out of its own
  while (!ctx.state.AbortFlag) {
    uint8_t b;
    while (ctx.link.LinkReadByte(&b)) {
      if (b == kPrompt) return true;
    }
    if (timeout_ms == 0 && open.Expired()) return false;
    ctx.link.LinkIdle();
  }
  return false;
}

bool IspEnterCycling(EngineContext& ctx, std::span<const uint8_t> phrase, bool with_parameter) {
  if (ctx.run.IspReentry) {
    OpenPort(ctx, 6, 'N');
    return IspPromptWait(ctx, 0);
  }
  struct Try {
    uint16_t speed_code;
    uint8_t parameter;
    uint16_t entry_word;
  };
  static constexpr std::array<Try, 6> kTries{{
      {.speed_code = 6, .parameter = 0, .entry_word = 0x0396},
      {.speed_code = 12, .parameter = 3, .entry_word = 0x1689},
      {.speed_code = 24, .parameter = 3, .entry_word = 0x0396},
      {.speed_code = 6, .parameter = 0, .entry_word = 0x0396},
      {.speed_code = 12, .parameter = 12, .entry_word = 0x1689},
      {.speed_code = 24, .parameter = 12, .entry_word = 0x0396},
  }};
  for (const Try& t : kTries) {
    if (ctx.state.AbortFlag) return false;
    OpenPort(ctx, t.speed_code, 'N');
    ctx.port.RSclear(60);
    ctx.link.LinkWakeUp();
    uint32_t wait_ms = kPromptWaitMs;
    if (with_parameter) {
      ctx.link.LinkSendFrame(Joined(phrase, {t.parameter}), uint16_t(t.parameter * 20));
      wait_ms = t.parameter * 150u + 500u;
      if (t.parameter != 0) {
        ctx.port.RSclear(60);
        OpenPort(ctx, 6, 'N');
      }
    } else {
      ctx.link.LinkSendFrame(Joined(phrase, {uint8_t(t.entry_word), uint8_t(t.entry_word >> 8)}));
    }
    if (TryPromptWait(ctx, wait_ms)) return true;
  }
  return false;
}

bool IspEnterByTable(EngineContext& ctx, std::span<const uint8_t> phrase, uint16_t base_speed,
                     std::span<const EntryRow> rows) {
  if (ctx.run.IspReentry) {
    OpenPort(ctx, base_speed, 'N');
    return IspPromptWait(ctx, ctx.run.LongWaitOption ? kLongReentryWaitMs : 0);
  }
  for (const EntryRow& row : rows) {
    if (ctx.state.AbortFlag) return false;
    OpenPort(ctx, row.speed_code, row.framing);
    ctx.port.RSclear(100);
    ctx.link.LinkWakeUp();
    if (ctx.device().link.entry_paused) ctx.link.LinkWait(125, false);
    ctx.link.LinkSendFrame(Joined(phrase, {uint8_t(row.entry_word >> 8), uint8_t(row.entry_word)}),
                           200);
    if (row.framing != 'N') {
      ctx.port.RSclear(60);
      ctx.port.RSdone();
      ctx.port.RSclear(60);
      OpenPort(ctx, row.after_entry_speed, 'N');
    }
    // Measured like a try's wait: the full 1800 ms, ended before the timer would abort the run.
    if (TryPromptWait(ctx, kTableWaitMs + kTryEndMs)) return true;
  }
  ctx.state.AbortFlag = true;
  return false;
}

bool IspEnterFixed(EngineContext& ctx, std::span<const uint8_t> phrase) {
  if (!ctx.run.IspReentry) {
    OpenPort(ctx, 2, 'N');
    ctx.port.RSclear(100);
    ctx.link.LinkWakeUp();
    ctx.link.LinkSendFrame(Joined(phrase, {0xF3, 0xFF}));
  }
  if (ctx.state.AbortFlag) return false;
  OpenPort(ctx, ctx.run.IspReentry ? 6 : 2, 'N');
  return IspPromptWait(ctx, ctx.run.IspReentry ? 0 : kPromptWaitMs);
}

bool IspEnterKeyed(EngineContext& ctx, const KeyedEntryData& data, uint16_t speed_after_entry,
                   uint16_t base_speed, bool already_in_bootloader, bool no_timeout,
                   bool check_port_errors, uint32_t prompt_wait_ms, bool keep_port) {
  if (!already_in_bootloader) {
    LinkState& s = ctx.state;
    // The device announces itself with eight '?' in a row; anything before them is noise.
    if (!keep_port) OpenPort(ctx, base_speed, 'N');
    s.OpTimer = prompt_wait_ms;
    int prompts = 0;
    bool extended = false;
    while (prompts < 8) {
      if (s.AbortFlag) return false;
      uint8_t b;
      if (ctx.link.LinkReadByte(&b)) {
        prompts = b == kPrompt ? prompts + 1 : 0;
        continue;
      }
      if (check_port_errors && ctx.port.LastError != 0) {
        ctx.port.RSdone();
        // Plain idle steps, not LinkWait: LinkWait keeps OpTimer above its own length, so on a
        // line that stays down the prompt wait would never run out.
        const uint32_t paused_at = ctx.clock.NowMs();
        while (!s.AbortFlag && ctx.clock.NowMs() - paused_at < kPortErrorSteps * kPortErrorStepMs) {
          ctx.link.LinkIdle();
        }
        if (!extended) {
          s.OpTimer += kPortErrorExtraMs;
          extended = true;
        }
        OpenPort(ctx, base_speed, 'N');
        continue;
      }
      ctx.link.LinkIdle();
    }

    ctx.port.RSclear(RandomDiscardMs(ctx));
    std::array<uint8_t, 8> request{uint8_t(ctx.clock.NowMs()), uint8_t(s.ScrambleState),
                                   uint8_t(s.ScrambleState >> 8), uint8_t(s.ScrambleState >> 16)};
    for (size_t i = 0; i < 4 && i < data.key_tail.size(); ++i) request[4 + i] = data.key_tail[i];
    s.ScrambleState = data.initial_state;
    s.ScrambleOn = true;
    ctx.link.LinkSendCommand(request);

    s.OpTimer = kKeyAnswerMs;
    Bytes answer;
    while (answer.size() < 8) {
      if (s.AbortFlag) return false;
      uint8_t b;
      if (ctx.link.LinkReadByte(&b)) {
        answer.push_back(b);
      } else {
        ctx.link.LinkIdle();
      }
    }
    s.ScrambleState = uint32_t(answer[4]) | uint32_t(answer[5]) << 8 | uint32_t(answer[6]) << 16 |
                      uint32_t(answer[7]) << 24;
    const Bytes prompts_back(8, kPrompt);
    ctx.link.LinkSendCommand(prompts_back);
  }
  return FinalPromptWait(ctx, speed_after_entry, no_timeout, prompt_wait_ms, keep_port);
}

bool IspEnterPlain(EngineContext& ctx, std::span<const uint8_t> entry_block,
                   uint16_t speed_after_entry, uint16_t base_speed, bool already_in_bootloader,
                   bool no_timeout, uint32_t prompt_wait_ms, bool keep_port) {
  if (!already_in_bootloader) {
    if (!keep_port) OpenPort(ctx, base_speed, 'N');
    if (!IspPromptWait(ctx, prompt_wait_ms)) return false;
    ctx.port.RSclear(RandomDiscardMs(ctx));
    ctx.state.ScrambleOn = false;
    ctx.link.LinkSendCommand(entry_block);
  }
  return FinalPromptWait(ctx, speed_after_entry, no_timeout, prompt_wait_ms, keep_port);
}

}  // namespace isp
