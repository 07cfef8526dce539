#include "procedure/isp_entry.h"

#include <string_view>

#include "link/entry_engines.h"
#include "procedure/entry_common.h"
#include "procedure/entry_rules.h"
#include "procedure/entry_sequence.h"
#include "procedure/entry_table.h"
#include "transport/serial_port.h"
#include "base/status_display.h"

namespace isp {
namespace {

constexpr uint16_t kCheckDivisor = 1;  // the port must open at 115200
// The direct form of the bus-or-direct code is entered this often in all when the entries time
// out.
constexpr uint8_t kDirectEntries = 3;

void AddLine(ProcedureContext& ctx, std::string_view line) {
  if (!line.empty()) ctx.e.status.ZQadd(line);
}

// The family's sequence; nothing for the bus modules (the bus run takes them over) and for codes
// without a row.
void RunFamilyEntry(ProcedureContext& ctx) {
  const uint16_t code = ctx.e.state.DeviceTypeCode;
  if (ServedOverUsb(ctx)) {
    // A USB device is in its bootloader already; some first hear an empty command, marked.
    if (ctx.device().usb.empty_command_first) {
      ctx.e.options.HidStreamMarker = true;
      ctx.e.link.LinkSendCommand({});
    }
    return;
  }
  if (IsBusModuleWithoutEntry(code, ctx.port_options.CBrs485)) return;
  if (const FamilyEntry* family = FamilyEntryFor(code)) RunEntrySequence(ctx, *family);
}

// A direct entry that timed out (not stopped) is tried again, up to kDirectEntries in all.
bool EntryTimedOutAndMayRetry(ProcedureContext& ctx) {
  LinkState& state = ctx.e.state;
  if (!state.AbortFlag || state.StopRequested || ctx.proc.EntryRetries >= kDirectEntries) {
    return false;
  }
  state.AbortFlag = false;
  return true;
}

}  // namespace

bool EnterIspMode(ProcedureContext& ctx) {
  if (!BeginEntry(ctx)) return false;
  return ChecksAfterEntry(ctx);
}

bool BeginEntry(ProcedureContext& ctx) {
  EngineContext& e = ctx.e;
  const uint16_t code = e.state.DeviceTypeCode;
  if (!ServedOverUsb(ctx) && !OpenPort(e, kCheckDivisor, 'N')) {
    ctx.SetExit(kExitPortNotOpened);
    return EndEntryRun(ctx);
  }
  if (!e.run.IspReentry) {
    for (std::string_view line : FirstPassPromptLines(code)) AddLine(ctx, line);
  }
  const bool direct = ctx.device().bus_or_direct && !ctx.port_options.CBrs485;
  const bool stopped_before = e.state.StopRequested;
  ctx.proc.EntryRetries = 0;
  do {
    if (e.run.IspReentry) {
      AddLine(ctx, ReentryPromptLine(code, ctx.proc.EntryPromptDue, ctx.port_options.CBrs485));
    }
    ctx.SetExit(kExitNotIdentified);
    ++ctx.proc.EntryRetries;
    RunFamilyEntry(ctx);
  } while (direct && EntryTimedOutAndMayRetry(ctx));
  // The bus-slot engine clears AbortFlag after its prompt wait; a Stop pressed during the entry
  // still ends it.
  if (!stopped_before && e.state.StopRequested) e.state.AbortFlag = true;
  return true;
}

}  // namespace isp
