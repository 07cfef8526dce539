#include "procedure/programming.h"

#include <algorithm>
#include <string>

#include "expanders/expander_services.h"
#include "firmware/device_sets.h"
#include "firmware/family_groups.h"
#include "firmware/memory_profile_table.h"
#include "link/bootloader_commands.h"
#include "link/hid_link.h"
#include "link/identification.h"
#include "link/option_registers.h"
#include "procedure/bus_run.h"
#include "procedure/choose_port.h"
#include "procedure/defaults_and_serial.h"
#include "procedure/entry_common.h"
#include "procedure/file_serving.h"
#include "procedure/follow_up.h"
#include "procedure/identify_decide.h"
#include "procedure/isp_entry.h"
#include "procedure/memory_programming.h"
#include "procedure/run_observer.h"
#include "procedure/usb_wait.h"
#include "transport/serial_port.h"
#include "base/status_display.h"

namespace isp {
namespace {

constexpr int kAttempts = 3;
constexpr uint32_t kSelfProgrammingPauseMs = 2700;
constexpr uint32_t kQuietAfterRestartMs = 400;
constexpr uint32_t kWaitFloorMs = 200;
constexpr uint16_t kSingleDevice = 0xFFFF;
constexpr uint32_t kRestartByCommandDiscardMs = 250;
constexpr std::string_view kUsbEntry = "&USB";
constexpr std::string_view kSuccessText = "firmware successfully updated";
// The "?" that ends a run without success is a mark like "ok": plain, in a field of 4. Only
// "error" and "ERROR" are drawn in bold red.
constexpr std::string_view kEndMark = "?";
constexpr uint8_t kEndMarkAttribute = 0;

// Why a run ended before its entry, for the person at the station.
constexpr std::string_view kNoPortReason =
    "no port was chosen: the port dialog was cancelled or could not be answered";
constexpr std::string_view kNoFirmwareChosenReason =
    "no firmware was chosen: the choice among the package's firmwares was cancelled or could "
    "not be answered";
constexpr std::string_view kNoCardAddressReason =
    "no card address was chosen: the address dialog was cancelled";
constexpr std::string_view kEndedEarlyReason = "the run ended before the device was reached";

// The points of the procedure that later phases go back to, and its phases.
enum class Phase {
  kDeviceStart,
  kLink,
  kFirmwareChoice,
  kEntry,
  kChecksAfterEntry,
  kDecide,
  kAttempts,
  kRestart,
  kAfterRestart,
  kFinalReport,
  kNextDevice,
  kEnd,
};

bool IsRestartOnly(const ProcedureContext& ctx) {
  const DeviceRecord& device = ctx.device();
  if (device.bus_or_direct) return ctx.port_options.CBrs485;
  return device.restart.only;
}

// Runs OpTimer down from `ms` in idle steps, discarding what arrives.
void QuietPause(ProcedureContext& ctx, uint32_t ms) {
  LinkState& s = ctx.e.state;
  s.OpTimer = ms;
  while (s.OpTimer >= kWaitFloorMs && !s.AbortFlag) {
    ctx.e.link.LinkIdle();
    uint8_t ignored;
    while (ctx.e.link.LinkReadByte(&ignored)) {
    }
  }
}

void ShowSuccess(ProcedureContext& ctx, bool* shown) {
  if (*shown) return;
  *shown = true;
  ctx.e.status.ZQadd("");
  ctx.e.status.ZQstatus(kSuccessText, 0, attr::kSuccess);
}

bool PackageIsFixedSet(const FirmwareSet& set) {
  for (const FamilyGroupRow& row : FamilyGroups()) {
    if (IsPresent(row, set.LoadedTypes)) return true;
  }
  return false;
}

// The run ends before its entry: says why. Always false.
bool EndBeforeEntry(ProcedureContext& ctx, std::string_view reason) {
  SetFailureReason(ctx.e.run, std::string(reason));
  return false;
}

// The link of the device: the USB wait, or the port dialog (or the port of the command line).
// False when the run ends here.
bool ChooseLink(ProcedureContext& ctx) {
  ProcedureState& p = ctx.proc;
  LinkOptions& link = ctx.e.options;
  const uint16_t code = ctx.e.state.DeviceTypeCode;
  const DeviceRecord& device = ctx.device();
  // A companion is spoken to through its host, in stuffed streams.
  link.HidStuffing = p.CompanionPass;
  link.HidStreamMarker = false;
  p.SelfProgramming = false;
  ctx.e.state.ScrambleOn = false;
  ctx.e.port.ExtraPort.clear();
  if (ctx.automation.UsbLink && !device.usb.family) {
    // The command line said USB; the package's device is on a serial port.
    const std::string reason = "the firmware is for a device on a serial port (type " +
                               std::to_string(code) + "), not on USB: leave out --usb";
    ctx.e.status.ZQadd(reason);
    return EndBeforeEntry(ctx, reason);
  }
  if (device.usb_or_serial) {
    ctx.e.port.ExtraPort = kUsbEntry;
    if (ctx.automation.UsbLink) {
      p.SerialChosen = 0;
    } else {
      if (!ChoosePort(ctx, std::string(kUsbEntry))) return EndBeforeEntry(ctx, kNoPortReason);
      // Choosing the extra entry selects the port named as the entry reads, "&USB".
      const std::string& chosen = ctx.e.port.SelectedPort;
      p.SerialChosen = chosen != kUsbEntry && chosen != "USB" ? 2 : 0;
    }
    link.LinkChoice = p.SerialChosen == 0 ? 0 : 2;
  } else if (!(device.usb.family && p.SerialChosen == 0) && !ChoosePort(ctx)) {
    return EndBeforeEntry(ctx, kNoPortReason);
  }
  if (device.usb.family && p.SerialChosen == 0) {
    link.LinkChoice = 0;
    return UsbWait(ctx);
  }
  ctx.e.op.SetStatusBarText(" " + ctx.e.port.SelectedPort);
  PortOptions& o = ctx.port_options;
  if (!o.direct_visible) o.CBdirectRS = false;
  link.DirectRS = o.CBdirectRS;
  link.Rs485 = o.CBrs485;
  link.DirectMode = !o.CBrs485;
  return true;
}

// The firmware of the run: the operator's choice where it is asked for, then the load. False
// when the run ends here.
bool ChooseAndLoadFirmware(ProcedureContext& ctx) {
  ProcedureState& p = ctx.proc;
  FirmwareSet& set = ctx.set;
  ctx.e.run.IspReentry = ctx.port_options.CBrst || p.ForcedRestart;
  // Every block of the package counts, a firmware of a type that has no slot too. The lines are
  // those of the listing, in block order, each carrying its block number.
  if (!p.CompanionPass && set.SetListing.size() >= 2 && !PackageIsFixedSet(set) &&
      (ctx.port_options.CBman || ctx.e.run.IspReentry) && p.ChosenBlock == 0) {
    DeviceChoiceRequest request;
    request.caption = "Choose firmware";
    request.info = "File contains several firmwares. Please choose firmware to use.";
    for (size_t i = 0; i < set.SetListing.size(); ++i) {
      request.items.push_back({set.SetListing[i], uint16_t(i + 1)});
    }
    for (;;) {
      const DialogAnswer answer = ctx.e.op.ChooseDevice(request);
      if (!answer.confirmed) return EndBeforeEntry(ctx, kNoFirmwareChosenReason);
      if (answer.selected >= 0 && answer.selected < int(request.items.size())) {
        p.ChosenBlock = request.items[size_t(answer.selected)].value;
        break;
      }
    }
    ctx.e.op.HideInfoCommand();
  }
  if (p.ChosenBlock != 0) set.RequestedBlock = p.ChosenBlock;
  if (p.LoadFirmware) {
    // The chosen block itself, not the firmware the set would load by default.
    if (p.ChosenBlock != 0) {
      ctx.loader.OpenBlock(p.ChosenBlock);
    } else {
      ctx.loader.OpenFile("", 0, 0);
    }
    if (set.RequestedBlock == 0) return false;  // no block left: the exit code stays
  }
  if (set.FirmwareFileName.empty() || set.DeviceTypeCode == kNoDeviceType) {
    ctx.SetExit(kExitNoFirmware);
    return false;
  }
  TakeLoadedFirmware(ctx);
  return true;
}

void SetRunValues(ProcedureContext& ctx) {
  const DeviceRecord& device = ctx.device();
  ctx.e.state.ScrambleState = (ctx.e.clock.NowMs() % 65536u) * 65536u | (ctx.e.run.Random() % 65535u);
  if (device.entry.random_phrase) {
    const uint8_t a = uint8_t(ctx.e.run.Random() % 256);
    const uint8_t b = uint8_t(28 + ctx.e.run.Random() % (256 - 28));
    ctx.proc.EntryRandom = {a, b, uint8_t(~a), uint8_t(~b)};
  }
  if ((ctx.automation.FullAutoMode && device.entry.full_auto_reentry) || IsRestartOnly(ctx)) {
    ctx.e.run.IspReentry = true;
  }
  ctx.e.op.HideCommunicationLog();
}

// The card address of the bus-slot modules. False when the operator cancelled.
bool ChooseCardAddress(ProcedureContext& ctx) {
  PortOptions& o = ctx.port_options;
  if (ctx.device().service.card_address && !ctx.e.run.IspReentry && !ctx.proc.FollowUpPass) {
    AddressChoiceRequest request;
    request.caption = "Choose card address";
    request.items.push_back({"auto", 255});
    for (uint16_t a = 0; a <= 15; ++a) request.items.push_back({std::to_string(a), a});
    request.preselected = o.CardAddress >= 16 ? 0 : o.CardAddress + 1;
    for (;;) {
      const DialogAnswer answer = ctx.e.op.ChooseAddress(request);
      if (!answer.confirmed) return EndBeforeEntry(ctx, kNoCardAddressReason);
      if (answer.selected >= 0 && answer.selected < int(request.items.size())) {
        o.CardAddress = uint8_t(request.items[size_t(answer.selected)].value);
        break;
      }
    }
  }
  ctx.e.state.LinkAddress = o.CardAddress;
  return true;
}

// In a multi-module run: moves on to the next module, if one is left.
bool NextModule(ProcedureState& p) {
  if (p.CurrentModule + 1 >= p.MultiModules) return false;
  ++p.CurrentModule;
  return true;
}

// Marks the write phases for as long as it lives.
class WritePhasesGuard {
 public:
  explicit WritePhasesGuard(ProcedureState& p) : p_(p) { p_.WritePhases = true; }
  ~WritePhasesGuard() { p_.WritePhases = false; }
  WritePhasesGuard(const WritePhasesGuard&) = delete;
  WritePhasesGuard& operator=(const WritePhasesGuard&) = delete;

