#include "procedure/entry_rules.h"

#include <array>

#include "firmware/device_sets.h"

namespace isp {
namespace {

// One row of a table by code: the codes of `codes`, or the single code `only`.
struct CodeRow {
  const CodeSet* codes;
  uint16_t only;
  bool Has(uint16_t code) const { return codes != nullptr ? codes->has(code) : code == only; }
};

struct PromptRow {
  CodeRow codes;
  std::string_view line;
};

// The service-mode instructions of the first pass, before "Starting ISP mode".
constexpr std::array kServiceInstructions{
    PromptRow{{nullptr, 51}, kPowerCycleLine},
    PromptRow{{&kServiceFunctions11To15, 0},
              "Enter service mode and run service functions  11, 12, 13, 15  in this order"},
    PromptRow{{&kServiceFunction244, 0}, "Enter service mode and run service function 244"},
    PromptRow{{&kServiceFunction09, 0}, "Enter service mode and run service function 09"},
};
constexpr std::string_view kLineCheckingLine = "TELVARO-ETH/PSTN checking";

// The line under IspReentry while the operator still has to be told; an empty line adds none.
constexpr std::array kReentryPrompts{
    PromptRow{{&kReentryStartingPrompt, 0}, kStartingIspModeLine},
    PromptRow{{&kReentryWithoutPrompt, 0}, ""},
    PromptRow{{&kReentryPowerCyclePrompt, 0}, kPowerCycleLine},
};

// The banners by the family groups of the package: the first group present decides.
struct BannerRow {
  FamilyGroup group;
  ReadyBanner banner;
};
constexpr ReadyBanner kPlainBanner{"ISP ready"};
constexpr ReadyBanner kUpperBanner{"ISP READY"};
constexpr ReadyBanner kDashedBanner{"ISP-Ready"};
constexpr ReadyBanner kAnyDashedBanner{"SP-Ready", true};
constexpr std::array kBanners{
    BannerRow{FamilyGroup::kWirelessControllerFamily1, kUpperBanner},
    BannerRow{FamilyGroup::kWirelessControllerFamily2, kUpperBanner},
    BannerRow{FamilyGroup::kWirelessControllerFamily3, kUpperBanner},
    BannerRow{FamilyGroup::kGsmModuleFamily, kDashedBanner},
    BannerRow{FamilyGroup::kGprsModuleFamily, kDashedBanner},
    BannerRow{FamilyGroup::kWirelessKeypadPair, kAnyDashedBanner},
};

struct SpeedRaiseRow {
  CodeRow codes;
  SpeedRaise raise;
};
constexpr std::array kSpeedRaises{
    SpeedRaiseRow{{nullptr, 21}, {"Setting up RS 6400 bps", {0x3A, 0x00, 0x4E}, 18}},
    SpeedRaiseRow{{&kRaiseTo19200, 0}, {"Setting up RS 19200 bps", {0x3A, 0x00, 0x1A}, 6}},
    SpeedRaiseRow{{nullptr, 52}, {"Setting up RS 38400 bps", {0x3A, 0x00, 0x0D}, 3}},
    SpeedRaiseRow{{&kRaiseTo115200, 0}, {"Setting up RS 115200 bps", {0x3A, 0x0B, 0x08}, 1}},
    // The bus-or-direct code in its direct form only.
    SpeedRaiseRow{{nullptr, kBusOrDirectCode}, {"Setting up RS 19200 bps", {0x3A, 0x01, 0x34}, 6}},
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
