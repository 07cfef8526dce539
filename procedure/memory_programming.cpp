/*
 * Runs one attempt at programming a device's memory, and then closes it. ProgramMemory first
 * builds the page plan and the sector list, and refuses an image that describes no usable pages
 * before any byte is sent. It then unlocks, erases and blank-checks, writes the planned pages and
 * verifies them. Every helper that sends something reads AbortFlag before and after the send, and
 * returns false once it is set. Each phase then stops with kAborted, so a stop anywhere ends the
 * attempt without further commands.
 */
#include "procedure/memory_programming.h"

#include <algorithm>
#include <string>
#include <vector>

#include "firmware/device_sets.h"
#include "link/bootloader_commands.h"
#include "link/compare.h"
#include "link/identification.h"
#include "procedure/blank_check.h"
#include "procedure/memory_layout.h"
#include "procedure/profile_commands.h"
#include "base/status_display.h"

namespace isp {
namespace {

// Passed to IspSetCount before the erase passes, the blank check and the write, in that order.
constexpr uint16_t kEraseCount = 16000;
constexpr uint16_t kBlankCheckCount = 5;
constexpr uint16_t kWriteCount = 65;
// The flash of the devices in flash mode goes into programming mode before the erase and
// out of it after the last page; each switch needs its time.
constexpr uint32_t kFlashModeOnMs = 175;
constexpr uint32_t kFlashModeOffMs = 800;
// The panels that report 166 or 167 have this many modules.
constexpr int kPanelModules = 2;

constexpr uint8_t kOk = 0;

bool Aborted(const ProcedureContext& ctx) { return ctx.e.state.AbortFlag; }

// An acknowledged command; false when the run was aborted.
bool Command(ProcedureContext& ctx, std::span<const uint8_t> command, bool long_wait = false,
             int relay = 0) {
  // Nothing is sent once the run is aborted; the second check catches a stop or time-out during
  // the acknowledgement.
  if (Aborted(ctx)) return false;
  IspCommandAck(ctx.e, command, long_wait, relay);
  return !Aborted(ctx);
}

bool SetCount(ProcedureContext& ctx, uint16_t count) {
  if (Aborted(ctx)) return false;
  IspSetCount(ctx.e, count);
  return !Aborted(ctx);
}

// A pause after which no timer is left running.
bool Pause(ProcedureContext& ctx, uint32_t ms) {
  // OpTimer is cleared only after a wait that was not aborted.
  ctx.e.link.LinkWait(ms, /*drain=*/false);
  if (Aborted(ctx)) return false;
  ctx.e.state.OpTimer = 0;
  return true;
}

void Ok(ProcedureContext& ctx) { ctx.e.status.ZQstatus("ok", 4, kOk); }

// With two modules, the module number replaces the run position: "Erasing 2/2" for relay 1.
// Otherwise "Erasing" with suffix " 2/3" gives "Erasing 2/3".
std::string ModuleLine(const MemoryJob& job, const char* phase, int relay) {
  if (job.module_count == 2) return std::string(phase) + (relay == 0 ? " 1/2" : " 2/2");
  return phase + job.suffix;
}

// Order of precedence: own_unlock_pair always gives kE. first_unlock_pair forces kA over the
// profile row, which is only consulted for size-class images. first_pair_skipped then cancels any
// kA, the forced one included.
UnlockPair UnlockPairFor(const MemoryJob& job) {
  const DeviceRecord& device = job.device();
  if (device.memory.own_unlock_pair) return UnlockPair::kE;
  const MemoryProfileRow* row =
      job.block_kind == BlockKind::kSizeClass ? MemoryProfileRowOf(job.memory_profile) : nullptr;
  UnlockPair pair = row != nullptr ? row->unlock : UnlockPair::kNone;
  if (device.memory.first_unlock_pair) pair = UnlockPair::kA;
  if (pair == UnlockPair::kA && device.memory.first_pair_skipped) pair = UnlockPair::kNone;
  return pair;
}

bool Unlock(ProcedureContext& ctx, const MemoryJob& job) {
  const UnlockPair pair = UnlockPairFor(job);
  if (pair == UnlockPair::kNone) return true;
  const UnlockCommands commands = UnlockCommandsOf(pair);
  if (!Command(ctx, commands.first, false, job.module_relay) ||
      !Command(ctx, commands.second, false, job.module_relay)) {
    return false;
  }
  // The option registers of these chips need no unlock of their own after this one.
  if (pair == UnlockPair::kC) ctx.e.run.FlashUnlocked = true;
  return true;
}

// Byte 0 is the erase code; the tests compare only what follows it. A block-kind-2 per-device
// image appends its count and sector bytes after it.
std::vector<uint8_t> EraseCommand(const MemoryJob& job) {
  std::vector<uint8_t> command{job.new_generation ? kEraseCommand : kEraseCommandOld};
  if (job.block_kind == BlockKind::kSizeClass &&
      ProfileRow(job.memory_profile).names_whole_memory) {
    command.push_back(kWholeMemoryArgument);
  }
  if (std::optional<SectorList> sectors = SectorListOf(job)) {
    command.insert(command.end(), sectors->bytes.begin(), sectors->bytes.end());
  }
  return command;
}

// The erase of module `relay`: as many times as the profile's row says (twice for the legacy
// 32 KiB image), once for the other block kinds.
bool EraseModule(ProcedureContext& ctx, const MemoryJob& job, int relay) {
  // Each pass sets the count again before its long-wait erase command.
  const int times =
      job.block_kind == BlockKind::kSizeClass ? ProfileRow(job.memory_profile).erase_passes : 1;
  const std::vector<uint8_t> command = EraseCommand(job);
  for (int i = 0; i < times; ++i) {
    if (!SetCount(ctx, kEraseCount)) return false;
    if (!Command(ctx, command, /*long_wait=*/true, relay)) return false;
  }
  Ok(ctx);
  return true;
}

// The unlock comes before flash mode goes on, and both come before the first erase. The second
// module always goes through relay 1, under its own status line.
AttemptResult Erase(ProcedureContext& ctx, const MemoryJob& job) {
  ctx.e.status.ZQadd(ModuleLine(job, "Erasing", 0));
  if (!Unlock(ctx, job)) return AttemptResult::kAborted;
  if (job.device().memory.flash_mode) {
    if (!Command(ctx, kFlashModeOnCommand) || !Pause(ctx, kFlashModeOnMs)) return AttemptResult::kAborted;
  }
  if (!EraseModule(ctx, job, job.module_relay)) return AttemptResult::kAborted;
  if (job.module_count == 2) {
    ctx.e.status.ZQadd(ModuleLine(job, "Erasing", 1));
    if (!EraseModule(ctx, job, 1)) return AttemptResult::kAborted;
  }
  return AttemptResult::kSucceeded;
}

AttemptResult BlankCheck(ProcedureContext& ctx, const MemoryJob& job) {
  ctx.e.status.ZQadd(ModuleLine(job, "Blank checking", 0));
  // One count covers the check of every module.
  if (!SetCount(ctx, kBlankCheckCount)) return AttemptResult::kAborted;
  for (int module = 0; module < job.module_count; ++module) {
    if (module > 0) ctx.e.status.ZQadd(ModuleLine(job, "Blank checking", module));
    const int relay = job.module_count == 2 ? module : job.module_relay;
    // The first module that is not blank ends the attempt, and later modules are not checked.
    switch (CheckModuleBlank(ctx, job, relay).result) {
      case BlankCheckResult::kBlank:
        Ok(ctx);
        break;
      case BlankCheckResult::kFailed:
        return AttemptResult::kFailed;
      case BlankCheckResult::kAborted:
        return AttemptResult::kAborted;
    }
  }
  return AttemptResult::kSucceeded;
}

std::string WriteLine(const MemoryJob& job) {
  return (job.device().memory.writes_to_memory ? "Writing to memory" : "Programming") + job.suffix;
}

// Blank pages (all 0xFF) are skipped unless the plan writes every page, but the progress still
// advances over them. A nonzero relay in the page address sends that page through that relay
// instead of the job's.
AttemptResult Write(ProcedureContext& ctx, const MemoryJob& job, const PagePlan& plan) {
  ctx.e.status.ZQadd(WriteLine(job));
  if (!SetCount(ctx, kWriteCount)) return AttemptResult::kAborted;
  const uint8_t code = job.new_generation ? kWriteCommand : kWriteCommandOld;
  std::vector<uint8_t> command;
  for (int p = plan.first; p < plan.end; ++p) {
    uint8_t data[kPageSize];
    CopyPage(job, plan, p, data);
    const bool blank =
        std::all_of(std::begin(data), std::end(data), [](uint8_t b) { return b == 0xFF; });
    if (!blank || plan.every_page) {
      const PageAddress address = EncodePageAddress(plan.addressing, p);
      // Each command is rebuilt in the same vector: the write code, then the address bytes, then
      // the 128 data bytes.
      command.assign(1, code);
      command.insert(command.end(), address.bytes, address.bytes + address.length);
      command.insert(command.end(), std::begin(data), std::end(data));
      const int relay = address.relay != 0 ? address.relay : job.module_relay;
      if (!Command(ctx, command, /*long_wait=*/false, relay)) {
        return AttemptResult::kAborted;
      }
    }
    ctx.e.status.ZQprogress(p, plan.end - 1, 1);
  }
  // Flash mode goes off only after the last page, followed by its pause.
  if (job.device().memory.flash_mode) {
    if (!Command(ctx, kFlashModeOffCommand) || !Pause(ctx, kFlashModeOffMs)) {
      return AttemptResult::kAborted;
    }
  }
  Ok(ctx);
  return AttemptResult::kSucceeded;
}

AttemptResult Verify(ProcedureContext& ctx, const MemoryJob& job) {
  // Devices marked unverified succeed without being read back.
  if (job.device().memory.unverified) return AttemptResult::kSucceeded;
  CompareInput in;
  in.image = job.image;
  in.image_size = job.image_size;
  in.block_kind = job.block_kind;
  in.memory_profile = job.memory_profile;
  in.device_type = job.device_type;
  in.device_index = job.device_index;
  in.run_position = job.run_position;
  in.run_devices = job.run_devices;
  if (Compare_uP(ctx.e, in, /*verify=*/true, /*report=*/false, job.module_relay)) {
    return AttemptResult::kSucceeded;
  }
  // A failed compare while AbortFlag is set counts as a stop, not a mismatch.
  if (Aborted(ctx)) return AttemptResult::kAborted;
  ctx.e.status.ZQstatus("ERROR", 4, attr::kError);
  return AttemptResult::kFailed;
}

}  // namespace

// new_generation follows the ISP module version. module_count is 2 only for exactly two modules,
// and module_relay is the device index only when MultiModules exceeds 1. panel_family_b_loaded is
// set when any expander-panel code that fits in LoadedTypes is marked loaded.
MemoryJob MemoryJobFor(const ProcedureContext& ctx, int device_index) {
  MemoryJob job;
  job.image = ctx.set.Image.all();
  job.image_size = ctx.set.Image.image_size();
  job.block_kind = ctx.set.BlockKind;
  job.memory_profile = ctx.set.memory_profile();
  job.device_index = device_index;
  job.device_type = ctx.e.state.DeviceTypeCode;
  job.new_generation = ctx.proc.IspModuleVersion >= kNewCommandSetVersion;
  job.module_count = ctx.proc.ModuleCount == 2 ? 2 : 1;
  job.module_relay = ctx.proc.MultiModules > 1 ? device_index : 0;
  for (uint16_t code = 0; code <= kHighestDeviceTypeCode; ++code) {
    if (DeviceRecordFor(code).expander_panel && code < ctx.set.LoadedTypes.size() &&
        ctx.set.LoadedTypes.test(code)) {
      job.panel_family_b_loaded = true;
    }
  }
  return job;
}

// A multi-module panel serves min(2, DevicesDescribed(...)) modules, so an image that describes
// one device, or any image that is not block kind 2, gives 1.
int ModulesOfRun(const ProcedureContext& ctx, uint16_t reported) {
  if (!DeviceRecordFor(reported).memory.multi_module_panel) return 1;
  return std::min(kPanelModules, DevicesDescribed(MemoryJobFor(ctx, 0)));
}

void SetRunPosition(MemoryJob& job, int position, int devices) {
  job.run_position = position;
  job.run_devices = devices;
  // Position 2 of 3 gives " 2/3"; a run of one device leaves the suffix empty.
  job.suffix = devices > 1 ? " " + std::to_string(position) + "/" + std::to_string(devices) : "";
}

AttemptResult ProgramMemory(ProcedureContext& ctx, const MemoryJob& job) {
  if (Aborted(ctx)) return AttemptResult::kAborted;
  const PagePlan plan = PlanPages(job);
  const std::optional<SectorList> sectors = SectorListOf(job);
  // Refused before the unlock and erase: no frame is sent, and the device keeps its memory.
  if (!plan.usable || (sectors && !sectors->fits)) {
    // The image does not describe pages that lie inside it: nothing is sent, and the device
    // keeps what it holds.
    ctx.e.status.ZQadd(WriteLine(job));
    ctx.e.status.ZQstatus("ERROR", 4, attr::kError);
    return AttemptResult::kFailed;
  }
  // Devices with erase_skipped go straight to writing, without a blank check.
  if (!job.device().memory.erase_skipped) {
    AttemptResult result = Erase(ctx, job);
    if (result != AttemptResult::kSucceeded) return result;
    result = BlankCheck(ctx, job);
    if (result != AttemptResult::kSucceeded) return result;
  }
  const AttemptResult written = Write(ctx, job, plan);
  if (written != AttemptResult::kSucceeded) return written;
  return Verify(ctx, job);
}

// Only a size-class profile row brings a closing command. '2' is sent before "ok" unless the
// device skips it. The mode-exit and key-block commands are sent after "ok", and whether they were
// confirmed is left in AbortFlag.
void CloseMemory(ProcedureContext& ctx, const MemoryJob& job) {
  const MemoryProfileRow* row =
      job.block_kind == BlockKind::kSizeClass ? MemoryProfileRowOf(job.memory_profile) : nullptr;
  const ClosingCommand closing = row != nullptr ? row->closing : ClosingCommand::kNone;
  if (closing == ClosingCommand::kTwo && !job.device().memory.closing_two_skipped) {
    if (!Command(ctx, ClosingCommandBytes(closing), false, job.module_relay)) return;
  }
  if (Aborted(ctx)) return;
  Ok(ctx);
  if (closing == ClosingCommand::kModeExit || closing == ClosingCommand::kKeyBlock) {
    Command(ctx, ClosingCommandBytes(closing), false, job.module_relay);
  }
}

}  // namespace isp