 private:
  ProcedureState& p_;
};

// Up to three programming attempts. Returns the phase the run goes on with.
Phase RunAttempts(ProcedureContext& ctx) {
  EngineContext& e = ctx.e;
  ProcedureState& p = ctx.proc;
  const uint16_t code = e.state.DeviceTypeCode;
  const DeviceRecord& device = ctx.device();
  const bool whole_window = (!device.restart.programs_itself || ctx.automation.AutoMode) &&
                            !device.restart.window_stays_usable;
  e.op.AllDisable(whole_window);
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    if (OptionKindFor(ctx.set.memory_profile(), code) != OptionKind::kNone) {
      const int options = OptionRegisters(e, ctx.set.Image.image(), /*write=*/true);
      if (e.state.AbortFlag) return Phase::kEnd;
      if (options == kOptionsRestartNeeded) return Phase::kEnd;       // the operator was told
      if (options == kOptionsDeviceRestarting) return Phase::kEntry;  // it comes back by itself
    }
    // A session start that is not confirmed is no reason to give up: the acknowledged commands
    // of the attempt start new sessions between their tries. Only Stop or a time-out ends here.
    ScrambleSessionStart(e);
    if (e.state.AbortFlag) return Phase::kEnd;
    MemoryJob job = MemoryJobFor(ctx, p.CurrentModule);
    SetRunPosition(job, p.CurrentModule + 1, p.MultiModules);
    const AttemptResult result = ProgramMemory(ctx, job);
    if (result == AttemptResult::kAborted || e.state.AbortFlag) return Phase::kEnd;
    if (result == AttemptResult::kFailed) {
      if (attempt == kAttempts) {
        e.status.ZQadd("");
        return Phase::kEnd;  // three failed verifications: no restart
      }
      continue;
    }
    CloseMemory(ctx, job);
    if (e.state.AbortFlag) return Phase::kEnd;
    if (device.restart.programs_itself) p.SelfProgramming = true;
    p.Programmed = true;
    return NextModule(p) ? Phase::kDecide : Phase::kRestart;
  }
  return Phase::kEnd;
}

// Sends the device back into its application. False when the run ends.
bool Restart(ProcedureContext& ctx) {
  EngineContext& e = ctx.e;
  const DeviceRecord& device = ctx.device();
  if (ctx.proc.FollowUpPass && device.restart.none_in_follow_up) return true;
  e.status.ZQadd("Restarting");
  if (device.restart.by_own_command) {
    const uint8_t command[] = {kRestartCommand};
    e.link.LinkSendCommand(command);
    e.port.RSclear(kRestartByCommandDiscardMs);
  } else {
    if (ProfileRow(ctx.set.memory_profile()).second_module &&
        ctx.set.BlockKind == BlockKind::kSizeClass) {
      SendRestart(ctx, 1);
    }
    for (int module = 1; module < ctx.proc.MultiModules; ++module) SendRestart(ctx, module);
    SendRestart(ctx, 0);
  }
  if (ServedOverUsb(ctx)) {
    // A module behind its host, left as it was: the host is restarted too, by a command of its
    // own, which therefore goes out plain.
    if (device.restart.second_hid_restart && e.options.HidStuffing && !ctx.proc.SelfProgramming) {
      e.options.HidStuffing = false;
      SendRestart(ctx, 0);
    }
    if (!device.restart.usb_kept) {
      if (HidLink* hid = e.link.hid_link()) hid->Release();
      e.op.SetStatusBarText(" ");
    }
  }
  if (e.state.AbortFlag) return false;
  e.status.ZQstatus("ok", 4, 0);
  return true;
}

}  // namespace

