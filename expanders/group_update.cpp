/*
 * Updates every module ticked in the expander choice, one device type at a time, using broadcasts.
 * GroupUpdate marks each taking-part address as pending. It then repeatedly takes the type of the
 * first pending line as a group, loads that type's firmware and runs Prepare, Erase, WriteLoop,
 * Restart and a verification in that order. WriteLoop asks one module at a time which blocks it
 * still misses and broadcasts exactly those, until the module reports none or fails. Every command
 * goes to the module named by state.LinkAddress, waits run on state.OpTimer, and a set AbortFlag
 * ends the run with the table's statuses left as they are.
 */
#include "expanders/group_update.h"

#include <algorithm>
#include <array>
#include <string>

#include "expanders/expander_choice.h"
#include "firmware/device_sets.h"
#include "firmware/image_layout.h"
#include "link/device_record.h"
#include "link/bootloader_commands.h"
#include "link/compare.h"
#include "link/identification.h"
#include "base/status_display.h"

namespace isp {
namespace {

constexpr uint8_t kErase[] = {kEraseCommand};
constexpr uint8_t kMissingQuery[] = {kMissingBlocksQuery};
// The answer holds the first missing block (high byte, then low byte) and the number of
// consecutive blocks missing from it.
constexpr uint8_t kMissingAnswerLength = 3;
constexpr uint16_t kMissingQueryExtraMs = 500;
constexpr uint8_t kRestart[] = {kRestartCommand};
constexpr uint8_t kIdentifierRead[] = {kIdentifierReadCommand};
constexpr uint8_t kIdentifierLength = 4;
constexpr uint16_t kIdentifierExtraMs = 6000;
constexpr int kIdentifierTries = 3;

constexpr size_t kBlockSize = 128;
constexpr uint32_t kProgressBlocks = 8192;  // blocks beyond these are sent but not shown
constexpr uint32_t kEraseWaitMs = 8000;     // then the floor of every wait: 8200 on OpTimer
constexpr uint32_t kWaitFloorMs = 200;
constexpr uint32_t kBlockGapMs = 250;
constexpr uint32_t kSlowBlockGapMs = 320;
constexpr int kRestartSteps = 60;
constexpr uint8_t kIdentifyRepeats = 16;

// members is filled by Prepare and read only by VerifyByIdentifier; count is set before Prepare
// and scales both progress bars.
struct Group {
  uint16_t type = 0;
  std::array<bool, kBusAddresses> members{};  // the group map: modules prepared in this group
  int count = 0;                              // J: pending modules of the type
};

// The first line (in list order) that takes part, is pending and of `type` (any type:
// kNoDeviceType).
const ExpanderChoiceLine* FirstPending(const ExpanderServices& x,
                                       const std::array<bool, kBusAddresses>& pending,
                                       uint16_t type) {
  // pending is indexed by bus address, so the list order alone decides which line comes first.
  for (const ExpanderChoiceLine& line : x.bus.choice) {
    if (!TakesPart(line) || !pending[line.address]) continue;
    if (type == kNoDeviceType || x.bus.table[line.address].type == type) return &line;
  }
  return nullptr;
}

// Waits `ms` in idle steps reading the line, the progress bar on the time passed when `shown`; a
// module of the lone-module family ends it early with '+'. No timer is left running. False on
// AbortFlag.
bool WaitOrConfirmation(ExpanderServices& x, uint32_t ms, bool shown) {
  EngineContext& e = x.e;
  // OpTimer is read as counting down: the time passed is ms + 200 − OpTimer. The erase starts it
  // at 8200 and the wait ends once it reaches 200.
  e.state.OpTimer = ms + kWaitFloorMs;
  while (e.state.OpTimer > kWaitFloorMs && !e.state.AbortFlag) {
    e.link.LinkIdle();
    if (shown) e.status.ZQprogress(int(ms + kWaitFloorMs - e.state.OpTimer), int(ms), 1);
    uint8_t b;
    while (e.link.LinkReadByte(&b)) {
      // Every byte waiting on the line is consumed either way. A '+' only drops the timer to the
      // floor, so the outer loop ends after this drain.
      if (x.family.single_module && b == kAcknowledge) e.state.OpTimer = kWaitFloorMs;
    }
  }
  if (e.state.AbortFlag) return false;
  // The timer is cleared so nothing keeps counting after the wait returns true.
  e.state.OpTimer = 0;
  return true;
}

// Addresses each pending module of the group's type in turn and records it in members before its
// prepare command. With one module the bar runs 0 of max(0,1) = 1.
bool Prepare(ExpanderServices& x, Group& group, const std::array<bool, kBusAddresses>& pending) {
  EngineContext& e = x.e;
  e.status.ZQadd("Preparing");
  int k = 0;
  for (const ExpanderChoiceLine& line : x.bus.choice) {
    if (!TakesPart(line) || !pending[line.address]) continue;
    if (x.bus.table[line.address].type != group.type) continue;
    e.state.LinkAddress = line.address;
    group.members[line.address] = true;
    e.status.ZQprogress(k++, std::max(group.count - 1, 1), 1);
    IspCommandAck(e, kGroupPrepareCommand);
    if (e.state.AbortFlag) return false;
  }
  return true;
}

bool Erase(ExpanderServices& x) {
  EngineContext& e = x.e;
  // The erase goes to every module at once; the confirmation wait may end it early.
  e.state.LinkAddress = x.bus.BroadcastAddress;
  e.status.ZQadd("Erasing");
  e.link.LinkSendFrame(kErase);
  return WaitOrConfirmation(x, kEraseWaitMs, /*shown=*/true);
}

// The missing-block answer of the module at LinkAddress, asked again while it is incomplete, at
// most kQueryTriesPerModule times; empty when it never came (or on AbortFlag).
std::vector<uint8_t> AskMissing(EngineContext& e) {
  // An answer of any length other than 3 bytes counts as incomplete and is asked again.
  for (int t = 0; t < kQueryTriesPerModule && !e.state.AbortFlag; ++t) {
    std::vector<uint8_t> answer = IspCommandReply(
        e, kMissingQuery, /*framed=*/true, kMissingAnswerLength, false, kMissingQueryExtraMs);
    if (answer.size() == kMissingAnswerLength) return answer;
  }
  return {};
}

// Builds a 132-byte write frame: the command, the 24-bit big-endian byte address, then 128 image
// bytes. Bytes past the image's end are 0. For example, block 3 has address 384 and is sent as 00
// 01 80.
void SendBlock(ExpanderServices& x, uint32_t block) {
  EngineContext& e = x.e;
  const std::span<const uint8_t> buffer = x.set.Image.all();
  const uint32_t at = block * kBlockSize;
  std::array<uint8_t, 4 + kBlockSize> frame{};
  frame[0] = kWriteCommand;
  frame[1] = uint8_t(at >> 16);
  frame[2] = uint8_t(at >> 8);
  frame[3] = uint8_t(at);
  for (size_t i = 0; i < kBlockSize; ++i) {
    frame[4 + i] = at + i < buffer.size() ? buffer[at + i] : 0;
  }
  e.state.LinkAddress = x.bus.BroadcastAddress;
  e.link.LinkSendFrame(frame);
  // A failed wait is not reported here; the caller reads AbortFlag after each block.
  WaitOrConfirmation(x, x.slow ? kSlowBlockGapMs : kBlockGapMs, /*shown=*/false);
}

// The modules of the group are served one at a time, so the first pending line stays first until
// it is done or fails.
bool WriteLoop(ExpanderServices& x, const Group& group, std::array<bool, kBusAddresses>& pending) {
  EngineContext& e = x.e;
  const uint32_t blocks = GroupBlockCount(x.set.BlockKind, x.set.BlockSize, x.set.Image.all());
  // Only the first 8192 blocks move the bar; later ones are still sent.
  std::vector<bool> shown(kProgressBlocks, false);
  uint32_t marked = 0;
  std::array<uint32_t, kBusAddresses> asked_for{};  // blocks each module has asked for
  // For example, with 24 blocks a module may ask for 4·24 + 64 = 160 blocks in total before it is
  // failed.
  const uint32_t budget = kBroadcastRoundsPerModule * blocks + kBroadcastSlackBlocks;
  e.status.ZQadd(DeviceRecordFor(group.type).memory.writes_to_memory ? "Writing to memory"
                                                                     : "Programming");
  while (const ExpanderChoiceLine* line = FirstPending(x, pending, group.type)) {
    const uint16_t address = line->address;
    e.state.LinkAddress = address;
    const std::vector<uint8_t> answer = AskMissing(e);
    if (e.state.AbortFlag) return false;
    if (answer.empty()) {
      // It never said which blocks it misses: it cannot be finished, the others can.
      pending[address] = false;
      x.bus.table[address].status = kModuleFailed;
      continue;
    }
    const uint8_t count = answer[2];
    // Zero missing blocks means the module holds the whole image and gets status 6.
    if (count == 0) {
      pending[address] = false;
      x.bus.table[address].status = kModuleWritten;
      continue;
    }
    // This total grows across rounds and is never reset for the group.
    asked_for[address] += count;
    if (asked_for[address] > budget) {
      pending[address] = false;
      x.bus.table[address].status = kModuleFailed;
      continue;
    }
    // Missing runs are consecutive from the first block. For example, the answer 00 03 02 sends
    // blocks 3 and 4.
    uint32_t block = uint32_t(answer[0]) << 8 | answer[1];
    for (int i = 0; i < count; ++i, ++block) {
      if (block < kProgressBlocks && !shown[block]) {
        shown[block] = true;
        ++marked;
      }
      // The total is at least 1, so an image of 0 blocks still gives a valid bar.
      e.status.ZQprogress(int(marked), int(std::max<uint32_t>(blocks, 1)), 1);
      SendBlock(x, block);
      if (e.state.AbortFlag) return false;
    }
  }
  return true;
}

// The group's verification by identifier; a module that differs gets status 4.
bool VerifyByIdentifier(ExpanderServices& x, const Group& group) {
  EngineContext& e = x.e;
  const std::string expected = BlockIdentifier(x.set.BlockKind, x.set.BlockSize, x.set.Image.all());
  e.status.ZQadd("Verifying");
  int k = 0;
  for (int a = 0; a < kBusAddresses; ++a) {
    if (!group.members[a]) continue;
    e.status.ZQprogress(k++, std::max(group.count - 1, 1), 1);
    e.state.LinkAddress = uint16_t(a);
    std::vector<uint8_t> answer;
    for (int t = 0; t < kIdentifierTries && answer.size() != kIdentifierLength; ++t) {
      answer = IspCommandReply(e, kIdentifierRead, /*framed=*/false, kIdentifierLength, false,
                               kIdentifierExtraMs);
      if (e.state.AbortFlag) return false;
    }
    if (std::string(answer.begin(), answer.end()) != expected) {
      x.bus.table[a].status = kModuleFailed;
    }
  }
  return true;
}

// The lone ISP module after its restart: identified again, then compared with the image.
bool VerifyLoneModule(ExpanderServices& x) {
  EngineContext& e = x.e;
  Identification id;
  // The module is identified again with the link reopened before its memory is compared with the
  // image.
  IspIdentify(e, &id, /*reopen=*/true, 0, kIdentifyRepeats);
  if (e.state.AbortFlag) return false;
  const bool same = Compare_uP(e, ImageCompareInput(x.set, e.state.DeviceTypeCode), /*verify=*/true,
                               /*report=*/false, 0);
  if (e.state.AbortFlag) return false;
  if (same) {
    e.status.ZQstatus("ok", 4, 0);
    return true;
  }
  // A mismatch fails the module at the current address and sets AbortFlag, so GroupUpdate stops.
  x.bus.table[e.state.LinkAddress].status = kModuleFailed;
  e.state.AbortFlag = true;
  return false;
}

bool Restart(ExpanderServices& x) {
  EngineContext& e = x.e;
  e.state.LinkAddress = x.bus.BroadcastAddress;
  e.status.ZQadd("Restarting");
  e.link.LinkSendFrame(kRestart);
  // The lone module gets no restart wait: its verification identifies it again itself.
  if (x.family.single_module) return true;
  for (int k = 0; k < kRestartSteps && !e.state.AbortFlag; ++k) {
    e.status.ZQprogress(k, kRestartSteps - 1, 1);
    // OpTimer is cleared before each step so each LinkWait starts from zero.
    e.state.OpTimer = 0;
    e.link.LinkWait(x.family.restart_step_ms, /*drain=*/true);
  }
  if (e.state.AbortFlag) return false;
  e.state.OpTimer = 0;
  return true;
}

}  // namespace

// Counts blocks by kind. Header-at-end is (N − 72)/128, so 24·128 + 72 = 3144 gives 24 and N below
// 72 gives 0. Device layout reads two little-endian words, with bytes past the image as 0. For
// example, 0x1000/128 + 3 gives 35.
uint32_t GroupBlockCount(BlockKind block_kind, uint32_t block_size,
                         std::span<const uint8_t> image) {
  auto word = [&](size_t at) {
    uint32_t w = 0;
    for (size_t i = 0; i < 4; ++i)
      w |= at + i < image.size() ? uint32_t(image[at + i]) << 8 * i : 0;
    return w;
  };
  if (block_kind == BlockKind::kHeaderAtEnd) {
    return block_size >= 72 ? (block_size - 72) / kBlockSize : 0;
  }
  if (block_kind == BlockKind::kDeviceLayout) return word(0) / kBlockSize + word(4);
  return 0;
}

void GroupUpdate(ExpanderServices& x) {
  EngineContext& e = x.e;
  std::array<bool, kBusAddresses> pending{};
  for (const ExpanderChoiceLine& line : x.bus.choice) {
    if (TakesPart(line)) pending[line.address] = true;
  }
  while (const ExpanderChoiceLine* first = FirstPending(x, pending, kNoDeviceType)) {
    Group group;
    group.type = x.bus.table[first->address].type;
    // The check below reads x.set to learn whether the loader found firmware for this type.
    x.loader.OpenFile("", 0, group.type);
    if (x.set.DeviceTypeCode != group.type || x.set.FirmwareFileName.empty()) {
      // The package has no firmware for the type after all: its modules cannot be updated.
      for (const ExpanderChoiceLine& line : x.bus.choice) {
        if (pending[line.address] && x.bus.table[line.address].type == group.type) {
          pending[line.address] = false;
          x.bus.table[line.address].status = kModuleFailed;
        }
      }
      continue;
    }
    UseLoadedFirmware(e, x.set);
    // Counted before Prepare, from the pending modules of the type.
    for (int a = 0; a < kBusAddresses; ++a) {
      group.count += pending[a] && x.bus.table[a].type == group.type ? 1 : 0;
    }
    // Any failed step returns at once, and later groups are not started.
    if (!x.family.single_module && !Prepare(x, group, pending)) return;
    if (!Erase(x)) return;
    if (!WriteLoop(x, group, pending)) return;
    if (!Restart(x)) return;
    if (x.family.single_module ? !VerifyLoneModule(x) : !VerifyByIdentifier(x, group)) return;
  }
}

}  // namespace isp
