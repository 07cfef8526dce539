// USB devices as text, for isp-sim: the module given behind a host on the command line, the
// firmware images the devices hold, and the lines that tell at the end what became of a device
// and of its module.
//
//   TYPE:IMAGE[:key=value...]
//
// TYPE is the module's device-type code (100, 308 or 39), IMAGE the file of the firmware it
// holds (its name cannot hold ':'). The keys:
//   programming=MS   how long it programs itself after the restart that follows a write
//   expect=IMAGE     the summary tells whether its flash holds this image
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/usb_device.h"

namespace isp::sim {

struct CompanionText {
  uint16_t type = 0;
  std::string image;   // the file of the firmware it holds
  std::string expect;  // empty: no image to compare with
  uint32_t self_programming_ms = CompanionSetup{}.self_programming_ms;
};

// Reads a module's text; false with `error` when it is malformed or names no module.
bool ParseCompanionText(std::string_view text, CompanionText* companion, std::string* error);

// Puts `image` (an image of a size class, N - 4 bytes long) into the memory of `boot`, whose
// memory profile becomes the one of the image's size class.
void HoldImage(std::vector<uint8_t> image, BootloaderSetup* boot);

// Whether `flash` holds `image` in every page the tool verifies under `profile`.
bool FlashHolds(std::span<const uint8_t> flash, int profile, std::span<const uint8_t> image);

// One line on device `number` (the host itself): whether it is on the bus ("attached", "away" or
// "unplugged" when it was pulled off the bus), what its flash holds
// against what it started with, the version of the firmware there ("none" without a valid
// header), how often it restarted and, given `expected`, whether its flash holds that image:
//   device 1, type 105: attached, flash changed (0 of 1015808 bytes erased), version 1.02,
//   1 restarts, matches the expected image
std::string UsbDeviceSummary(int number, UsbDevice& device,
                             const std::vector<uint8_t>* expected = nullptr);
// The same for the module behind it: whether it is in its bootloader or programming itself, and
// how often it finished programming itself:
//   device 1, module type 100: bootloader, flash changed (0 of 1015808 bytes erased),
//   version 1.06, 1 self-programmings, differs from the expected image
std::string UsbCompanionSummary(int number, UsbDevice& device,
                                const std::vector<uint8_t>* expected = nullptr);

}  // namespace isp::sim