void TakeLoadedFirmware(ProcedureContext& ctx) { UseLoadedFirmware(ctx.e, ctx.set); }

bool IsBusExpander(const ProcedureContext& ctx, uint16_t code) {
  const DeviceRecord& device = DeviceRecordFor(code);
  if (device.bus_or_direct) return ctx.port_options.CBrs485;
  if (ServedOverUsb(ctx)) return false;  // a module on USB is a device of its own
  return device.decide.bus_expander;
}

bool LoadCompanionFirmware(ProcedureContext& ctx) {
  ProcedureState& p = ctx.proc;
  if (p.CompanionPass || !ctx.device().decide.companion) return false;
  for (uint16_t companion : kCompanionFirmwares) {
    const bool held = std::any_of(ctx.set.slots.begin(), ctx.set.slots.end(),
                                  [&](const FirmwareSlot& slot) { return slot.type == companion; });
    if (!held) continue;
    ctx.loader.OpenFile("", 0, companion);
    if (ctx.set.FirmwareFileName.empty() || ctx.set.DeviceTypeCode != companion) return false;
    TakeLoadedFirmware(ctx);
    p.CompanionPass = true;
    p.LoadFirmware = false;
    return true;
  }
  return false;
}

void IstopClick(ProcedureContext& ctx) { ctx.e.link.Stop(); }

