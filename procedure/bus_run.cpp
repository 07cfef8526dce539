/*
 * Runs the expander bus across procedure passes, with BusCursor as the state the passes share. At
 * each pass BusRunEntry opens the line at the bus divisor. On the first pass, while no address is
 * being served, it also runs discovery and the operator's choice. Group families then get one
 * GroupUpdate, and the run ends there. For other families the cursor moves to the next chosen
 * address, LinkAddress is set and the per-module flags are cleared for the single-device phases.
 * After each pass, BusNextDevice stores that pass's exit code in the expander table and moves on.
 * When the cursor runs past the last address, Summary turns the table into message boxes and the
 * exit code.
 */
#include "procedure/bus_run.h"

#include <optional>
#include <string>

#include "expanders/discovery.h"
#include "expanders/expander_choice.h"
#include "expanders/group_update.h"
#include "firmware/device_catalogue.h"
#include "link/entry_engines.h"
#include "link/identification.h"
#include "procedure/programming.h"
#include "base/status_display.h"

namespace isp {
namespace {

constexpr uint16_t kBusDivisor = 3;  // 38400 bps
// Written to BusCursor when the run is over (group update done, or the port not reopened) so no
// address counts as being served.
constexpr uint16_t kNotInBusRun = 0xFFFF;
// Passed to IspIdentify as the repeat and attempt counts when the family has a single module.
constexpr uint8_t kLoneModuleRepeats = 16;
constexpr uint32_t kLoneModuleAttempts = 9;
constexpr uint8_t kDeviceLineAttribute = attr::kBold;
constexpr std::string_view kSuccessText = "firmware successfully updated";

// Bundles what the expander engines share: the engine, bus tables, settings, loader, the family
// and the slow-mode option.
ExpanderServices ServicesOf(ProcedureContext& ctx, const BusFamily& family) {
  return ExpanderServices{ctx.e, ctx.bus, ctx.set, ctx.loader, family, ctx.port_options.CBslow};
}

// The summary of every chosen module in list order: the information and the error text as
// message boxes (errors first), and the exit code: 4 when any module failed, else 6.
void Summary(ProcedureContext& ctx) {
  // Set before the Stop check, so an automated run is marked done even when Stop skips the
  // summary.
  ctx.proc.AutoDone = ctx.automation.AutoMode;
  if (ctx.e.state.StopRequested) return;
  std::string info, errors;
  for (const ExpanderChoiceLine& line : ctx.bus.choice) {
    if (!TakesPart(line)) continue;
    const ExpanderRecord& module = ctx.bus.table[line.address];
    const std::string head =
        BusAddressText(line.address) + ": " + std::string(DisplayNameOf(module.type)) + " - ";
    // Any other status, such as the exit code of a failed pass that BusNextDevice stored, counts
    // as an error line.
    if (module.status == kModuleSame) {
      info += head + "the same\r\n";
    } else if (module.status == kModuleWritten) {
      info += head + "updated\r\n";
    } else {
      errors += head + "error, not updated\r\n";
    }
  }
  if (!errors.empty()) ctx.e.op.ShowError(errors);
  if (!info.empty()) ctx.e.op.ShowInformation(info);
  // With nothing chosen both texts stay empty: no box is shown, and the exit is kExitNotUpdated
  // with the reason "no expander was chosen". Modules that were all "the same" give info only, and
  // so kExitUpdated.
  if (!errors.empty() || info.empty()) {
    ctx.SetExit(kExitNotUpdated);
    if (!errors.empty()) SetFailureReason(ctx.e.run, "not every chosen expander was updated");
    if (info.empty() && errors.empty()) {
      SetFailureReason(ctx.e.run, "no expander was chosen");
    }
  } else {
    ctx.SetExit(kExitUpdated);
  }
}

// The lone ISP module's result: success only when it alone was chosen and written.
void LoneModuleResult(ProcedureContext& ctx) {
  int chosen = 0;
  const ExpanderChoiceLine* only = nullptr;
  for (const ExpanderChoiceLine& line : ctx.bus.choice) {
    if (TakesPart(line)) {
      ++chosen;
      only = &line;
    }
  }
  // only is dereferenced just when chosen is 1, which means the loop set it.
  const bool written = chosen == 1 && only->address == kLoneModuleAddress &&
                       ctx.bus.table[kLoneModuleAddress].status == kModuleWritten;
  ctx.proc.AutoDone = ctx.automation.AutoMode;
  if (ctx.e.state.StopRequested) return;
  if (written) {
    ctx.e.status.ZQadd("");
    ctx.e.status.ZQstatus(kSuccessText, 0, attr::kSuccess);
    ctx.SetExit(kExitUpdated);
    return;
  }
  ctx.e.status.ZQstatus("ERROR", 4, attr::kError);
  ctx.SetExit(kExitNotUpdated);
}

bool Counted(const ProcedureContext& ctx, uint16_t address) {
  for (const ExpanderChoiceLine& line : ctx.bus.choice) {
    if (line.address == address && TakesPart(line)) return true;
  }
  return false;
}

}  // namespace

// Needs a serial link chosen and a bus family for the device type under the current RS-485 option.
bool ServedByBusRun(const ProcedureContext& ctx) {
  return ctx.proc.SerialChosen != 0 &&
         BusFamilyFor(ctx.e.state.DeviceTypeCode, ctx.port_options.CBrs485).has_value();
}

BusEntry BusRunEntry(ProcedureContext& ctx) {
  EngineContext& e = ctx.e;
  ProcedureState& p = ctx.proc;
  const std::optional<BusFamily> family =
      BusFamilyFor(e.state.DeviceTypeCode, ctx.port_options.CBrs485);
  if (!family) return BusEntry::kEnded;
  ExpanderServices x = ServicesOf(ctx, *family);

  if (!InBusRun(ctx)) {
    // A lone-module family is identified on the port first; an abort there ends the run before the
    // bus is opened.
    if (family->single_module) {
      Identification id;
      IspIdentify(e, &id, /*reopen=*/true, 0, kLoneModuleRepeats, kLoneModuleAttempts);
      if (e.state.AbortFlag) return BusEntry::kEnded;
    }
    if (!OpenPort(e, kBusDivisor, 'N')) {
      ctx.SetExit(kExitPortNotOpened);
      return BusEntry::kEnded;
    }
    switch (ExpanderDiscover(x)) {
      case DiscoveryResult::kAborted:
        return BusEntry::kEnded;
      case DiscoveryResult::kSame:
        ctx.SetExit(kExitSameVersion);
        p.AutoDone = ctx.automation.AutoMode;
        return BusEntry::kEnded;
      case DiscoveryResult::kChosen:
        break;
    }
    // Cursor 0 starts the scan below from the lowest address.
    p.DeviceReached = true;
    p.BusCursor = 0;
  } else if (!OpenPort(e, kBusDivisor, 'N')) {
    ctx.SetExit(kExitPortNotOpened);
    p.BusCursor = kNotInBusRun;
    return BusEntry::kEnded;
  }

  if (family->group) {
    GroupUpdate(x);
    // The group engine may leave its timer running; clearing it keeps the timer from aborting what
    // follows.
    e.state.OpTimer = 0;
    p.BusCursor = kNotInBusRun;
    if (family->single_module) {
      LoneModuleResult(ctx);
    } else if (e.state.AbortFlag && !e.state.StopRequested) {
      // A time-out or a declined retry ended the engine: the modules chosen are not all updated.
      ctx.SetExit(kExitNotUpdated);
    } else {
      Summary(ctx);
    }
    return BusEntry::kEnded;
  }

  while (p.BusCursor < kBusAddresses && !Counted(ctx, p.BusCursor)) ++p.BusCursor;
  // Parking the cursor on the last address keeps InBusRun true. BusNextDevice can then step it to
  // kBusAddresses and show the summary.
  if (p.BusCursor >= kBusAddresses) {
    p.BusCursor = kBusAddresses - 1;
    return BusEntry::kNextDevice;
  }
  // The single-device phases talk to this address.
  e.state.LinkAddress = p.BusCursor;
  // Each module is a run of its own: what the one before it did must not count for it.
  p.Programmed = false;
  p.SuccessDeferred = false;
  p.ModuleLeftOut = false;
  return BusEntry::kServeAddress;
}

bool BusPassMayEnd(const ProcedureContext& ctx) {
  const EngineContext& e = ctx.e;
  return !e.state.StopRequested && !e.run.RetryDeclined && !e.run.WaitLimitReached;
}

bool BusNextDevice(ProcedureContext& ctx) {
  ProcedureState& p = ctx.proc;
  if (!InBusRun(ctx)) return false;
  if (!BusPassMayEnd(ctx)) return false;
  // A module that did not answer in time failed alone: the others are still served.
  ctx.e.state.AbortFlag = false;
  ctx.e.state.OpTimer = 0;
  // Summary later reads this code as the module's status.
  ctx.bus.table[p.BusCursor].status = uint32_t(ctx.ExitLow());
  ++p.BusCursor;
  if (p.BusCursor < kBusAddresses) return true;
  Summary(ctx);
  return false;
}

void ShowBusDeviceLine(ProcedureContext& ctx) {
  if (!InBusRun(ctx)) return;
  StatusDisplay& status = ctx.e.status;
  const uint16_t address = ctx.e.state.LinkAddress;
  std::string text =
      BusAddressText(address) + ": " + std::string(DisplayNameOf(ctx.bus.table[address].type));
  status.ZQadd("");
  // Text shorter than the display is padded with spaces to its full width; longer text is left as
  // it is.
  if (text.size() < size_t(status.Columns())) text.resize(size_t(status.Columns()), ' ');
  status.ZQstatus(text, 0, kDeviceLineAttribute);
}

}  // namespace isp
