// The rules around the entry sequences, each a table of rows: what the operator is told before
// the entry, which ready banner a bootloader must give and who is asked for one, and how the line
// speed is raised afterwards.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "firmware/family_groups.h"

namespace isp {

// Texts of the operator's instructions.
inline constexpr std::string_view kStartingIspModeLine = "Starting ISP mode";
inline constexpr std::string_view kPowerCycleLine = "Power off and next power on the device";
inline constexpr std::string_view kWaitingForIspModeLine = "Waiting for ISP mode";
inline constexpr std::string_view kRestartingLine = "Restarting";
inline constexpr std::string_view kWaitingForEndLine = "Waiting for end of programming";

// The status lines added before the first entry of a device (without IspReentry).
std::vector<std::string_view> FirstPassPromptLines(uint16_t code);

// The status line added before an entry under IspReentry; empty when none is added.
std::string_view ReentryPromptLine(uint16_t code, bool prompt_due, bool rs485);

// The bus modules on a COM port, whose entry is the bus run's business.
bool IsBusModuleWithoutEntry(uint16_t code, bool rs485);

// The time a bus module that programs itself after its restart is given before it must answer
// again: the bus run's wait after a restart, 60 steps of 1000 ms for the 'S'-kind modules, of
// 350 ms for the USB-or-serial module and of 250 ms for the others.
uint32_t SelfProgrammingAllowanceMs(uint16_t code);

// ---- Ready banner ----
struct ReadyBanner {
  std::string_view text;
  bool contains = false;  // any text that contains `text` will do
  // True when `received` (the last characters received, at most 9) is the banner.
  bool MatchedBy(std::string_view received) const;
};
inline constexpr size_t kBannerWindow = 9;

// Whether a ready banner is awaited from the device after its entry (`usb`: the device is served
// over USB HID).
bool ReadyBannerDue(uint16_t code, bool reentry, bool rs485, bool usb);
// Whether the device is asked for it (the others announce it by themselves).
bool ReadyRequestSent(uint16_t code);
// The banner that the package's firmwares call for, by the family groups loaded.
ReadyBanner ReadyBannerFor(uint16_t code, const TypeSet& loaded);

// ---- Speed raise ----
struct SpeedRaise {
  std::string_view line;
  uint8_t command[3];
  uint16_t divisor;
};
// The speed raise of the device, or null when it keeps its entry speed.
const SpeedRaise* SpeedRaiseFor(uint16_t code, bool rs485);

}  // namespace isp