void Programowanie(ProcedureContext& ctx) {
  EngineContext& e = ctx.e;
  LinkState& s = e.state;
  ProcedureState& p = ctx.proc;

  // The link and the port dialog work with the firmware loaded last (at start-up, or by the
  // previous run), until this run loads its own.
  s.DeviceTypeCode = ctx.set.DeviceTypeCode;
  e.op.AllDisable(ctx.automation.AutoMode && !ctx.device().expander_panel);
  s.OpTimer = 0;
  s.RelayFF = true;
  s.RelayMode = 0;
  p.CurrentModule = 0;
  p.ModuleCount = 1;
  p.MultiModules = 1;
  p.ModuleLeftOut = false;
  p.BusCursor = kSingleDevice;
  p.LoadFirmware = true;
  p.CompanionPass = false;
  p.Programmed = false;
  p.SuccessDeferred = false;
  p.Failure = false;
  p.EntryRetries = 0;
  e.run.FlashUnlocked = false;  // the option registers' flash unlock is sent once per run
  bool success_shown = false;
  // A bus run serves one of its modules in this pass: a pass that ends without Stop or a time-out
  // records its result and the next module follows.
  bool serving_module = false;

  Phase phase = Phase::kDeviceStart;
  while (phase != Phase::kEnd) {
    switch (phase) {
      case Phase::kDeviceStart:
        serving_module = false;
        p.EntryPromptDue = true;
        p.DeviceReached = false;
        p.FollowUpPass = false;
        p.ForcedRestart = false;
        phase = Phase::kLink;
        break;

      case Phase::kLink:
        if (!ChooseLink(ctx)) {
          phase = Phase::kEnd;
          break;
        }
        phase = Phase::kFirmwareChoice;
        break;

      case Phase::kFirmwareChoice: {
        if (!ChooseAndLoadFirmware(ctx)) {
          phase = Phase::kEnd;
          break;
        }
        p.LoadFirmware = false;  // a follow-up pass or a companion keeps the loaded firmware
        SetRunValues(ctx);
        if (FileServerChosen(ctx)) {
          ServeExpanderFiles(ctx);
          phase = Phase::kEnd;
          break;
        }
        if (!ChooseCardAddress(ctx)) {
          phase = Phase::kEnd;
          break;
        }
        if (p.FollowUpPass && !ctx.device().follow_up.no_wait) {
          switch (FollowUpWait(ctx)) {
            case FollowUpOutcome::kChecksAfterEntry:
              phase = Phase::kChecksAfterEntry;
              break;
            case FollowUpOutcome::kNextDevice:
              s.OpTimer = 0;
              phase = Phase::kFinalReport;
              break;
            case FollowUpOutcome::kReenter:
              phase = Phase::kEntry;
              break;
            case FollowUpOutcome::kEnded:
              phase = Phase::kEnd;
              break;
          }
          break;
        }
        phase = Phase::kEntry;
        break;
      }

      case Phase::kEntry:
        if (!ServedByBusRun(ctx)) {
          phase = EnterIspMode(ctx) ? Phase::kDecide : Phase::kEnd;
          break;
        }
        if (!BeginEntry(ctx) || s.AbortFlag) {
          phase = Phase::kEnd;
          break;
        }
        switch (BusRunEntry(ctx)) {
          case BusEntry::kServeAddress:
            serving_module = true;
            phase = ChecksAfterEntry(ctx) ? Phase::kDecide : Phase::kEnd;
            break;
          case BusEntry::kNextDevice:
            phase = Phase::kNextDevice;
            break;
          case BusEntry::kEnded:
            phase = Phase::kEnd;
            break;
        }
        break;

      case Phase::kChecksAfterEntry:
        phase = ChecksAfterEntry(ctx) ? Phase::kDecide : Phase::kEnd;
        break;

      case Phase::kDecide:
        switch (IdentifyAndDecide(ctx)) {
          case Decision::kProgram:
            phase = Phase::kAttempts;
            break;
          case Decision::kSame:
            // A module found the same leaves the next one of its panel still to be looked at.
            if (NextModule(p)) {
              phase = Phase::kDecide;
            } else {
              phase = LoadCompanionFirmware(ctx) ? Phase::kDeviceStart : Phase::kRestart;
            }
            break;
          case Decision::kRestart:
            if (p.CurrentModule > 0) p.ModuleLeftOut = true;
            phase = Phase::kRestart;
            break;
          case Decision::kNextDevice:
            phase = Phase::kNextDevice;
            break;
          case Decision::kEnded:
            phase = Phase::kEnd;
            break;
        }
        break;

      case Phase::kAttempts: {
        WritePhasesGuard writing(p);
        phase = RunAttempts(ctx);
        // A written device is restarted before anything from outside may stop the run.
        if (phase == Phase::kRestart) phase = Restart(ctx) ? Phase::kAfterRestart : Phase::kEnd;
        break;
      }

      case Phase::kRestart:
        phase = Restart(ctx) ? Phase::kAfterRestart : Phase::kEnd;
        break;

      case Phase::kAfterRestart: {
        const uint16_t code = s.DeviceTypeCode;
        const DeviceRecord& device = ctx.device();
        if (p.SelfProgramming) {
          if (!device.restart.port_kept) {
            e.port.RSdone();
            QuietPause(ctx, kSelfProgrammingPauseMs);
            if (s.AbortFlag) {
              phase = Phase::kEnd;
              break;
            }
          }
          p.FollowUpPass = true;
          phase = Phase::kLink;
          break;
        }
        if (device.usb.empty_command_first && ServedOverUsb(ctx)) {
          // The device back in its application gets the marked empty command.
          e.options.HidStuffing = false;
          e.options.HidStreamMarker = true;
          e.link.LinkSendCommand({});
        }
        if (device.restart.quiet_after) QuietPause(ctx, kQuietAfterRestartMs);
        if (p.Programmed && !p.ModuleLeftOut) {
          if (p.ForcedRestart) {
            phase = Phase::kLink;
            break;
          }
          if (!IsBusExpander(ctx, code)) {
            if (device.service.serial_number_group) {
              p.SuccessDeferred = true;
            } else {
              ShowSuccess(ctx, &success_shown);
            }
          }
          if (!RestoreDefaults(ctx) || !SerialNumberStep(ctx)) {
            phase = Phase::kEnd;
            break;
          }
        }
        phase = Phase::kFinalReport;
        break;
      }

      case Phase::kFinalReport: {
        if (p.SuccessDeferred) ShowSuccess(ctx, &success_shown);
        const bool written = p.Programmed && !p.ModuleLeftOut;
        if (ctx.ExitLow() != kExitSameVersion && written) {
          // A device that is done once its follow-up wait saw the end of its programming never
          // reached the success line after its restart: it is shown here.
          if (p.FollowUpPass && !IsBusExpander(ctx, s.DeviceTypeCode)) {
            ShowSuccess(ctx, &success_shown);
          }
          ctx.SetExit(kExitUpdated);
        } else if (ctx.ExitLow() == kExitSameVersion && written &&
                   (p.FollowUpPass || p.MultiModules > 1)) {
          // A self-programming device that finished its own programming is updated, and so is
          // a panel of which one module was written and the other found the same.
          ShowSuccess(ctx, &success_shown);
          ctx.SetExit(kExitUpdated);
        }
        s.OpTimer = 0;
        p.AutoDone = ctx.automation.AutoMode;
        phase = Phase::kNextDevice;
        break;
      }

      case Phase::kNextDevice:
        // A single device: the run ends. A bus run records the module's result and serves the
        // next one, or ends with its summary.
        phase = BusNextDevice(ctx) ? Phase::kDeviceStart : Phase::kEnd;
        break;

      case Phase::kEnd:
        break;
    }
    if (phase == Phase::kEnd && serving_module && InBusRun(ctx) && BusPassMayEnd(ctx)) {
      phase = Phase::kNextDevice;
    }
  }
}

