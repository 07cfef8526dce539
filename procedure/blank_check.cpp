#include "procedure/blank_check.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "link/bootloader_commands.h"
#include "link/exchange.h"
#include "procedure/memory_layout.h"
#include "base/status_display.h"

namespace isp {
namespace {

constexpr uint8_t kMark = '.';
constexpr uint8_t kBlank = '+';
constexpr uint8_t kNotBlank = '-';
constexpr uint32_t kSlowestWaitMs = 20000;
constexpr uint32_t kSlowWaitMs = 13000;
constexpr uint32_t kWaitMs = 3200;
constexpr uint32_t kWaitTail = 200;  // a wait of N ms runs while OpTimer is at least this

std::vector<uint8_t> Command(const MemoryJob& job, int relay, int* send_relay) {
  std::vector<uint8_t> command{kBlankCheckCommand};
  *send_relay = relay;
  if (job.block_kind == BlockKind::kSizeClass &&
      ProfileRow(job.memory_profile).names_whole_memory) {
    command.push_back(kWholeMemoryArgument);
  } else if (job.panel_family_b_loaded) {
    // These panels are reached directly; the first device of the image names itself.
    *send_relay = 0;
    if (std::optional<uint8_t> b = BlankCheckDeviceByte(job)) command.push_back(*b);
  }
  return command;
}

// No verdict: the line is settled before the next attempt.
BlankCheckOutcome Fail(ProcedureContext& ctx, uint32_t position) {
  LinkState& state = ctx.e.state;
  if (!state.AbortFlag) state.OpTimer = 0;
  ctx.e.link.LinkSettle();
  if (state.AbortFlag) return {BlankCheckResult::kAborted, position};
  state.OpTimer = 0;
  return {BlankCheckResult::kFailed, position};
}

}  // namespace

uint32_t BlankCheckWaitMs(uint16_t device_type) {
  switch (DeviceRecordFor(device_type).memory.blank_check_wait) {
    case BlankCheckWait::kSlowest:
      return kSlowestWaitMs;
    case BlankCheckWait::kSlow:
      return kSlowWaitMs;
    case BlankCheckWait::kNormal:
      break;
  }
  return kWaitMs;
}

BlankCheckOutcome CheckModuleBlank(ProcedureContext& ctx, const MemoryJob& job, int relay) {
  LinkState& state = ctx.e.state;
  const MemoryProfileRow* row = MemoryProfileRowOf(job.memory_profile);
  const uint32_t step =
      row != nullptr ? uint32_t(BlankCheckStep(*row, job.module_count, relay)) : 0;
  const uint32_t wait = BlankCheckWaitMs(job.device_type);

  ctx.e.status.ZQprogress(0, kBlankCheckScale, 1);
  int send_relay = 0;
  const std::vector<uint8_t> command = Command(job, relay, &send_relay);
  ctx.e.link.LinkSendCommand(command, send_relay);

  uint32_t position = 0;
  state.OpTimer = wait;
  for (;;) {
    if (state.AbortFlag) return {BlankCheckResult::kAborted, position};
    ctx.e.link.LinkIdle();
    if (state.AbortFlag) return {BlankCheckResult::kAborted, position};
    uint8_t b;
    if (ctx.e.link.LinkReadByte(&b)) {
      if (b == kMark) {
        position += step;
        ctx.e.status.ZQprogress(int(std::min<uint32_t>(position, INT32_MAX)), kBlankCheckScale, 1);
        state.OpTimer = wait;
        continue;
      }
      if (b == kNotBlank) return Fail(ctx, position);
      // '+' passes; so does any other answer before the first mark, which is how a device that
      // checks at once answers. After a mark, other bytes only show that it is still working.
      if (b == kBlank || position == 0) {
        state.OpTimer = 0;
        return {BlankCheckResult::kBlank, position};
      }
      state.OpTimer = wait;
      continue;
    }
    if (state.OpTimer < kWaitTail) return Fail(ctx, position);
    ctx.e.status.ZQprogress(int(wait - std::min(wait, state.OpTimer)), int(wait - kWaitTail), 1);
  }
}

}  // namespace isp
