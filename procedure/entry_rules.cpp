#include "procedure/entry_rules.h"

#include <array>

#include "firmware/device_sets.h"

namespace isp {
namespace {

// One row of a table by code: the codes of `codes`, or the single code `only`.
struct CodeRow {
  const CodeSet* codes = nullptr;
  uint16_t only = 0;
  bool Has(uint16_t code) const { return codes != nullptr ? codes->has(code) : code == only; }
};

struct PromptRow {
  CodeRow codes;
  std::string_view line;
};

// The service-mode instructions of the first pass, before "Starting ISP mode".
constexpr std::array kServiceInstructions{
    PromptRow{.codes = {.only = 51}, .line = kPowerCycleLine},
    PromptRow{
        .codes = {.codes = &kServiceFunctions11To15},
        .line = "Enter service mode and run service functions  11, 12, 13, 15  in this order"},
    PromptRow{.codes = {.codes = &kServiceFunction244},
              .line = "Enter service mode and run service function 244"},
    PromptRow{.codes = {.codes = &kServiceFunction09},
              .line = "Enter service mode and run service function 09"},
};
constexpr std::string_view kLineCheckingLine = "TELVARO-ETH/PSTN checking";

// The line under IspReentry while the operator still has to be told; an empty line adds none.
constexpr std::array kReentryPrompts{
    PromptRow{.codes = {.codes = &kReentryStartingPrompt}, .line = kStartingIspModeLine},
    PromptRow{.codes = {.codes = &kReentryWithoutPrompt}, .line = ""},
    PromptRow{.codes = {.codes = &kReentryPowerCyclePrompt}, .line = kPowerCycleLine},
};

// The banners by the family groups of the package: the first group present decides.
struct BannerRow {
  FamilyGroup group;
  ReadyBanner banner;
};
constexpr ReadyBanner kPlainBanner{.text = "ISP ready"};
constexpr ReadyBanner kUpperBanner{.text = "ISP READY"};
constexpr ReadyBanner kDashedBanner{.text = "ISP-Ready"};
constexpr ReadyBanner kAnyDashedBanner{.text = "SP-Ready", .contains = true};
constexpr std::array kBanners{
    BannerRow{.group = FamilyGroup::kWirelessControllerFamily1, .banner = kUpperBanner},
    BannerRow{.group = FamilyGroup::kWirelessControllerFamily2, .banner = kUpperBanner},
    BannerRow{.group = FamilyGroup::kWirelessControllerFamily3, .banner = kUpperBanner},
    BannerRow{.group = FamilyGroup::kGsmModuleFamily, .banner = kDashedBanner},
    BannerRow{.group = FamilyGroup::kGprsModuleFamily, .banner = kDashedBanner},
    BannerRow{.group = FamilyGroup::kWirelessKeypadPair, .banner = kAnyDashedBanner},
};

struct SpeedRaiseRow {
  CodeRow codes;
  SpeedRaise raise;
};
constexpr std::array kSpeedRaises{
    SpeedRaiseRow{
        .codes = {.only = 21},
        .raise = {.line = "Setting up RS 6400 bps", .command = {0x3A, 0x00, 0x4E}, .divisor = 18}},
    SpeedRaiseRow{
        .codes = {.codes = &kRaiseTo19200},
        .raise = {.line = "Setting up RS 19200 bps", .command = {0x3A, 0x00, 0x1A}, .divisor = 6}},
    SpeedRaiseRow{
        .codes = {.only = 52},
        .raise = {.line = "Setting up RS 38400 bps", .command = {0x3A, 0x00, 0x0D}, .divisor = 3}},
    SpeedRaiseRow{
        .codes = {.codes = &kRaiseTo115200},
        .raise = {.line = "Setting up RS 115200 bps", .command = {0x3A, 0x0B, 0x08}, .divisor = 1}},
    // The bus-or-direct code in its direct form only.
    SpeedRaiseRow{
        .codes = {.only = kBusOrDirectCode},
        .raise = {.line = "Setting up RS 19200 bps", .command = {0x3A, 0x01, 0x34}, .divisor = 6}},
};

}  // namespace

std::vector<std::string_view> FirstPassPromptLines(uint16_t code) {
  std::vector<std::string_view> lines;
  for (const PromptRow& row : kServiceInstructions) {
    if (row.codes.Has(code)) lines.push_back(row.line);
  }
  lines.push_back(kLineCheckingCodes.has(code) ? kLineCheckingLine : kStartingIspModeLine);
  return lines;
}

std::string_view ReentryPromptLine(uint16_t code, bool prompt_due, bool rs485) {
  if (!prompt_due) return kRestartingLine;
  // The bus-or-direct code is told by its link, whatever the ranges say.
  if (code == kBusOrDirectCode) return rs485 ? std::string_view() : kPowerCycleLine;
  for (const PromptRow& row : kReentryPrompts) {
    if (row.codes.Has(code)) return row.line;
  }
  return kWaitingForIspModeLine;
}

bool IsBusModuleWithoutEntry(uint16_t code, bool rs485) {
  if (code == kBusOrDirectCode) return rs485;
  return kBusModulesWithoutEntry.has(code);
}

uint32_t SelfProgrammingAllowanceMs(uint16_t code) {
  constexpr uint32_t kSteps = 60;
  if (kSlowRestartModules.has(code)) return kSteps * 1000;
  if (code == kUsbOrSerialModule) return kSteps * 350;
  return kSteps * 250;
}

bool ReadyBanner::MatchedBy(std::string_view received) const {
  return contains ? received.find(text) != std::string_view::npos : received == text;
}

bool ReadyBannerDue(uint16_t code, bool reentry, bool rs485, bool usb) {
  if (usb || kWithoutReadyBanner.has(code)) return false;
  if (!reentry) return true;
  if (code == kBusOrDirectCode) return !rs485;
  return !kWithoutReadyBannerOnReentry.has(code);
}

bool ReadyRequestSent(uint16_t code) { return !kAnnouncingReadyBanner.has(code); }

ReadyBanner ReadyBannerFor(uint16_t code, const TypeSet& loaded) {
  if (kDashedReadyBanner.has(code)) return kDashedBanner;
  for (const BannerRow& row : kBanners) {
    if (IsPresent(FamilyGroupOf(row.group), loaded)) return row.banner;
  }
  return kPlainBanner;
}

const SpeedRaise* SpeedRaiseFor(uint16_t code, bool rs485) {
  if (code == kBusOrDirectCode && rs485) return nullptr;
  for (const SpeedRaiseRow& row : kSpeedRaises) {
    if (row.codes.Has(code)) return &row.raise;
  }
  return nullptr;
}

}  // namespace isp