void IprogramClick(ProcedureContext& ctx) {
  EngineContext& e = ctx.e;
  ProcedureState& p = ctx.proc;
  p.SerialChosen = 0;
  e.options.LinkChoice = 0;  // the USB link, until a port is chosen
  e.run.RegionCode = 0;
  p.AnswerMemory.fill(false);
  e.run.Random.seed(e.clock.NowMs());
  e.status.ZQclear();
  ctx.set.RequestedBlock = 0;
  e.state.StopRequested = false;
  e.state.AbortFlag = false;
  e.run.AutoRetries = 0;
  e.run.RetryDeclined = false;
  e.run.Unattended = ctx.automation.AutoMode;
  e.run.Recoveries = {};
  e.run.FailureReason.clear();
  // The waits that the bench leaves to the operator's Stop end after the limit when no one
  // watches.
  e.run.WaitLimitMs = ctx.automation.AutoMode ? ctx.automation.WaitLimitMs : 0;
  e.run.WaitLimitReached = false;
  // The exit code of an unattended run is its own result: a code an earlier run left must not
  // pass for it.
  if (ctx.automation.AutoMode) p.ExitCode = 0;
  if (ctx.observer != nullptr) ctx.observer->OnRunStart(ctx);

  for (;;) {
    ++ctx.set.RequestedBlock;
    e.state.AbortFlag = false;
    // Why the firmware tried before did not reach the device stands only while this one does not
    // reach it either and gives no reason of its own.
    std::string earlier_reason = std::move(e.run.FailureReason);
    e.run.FailureReason.clear();
    Programowanie(ctx);
    if (!p.DeviceReached && e.run.FailureReason.empty()) {
      e.run.FailureReason = std::move(earlier_reason);
    }
    const bool again = !e.state.StopRequested && !p.DeviceReached &&
                       ctx.ExitLow() == kExitNotIdentified && ctx.set.RequestedBlock != 0 &&
                       p.ChosenBlock == 0 && e.state.DeviceTypeCode != kNoDeviceType &&
                       !PackageIsFixedSet(ctx.set) && !ctx.port_options.CBrs485;
    if (!again) break;
  }
  if (!e.state.StopRequested && ctx.set.RequestedBlock == 0) ctx.SetExit(kExitNotIdentified);
  if (ctx.automation.AutoMode && ctx.ExitLow() == 0) {
    // The run ended before its entry without a code of its own; the calling script must not
    // take it for a run that had nothing to do. The step that ended it has said why; a step that
    // did not gets the general words.
    ctx.SetExit(kExitNotIdentified);
    SetFailureReason(e.run, std::string(kEndedEarlyReason));
  }
  const bool succeeded = (ctx.ExitLow() == kExitSameVersion || ctx.ExitLow() == kExitUpdated) &&
                         !e.state.StopRequested;
  if (HidLink* hid = e.link.hid_link()) {
    // The device is let go; after a failure the list shows what is attached now.
    hid->Release();
    hid->set_await_return(false);
    if (!succeeded) hid->HIDChange();
  }
  e.port.RSdone();
  if (!succeeded) {
    // On a line of its own when the current one carries another mark (or there is none yet).
    const std::string& mark = e.status.LastStatus();
    const size_t first = mark.find_first_not_of(' ');
    if (e.status.CurrentLine() == 0 ||
        (first != std::string::npos && mark.substr(first) != kEndMark)) {
      e.status.ZQadd("");
    }
    e.status.ZQstatus(kEndMark, 4, kEndMarkAttribute);
  }
  // Before AllEnable, which forgets whether a wait ran out or Stop was pressed.
  if (ctx.observer != nullptr) ctx.observer->OnRunEnd(ctx);
  e.op.AllEnable();
  // A successful automatic run ends the application, and so does every fully automatic one
  // (its failures end it too).
  if (p.AutoDone || ctx.automation.FullAutoMode) {
    e.op.RequestApplicationEnd();
  }
  ctx.automation.AutoMode = false;
  e.run.Unattended = false;
}

}  // namespace isp
