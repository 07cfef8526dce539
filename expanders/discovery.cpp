/*
 * Finds which bus addresses hold modules and lets the operator choose among them. ExpanderDiscover
 * runs the family's search, repeats it while nobody is found and the operator agrees to retry,
 * then reads the modules, asks for a choice and, for a single-module family, compares versions.
 * The searches broadcast group queries through AskGroup, which counts the bytes arriving within a
 * fixed wait, and mark entries of an ExpanderTable kSomebodyHere or kNobodyHere. Every step checks
 * state.AbortFlag after link work and returns early once it is set.
 */
#include "expanders/discovery.h"

#include <optional>
#include <vector>

#include "expanders/expander_choice.h"
#include "expanders/module_reading.h"
#include "link/bootloader_commands.h"
#include "link/compare.h"
#include "link/identification.h"
#include "base/clock.h"
#include "transport/serial_port.h"
#include "base/status_display.h"

namespace isp {
namespace {

// ---- Group queries ----
constexpr uint32_t kGroupAnswerMs = 280;
// A group is marked empty only after three queries that each brought fewer than kPresenceBytes
// bytes.
constexpr int kGroupTries = 3;
constexpr uint8_t kPresenceBytes = 2;  // a group is occupied when this many bytes came
// The mask grows from the top bit down, 0x200, 0x300, 0x380 … 0x3FF, so the tenth level tests full
// ten-bit addresses.
constexpr uint16_t kFirstMask = 0x200;
constexpr int kMaskLevels = 10;
constexpr int kOwnAddressTries = 7;
constexpr int kOwnAddressEqualAnswers = 3;

// ---- Starting the bootloaders ----
constexpr int kNudges = 10;
// Nudge k discards for 860 - 60k ms: 860 ms for the first, 320 ms for the tenth.
constexpr uint32_t kFirstNudgeDiscardMs = 860;
constexpr uint32_t kNudgeDiscardStepMs = 60;

constexpr int kProgressScale = 100;

constexpr std::string_view kNobodyQuestion = "No one was found.";
constexpr std::string_view kContinueQuestion = "Continue ?";
constexpr std::string_view kChoiceCaption = "Choose which ones you want to update";

// Lets `ms` pass reading the line (the de-framer counts what comes), leaving no timer running.
void ReadFor(EngineContext& e, uint32_t ms) {
  // Zeroed before the wait, and after it unless aborted, so no operation timer runs across the
  // listening period.
  e.state.OpTimer = 0;
  e.link.LinkWait(ms, /*drain=*/true);
  if (!e.state.AbortFlag) e.state.OpTimer = 0;
}

// Sends one group query and watches the line: the bytes that came in answer.
uint8_t AskGroup(EngineContext& e, std::span<const uint8_t> query) {
  e.link.LinkSendFrame(query);  // empties the receive side and RxCount
  ReadFor(e, kGroupAnswerMs);
  return e.state.RxCount;
}

// Lets the mask tree skip queries for groups whose addresses are all already excluded; mask 0x300
// with value 0x100 covers addresses 0x100 to 0x1FF.
bool AnyCandidate(const ExpanderTable& table, uint16_t mask, uint16_t value) {
  for (int a = 0; a < kBusAddresses; ++a) {
    if (table[a].occupied() && (a & mask) == value) return true;
  }
  return false;
}

bool AnyOccupied(const ExpanderTable& table) {
  for (const ExpanderRecord& r : table) {
    if (r.occupied()) return true;
  }
  return false;
}

// The range [low, high] below the top level.
void Bisect(ExpanderServices& x, ExpanderTable& table, uint16_t low, uint16_t high, int* done,
            int total) {
  EngineContext& e = x.e;
  const uint8_t query[] = {kRangeQuery, uint8_t(low >> 8), uint8_t(low), uint8_t(high >> 8),
                           uint8_t(high)};
  // Until two observations in a row agree.
  std::optional<bool> previous;
  bool active = false;
  for (;;) {
    active = AskGroup(e, query) > 0;
    if (e.state.AbortFlag) return;
    if (previous == active) break;
    previous = active;
  }
  if (!active) {
    *done += high + 1 - low;
  } else if (low == high) {
    table[low].type = kSomebodyHere;
    *done += 1;
  } else {
    // Example: 0..126 splits at 63 into 0..63 and 64..126.
    const uint16_t middle = uint16_t((low + high) / 2);
    Bisect(x, table, low, middle, done, total);
    if (e.state.AbortFlag) return;
    Bisect(x, table, uint16_t(middle + 1), high, done, total);
    return;
  }
  // Progress is drawn only after a silent range or a single address; the splitting branch returned
  // above.
  e.status.ZQprogress(*done, total, 1);
}

// Whether the module at LinkAddress answers 'Y': asked up to seven times, or until the same
// answer came three times in a row.
bool AddressAnswers(EngineContext& e) {
  const uint8_t command[] = {kIdentifyCommand};
  std::vector<uint8_t> previous;
  // Counts consecutive equal answers, empty ones included, so three silent tries end the loop
  // early with false.
  int same = 0;
  bool answered = false;
  for (int i = 0; i < kOwnAddressTries && !e.state.AbortFlag; ++i) {
    e.link.LinkSendFrame(command);
    std::vector<uint8_t> answer;
    const uint32_t start = e.clock.NowMs();
    // Each try pumps the link for kGroupAnswerMs and collects every byte that arrives.
    while (e.clock.NowMs() - start < kGroupAnswerMs && !e.state.AbortFlag) {
      e.link.LinkIdle();
      uint8_t b;
      while (e.link.LinkReadByte(&b)) answer.push_back(b);
    }
    if (!answer.empty()) answered = true;
    same = answer == previous ? same + 1 : 1;
    previous = std::move(answer);
    if (same >= kOwnAddressEqualAnswers) break;
  }
  return answered;
}

// The ten A4 nudges that start the bootloaders of the modules still in their applications.
void NudgeIntoBootloaders(ExpanderServices& x) {
  EngineContext& e = x.e;
  const uint8_t nudge[] = {kNudgeCommand};
  e.status.ZQadd("Starting ISP mode");
  // Nudges go to the broadcast address, so every module still in its application receives them.
  e.state.LinkAddress = x.bus.BroadcastAddress;
  for (int k = 0; k < kNudges && !e.state.AbortFlag; ++k) {
    e.link.LinkSendFrame(nudge);
    e.port.RSclear(uint16_t(kFirstNudgeDiscardMs - kNudgeDiscardStepMs * k));
    e.link.LinkIdle();
  }
  if (!e.state.AbortFlag) e.status.ZQstatus("ok", 4, 0);
}

// The searches of the family; the table holds the occupied addresses afterwards.
void Search(ExpanderServices& x) {
  EngineContext& e = x.e;
  ExpanderState& bus = x.bus;
  switch (x.family.search) {
    // This case and the nudging one return directly and never reach the lone-module fallback
    // below.
    case BusSearch::kMaskTree:
      MaskTreeSearch(x, "Identification", bus.table, kApplicationsMaskQuery);
      return;
    case BusSearch::kNone:
      TableReset(bus.table, kNobodyHere);
      bus.BroadcastAddress = kLoneModuleAddress;
      break;
    case BusSearch::kRange:
      TableReset(bus.table, kNobodyHere);
      RangeSearch(x, "Identification", bus.table, 0, kLoneModuleAddress - 1);
      break;
    case BusSearch::kMaskTreeWithNudges: {
      MaskTreeSearch(x, "Identification 1/2", bus.first_pass, kApplicationsMaskQuery);
      if (e.state.AbortFlag) return;
      NudgeIntoBootloaders(x);
      if (e.state.AbortFlag) return;
      MaskTreeSearch(x, "Identification 2/2", bus.table, kBootloadersMaskQuery);
      if (e.state.AbortFlag) return;
      // Modules seen among the applications but missing among the bootloaders stay selected,
      // flagged as not in their bootloader.
      for (int a = 0; a < kBusAddresses; ++a) {
        if (bus.first_pass[a].occupied() && !bus.table[a].occupied()) {
          bus.table[a].type = kSomebodyHere;
          bus.not_in_bootloader[a] = true;
        }
      }
      return;
    }
  }
  if (e.state.AbortFlag || AnyOccupied(bus.table)) return;
  // Nobody answered at an address: a lone module in its bootloader listens at 127.
  e.state.LinkAddress = kLoneModuleAddress;
  // A single-module family marks 127 without asking; a probing family marks it only when IspProbeS
  // succeeds.
  if (x.family.single_module || (x.family.probe_when_empty && IspProbeS(e))) {
    bus.table[kLoneModuleAddress].type = kSomebodyHere;
  }
  if (!e.state.AbortFlag) e.state.OpTimer = 0;
}

// The lone ISP module: its version against the package's. False when the run ends here.
DiscoveryResult CompareLoneModule(ExpanderServices& x) {
  EngineContext& e = x.e;
  const ExpanderRecord& module = x.bus.table[kLoneModuleAddress];
  e.state.LinkAddress = kLoneModuleAddress;
  e.status.ZQadd("Firmware version in hardware");
  e.status.ZQstatus(module.version1.empty() ? "???" : module.version1, 4, 0);
  e.status.ZQadd("Firmware version in file");
  // The first character of the version line is dropped before display.
  e.status.ZQstatus(VersionLineOf(x.set.Version).substr(1), 4, 0);
  const bool same = Compare_uP(e, ImageCompareInput(x.set, e.state.DeviceTypeCode),
                               /*verify=*/false, /*report=*/true, 0);
  if (e.state.AbortFlag) return DiscoveryResult::kAborted;
  if (same) {
    // Equal versions end the run: setting AbortFlag stops later steps while the result reports
    // kSame.
    e.state.AbortFlag = true;
    return DiscoveryResult::kSame;
  }
  return RetryQuestion(e, kContinueQuestion) ? DiscoveryResult::kChosen : DiscoveryResult::kAborted;
}

}  // namespace

void MaskTreeSearch(ExpanderServices& x, std::string_view title, ExpanderTable& table,
                    uint8_t command) {
  EngineContext& e = x.e;
  // Every address starts as present, and silent groups strike theirs out.
  TableReset(table, kSomebodyHere);
  e.status.ZQadd(title);
  e.state.LinkAddress = x.bus.BroadcastAddress;
  uint16_t mask = kFirstMask;
  uint16_t step = kFirstMask;
  for (int level = 0; level < kMaskLevels; ++level) {
    e.status.ZQprogress(level, kMaskLevels, 1);
    for (int v = 0; v < kBusAddresses; v += step) {
      const uint16_t value = uint16_t(v);
      if (!AnyCandidate(table, mask, value)) continue;
      const uint8_t query[] = {command, uint8_t(mask >> 8), uint8_t(mask), uint8_t(value >> 8),
                               uint8_t(value)};
      bool occupied = false;
      for (int t = 0; t < kGroupTries && !occupied; ++t) {
        // Occupied as soon as one of up to three queries brings two or more bytes.
        occupied = AskGroup(e, query) >= kPresenceBytes;
        if (e.state.AbortFlag) return;
      }
      if (occupied) continue;
      // A silent group clears every address that matches its value under the current mask.
      for (int a = 0; a < kBusAddresses; ++a) {
        if ((a & mask) == value) table[a].type = kNobodyHere;
      }
    }
    mask = uint16_t(mask | (mask >> 1));
    step = uint16_t(step >> 1);
  }
  e.status.ZQprogress(kProgressScale, kProgressScale, 1);
}

void RangeSearch(ExpanderServices& x, std::string_view title, ExpanderTable& table, uint16_t low,
                 uint16_t high) {
  EngineContext& e = x.e;
  const int total = high + 1 - low;
  // An empty title skips the address walk and table reset and only bisects the given range.
  if (!title.empty()) {
    e.status.ZQadd(title);
    e.status.ZQprogress(0, total, 1);
    // Walks down from `high` while addresses answer 'Y'; the first silent one (or 0) becomes the
    // program's own address with kOwnAddressBit set. Modules at 126 and 125 with 124 silent give
    // 124 | kOwnAddressBit.
    e.state.LinkAddress = high;
    while (AddressAnswers(e) && e.state.LinkAddress > 0) --e.state.LinkAddress;
    if (e.state.AbortFlag) return;
    e.state.LinkAddress |= kOwnAddressBit;
    x.bus.BroadcastAddress = e.state.LinkAddress;
    TableReset(table, kNobodyHere);
  }
  int done = 0;
  Bisect(x, table, low, high, &done, total);
}

DiscoveryResult ExpanderDiscover(ExpanderServices& x) {
  EngineContext& e = x.e;
  ExpanderState& bus = x.bus;
  bus.BroadcastAddress = kUnaddressedBroadcast;
  bus.not_in_bootloader.fill(false);
  bus.choice.clear();
  for (;;) {
    e.state.LinkAddress = kUnaddressedBroadcast;
    e.state.OpTimer = 0;  // no wait before this one may end the search
    Search(x);
    if (e.state.AbortFlag) return DiscoveryResult::kAborted;
    if (AnyOccupied(bus.table)) break;
    // Nobody found: search again while the operator agrees.
    if (!RetryQuestion(e, kNobodyQuestion)) return DiscoveryResult::kAborted;
  }
  ReadModules(x);
  if (e.state.AbortFlag) return DiscoveryResult::kAborted;

  ExpanderChoiceRequest request{std::string(kChoiceCaption), ExpanderChoiceLines(bus.table, x.set)};
  if (!e.op.ChooseExpanders(request)) {
    e.state.AbortFlag = true;
    return DiscoveryResult::kAborted;
  }
  // The choice is stored only after the operator confirms it.
  bus.choice = std::move(request.lines);
  if (x.family.single_module) return CompareLoneModule(x);
  return DiscoveryResult::kChosen;
}

std::optional<std::vector<uint8_t>> ValidModuleAnswer(std::span<const uint8_t> answer) {
  constexpr size_t kLength = 11;
  // Accepts only 11 bytes with 'V' first and '.' third, where bytes 9 and 10 are the complements
  // of bytes 7 and 8.
  if (answer.size() != kLength || answer[0] != 'V' || answer[2] != '.') return std::nullopt;
  if ((answer[7] ^ answer[9]) != 0xFF || (answer[8] ^ answer[10]) != 0xFF) return std::nullopt;
  std::vector<uint8_t> valid(answer.begin(), answer.end());
  // The four checked bytes are overwritten with 00 00 FF FF, so answers differing only there
  // compare equal; 12 34 ED CB becomes 00 00 FF FF.
  valid[7] = 0x00;
  valid[8] = 0x00;
  valid[9] = 0xFF;
  valid[10] = 0xFF;
  return valid;
}

}  // namespace isp
