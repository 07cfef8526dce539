/*
 * Answers the entry questions for a device code by reading its record from DeviceRecordFor and,
 * where needed, a fixed table in this file. The prompt functions give the operator's lines for a
 * first pass or a re-entry. The banner functions say whether a ready banner is awaited, whether it
 * is requested, and which text must match. SpeedRaiseFor picks a row by the record's raise speed.
 * For the record marked bus_or_direct, the rs485 flag takes the place of most of its entry fields,
 * and table searches take the first matching row.
 */
#include "procedure/entry_rules.h"

#include <array>

#include "link/device_record.h"

namespace isp {
namespace {

// The service-mode instructions of the first pass, before "Starting ISP mode".
std::string_view FirstInstructionLine(FirstInstruction instruction) {
  switch (instruction) {
    case FirstInstruction::kPowerCycle:
      return kPowerCycleLine;
    case FirstInstruction::kServiceFunctions11To15:
      return "Enter service mode and run service functions  11, 12, 13, 15  in this order";
    case FirstInstruction::kServiceFunction244:
      return "Enter service mode and run service function 244";
    case FirstInstruction::kServiceFunction09:
      return "Enter service mode and run service function 09";
    case FirstInstruction::kNone:
      break;
  }
  return {};
}
constexpr std::string_view kLineCheckingLine = "TELVARO-ETH/PSTN checking";

// The line under IspReentry while the operator still has to be told; an empty line adds none.
std::string_view ReentryLine(ReentryPrompt prompt) {
  // kWaitingForIspMode, like any value outside the listed ones, leaves the switch and gets the
  // waiting line below, which thus serves as the fallback.
  switch (prompt) {
    case ReentryPrompt::kStartingIspMode:
      return kStartingIspModeLine;
    case ReentryPrompt::kNone:
      // The empty view is passed on by ReentryPromptLine, and the caller then adds no line.
      return "";
    case ReentryPrompt::kPowerCycle:
      return kPowerCycleLine;
    case ReentryPrompt::kWaitingForIspMode:
      break;
  }
  return kWaitingForIspModeLine;
}

// The banners by the family groups of the package: the first group present decides.
struct BannerRow {
  FamilyGroup group;
  ReadyBanner banner;
};
constexpr ReadyBanner kPlainBanner{.text = "ISP ready"};
constexpr ReadyBanner kUpperBanner{.text = "ISP READY"};
constexpr ReadyBanner kDashedBanner{.text = "ISP-Ready"};
constexpr ReadyBanner kAnyDashedBanner{.text = "SP-Ready", .contains = true};
// Searched in order, so a package holding a wireless controller group gets the upper-case banner
// even when a GSM, GPRS or keypad group is loaded too; a record with banner_dashed never reaches
// this table.
constexpr std::array kBanners{
    BannerRow{.group = FamilyGroup::kWirelessControllerFamily1, .banner = kUpperBanner},
    BannerRow{.group = FamilyGroup::kWirelessControllerFamily2, .banner = kUpperBanner},
    BannerRow{.group = FamilyGroup::kWirelessControllerFamily3, .banner = kUpperBanner},
    BannerRow{.group = FamilyGroup::kGsmModuleFamily, .banner = kDashedBanner},
    BannerRow{.group = FamilyGroup::kGprsModuleFamily, .banner = kDashedBanner},
    BannerRow{.group = FamilyGroup::kWirelessKeypadPair, .banner = kAnyDashedBanner},
};

// The speed raises by the speed they raise to.
struct SpeedRaiseRow {
  uint32_t baud;
  SpeedRaise raise;
};
// Each row's divisor is 115200 divided by its baud: 115200 / 6400 = 18, / 19200 = 6, / 38400 = 3,
// / 115200 = 1. A record's speed_raise_baud must equal one of these four values exactly to get a
// row.
constexpr std::array kSpeedRaises{
    SpeedRaiseRow{
        .baud = 6400,
        .raise = {.line = "Setting up RS 6400 bps", .command = {0x3A, 0x00, 0x4E}, .divisor = 18}},
    SpeedRaiseRow{
        .baud = 19200,
        .raise = {.line = "Setting up RS 19200 bps", .command = {0x3A, 0x00, 0x1A}, .divisor = 6}},
    SpeedRaiseRow{
        .baud = 38400,
        .raise = {.line = "Setting up RS 38400 bps", .command = {0x3A, 0x00, 0x0D}, .divisor = 3}},
    SpeedRaiseRow{
        .baud = 115200,
        .raise = {.line = "Setting up RS 115200 bps", .command = {0x3A, 0x0B, 0x08}, .divisor = 1}},
};
// The bus-or-direct code in its direct form only.
constexpr SpeedRaise kDirectSpeedRaise{
    .line = "Setting up RS 19200 bps", .command = {0x3A, 0x01, 0x34}, .divisor = 6};

}  // namespace

// One or two lines: an instruction line when the record has one, then either the starting line or,
// for a line-checking record, its checking line in place of it.
std::vector<std::string_view> FirstPassPromptLines(uint16_t code) {
  const DeviceRecord& device = DeviceRecordFor(code);
  std::vector<std::string_view> lines;
  if (device.entry.first_instruction != FirstInstruction::kNone) {
    lines.push_back(FirstInstructionLine(device.entry.first_instruction));
  }
  lines.push_back(device.entry.line_checking ? kLineCheckingLine : kStartingIspModeLine);
  return lines;
}

std::string_view ReentryPromptLine(uint16_t code, bool prompt_due, bool rs485) {
  if (!prompt_due) return kRestartingLine;
  const DeviceRecord& device = DeviceRecordFor(code);
  // The bus-or-direct code is told by its link, whatever the ranges say.
  if (device.bus_or_direct) return rs485 ? std::string_view() : kPowerCycleLine;
  return ReentryLine(device.entry.reentry_prompt);
}

// The bus-or-direct record counts as such a module only on RS-485; every other record answers by
// its own flag, whatever the link.
bool IsBusModuleWithoutEntry(uint16_t code, bool rs485) {
  const DeviceRecord& device = DeviceRecordFor(code);
  if (device.bus_or_direct) return rs485;
  return device.entry.without_sequence_on_bus;
}

// slow_restart is checked first, so a record that also has usb_or_serial still gets 60 × 1000 =
// 60000 ms; usb_or_serial alone gives 21000 ms, neither 15000 ms.
uint32_t SelfProgrammingAllowanceMs(uint16_t code) {
  constexpr uint32_t kSteps = 60;
  const DeviceRecord& device = DeviceRecordFor(code);
  if (device.bus.slow_restart) return kSteps * 1000;
  if (device.usb_or_serial) return kSteps * 350;
  return kSteps * 250;
}

// Without contains the whole window must be equal, so a shifted "xISP read" fails; with it the
// text may sit anywhere in received.
bool ReadyBanner::MatchedBy(std::string_view received) const {
  return contains ? received.find(text) != std::string_view::npos : received == text;
}

// Order of the checks: USB or a kNever record rules the banner out; a first entry then awaits it;
// on a re-entry the bus-or-direct record awaits it only when direct, and other records unless they
// await it on the first entry only.
bool ReadyBannerDue(uint16_t code, bool reentry, bool rs485, bool usb) {
  const DeviceRecord& device = DeviceRecordFor(code);
  if (usb || device.entry.banner == BannerAwaited::kNever) return false;
  if (!reentry) return true;
  if (device.bus_or_direct) return !rs485;
  return device.entry.banner != BannerAwaited::kFirstEntryOnly;
}

bool ReadyRequestSent(uint16_t code) { return !DeviceRecordFor(code).entry.banner_announced; }

ReadyBanner ReadyBannerFor(uint16_t code, const TypeSet& loaded) {
  if (DeviceRecordFor(code).entry.banner_dashed) return kDashedBanner;
  for (const BannerRow& row : kBanners) {
    if (IsPresent(FamilyGroupOf(row.group), loaded)) return row.banner;
  }
  return kPlainBanner;
}

// Null also when speed_raise_baud matches no row of kSpeedRaises.
const SpeedRaise* SpeedRaiseFor(uint16_t code, bool rs485) {
  const DeviceRecord& device = DeviceRecordFor(code);
  if (device.bus_or_direct) return rs485 ? nullptr : &kDirectSpeedRaise;
  for (const SpeedRaiseRow& row : kSpeedRaises) {
    if (row.baud == device.entry.speed_raise_baud) return &row.raise;
  }
  return nullptr;
}

}  // namespace isp
