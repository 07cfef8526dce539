/*
 * Turns text into a module setup behind a USB host, loads an image into a bootloader setup,
 * compares flash with an expected image, and writes one-line summaries of a simulated device and
 * of its module. The summaries read each bootloader's current flash against the flash its setup
 * started with, the version from the firmware header, and the device's counters. A caller gets
 * ParseCompanionText's result before building the companion it describes.
 */
#include "sim/usb_device_text.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "firmware/code_set.h"
#include "firmware/memory_profiles.h"
#include "firmware/size_classes.h"

namespace isp::sim {
namespace {

// The modules that sit behind a USB host.
constexpr CodeSet kHostedModules{{39, 39}, {100, 100}, {308, 308}};

// Upper bound of the programming= key, in ms.
constexpr uint32_t kMaxProgrammingMs = 600'000;

// Takes only unsigned decimal digits filling all of `text`, with no sign, space or trailing
// characters, and no more than `max`. Parsing into 64 bits makes overflow fail rather than wrap.
// Example: "4000x" stops at 'x' and fails.
bool Whole(std::string_view text, uint32_t max, uint32_t* value) {
  uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v > max) {
    return false;
  }
  *value = uint32_t(v);
  return true;
}

// "as it started", "erased" or "changed", and the count of erased bytes out of all.
std::string FlashState(const std::vector<uint8_t>& flash, const std::vector<uint8_t>& at_start) {
  // The comparison with the start state is checked first, so flash that started fully erased reads
  // "as it started", not "erased".
  const size_t erased =
      size_t(std::count(flash.begin(), flash.end(), uint8_t(SerialBootloader::kErased)));
  const char* held = flash == at_start        ? "as it started"
                     : erased == flash.size() ? "erased"
                                              : "changed";
  char text[96];
  std::snprintf(text, sizeof text, "flash %s (%zu of %zu bytes erased)", held, erased,
                flash.size());
  return text;
}

std::string Version(SerialBootloader& bootloader) {
  return "version " + HeldVersion(bootloader).value_or("none");
}

std::string Expected(const std::vector<uint8_t>& flash, int profile,
                     const std::vector<uint8_t>* expected) {
  if (expected == nullptr) return "";
  return FlashHolds(flash, profile, *expected) ? ", matches the expected image"
                                               : ", differs from the expected image";
}

}  // namespace

// Splits on every colon, so "100:fw.bin:programming=8000" gives three parts and an image name
// cannot hold a colon. A trailing colon leaves an empty part, which is refused as an unknown key.
bool ParseCompanionText(std::string_view text, CompanionText* companion, std::string* error) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t at = text.find(':');
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  if (parts.size() < 2 || parts[1].empty()) {
    *error = "TYPE:IMAGE[:key=value...]";
    return false;
  }
  // Built apart so that `*companion` stays untouched when any part is refused.
  CompanionText c;
  uint32_t type = 0;
  if (!Whole(parts[0], 0xFFFF, &type) || !kHostedModules.has(uint16_t(type))) {
    *error = "the module's type is 100, 308 or 39";
    return false;
  }
  c.type = uint16_t(type);
  c.image = std::string(parts[1]);
  // A repeated key overrides the earlier one. "programming=" with nothing after the equals sign
  // fails in Whole, because empty text is refused. "expect" needs a non-empty value.
  for (size_t i = 2; i < parts.size(); ++i) {
    const size_t equals = parts[i].find('=');
    const std::string_view key = parts[i].substr(0, equals);
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view() : parts[i].substr(equals + 1);
    if (key == "programming" && equals != std::string_view::npos) {
      if (!Whole(value, kMaxProgrammingMs, &c.self_programming_ms)) {
        *error = "programming: a time in ms, at most 600000";
        return false;
      }
    } else if (key == "expect" && !value.empty()) {
      c.expect = std::string(value);
    } else {
      *error = "unknown key " + std::string(parts[i]) + " (programming=MS, expect=IMAGE)";
      return false;
    }
  }
  *companion = std::move(c);
  return true;
}

// The size class is looked up for the image length plus 4 bytes. The profile stays as it was when
// no class matches or the class has no profile. The flash is replaced whatever the size.
void HoldImage(std::vector<uint8_t> image, BootloaderSetup* boot) {
  if (const std::optional<ImageSizeClass> size = SizeClassFor(uint32_t(image.size() + 4))) {
    if (size->memory_profile != kNoProfile) boot->profile = size->memory_profile;
  }
  boot->flash = std::move(image);
}

// With the profile's pages, only the bytes from the first page up to last_verify are compared.
// Without them, the whole of the longer length is compared, so images of different sizes never
// match.
bool FlashHolds(std::span<const uint8_t> flash, int profile, std::span<const uint8_t> image) {
  size_t first = 0, end = std::max(flash.size(), image.size());
  if (const std::optional<ProfilePages> pages = PagesOfProfile(profile)) {
    first = size_t(pages->first_page) * kPageSize;
    end = size_t(pages->last_verify) * kPageSize;
  }
  if (flash.size() < end || image.size() < end) return false;
  return std::equal(flash.begin() + std::ptrdiff_t(first), flash.begin() + std::ptrdiff_t(end),
                    image.begin() + std::ptrdiff_t(first));
}

std::string UsbDeviceSummary(int number, UsbDevice& device, const std::vector<uint8_t>* expected) {
  const UsbDeviceSetup& setup = device.setup();
  SerialBootloader& boot = device.bootloader();
  // Not attached and not unplugged means it left on a restart and has not come back yet.
  const char* state = device.attached() ? "attached" : device.unplugged() ? "unplugged" : "away";
  // Departures include the final unplugging, so one is taken off to count restarts alone.
  const int restarts = device.departures() - (device.unplugged() ? 1 : 0);
  return "device " + std::to_string(number) + ", type " + std::to_string(setup.type) + ": " +
         state + ", " + FlashState(boot.flash(), setup.bootloader.flash) + ", " + Version(boot) +
         ", " + std::to_string(restarts) + " restarts" +
         Expected(boot.flash(), setup.bootloader.profile, expected);
}

std::string UsbCompanionSummary(int number, UsbDevice& device,
                                const std::vector<uint8_t>* expected) {
  // The device must carry a module. Both the setup and the module pointer are dereferenced without
  // a check.
  const CompanionSetup& setup = *device.setup().companion;
  SerialBootloader& module = *device.companion();
  return "device " + std::to_string(number) + ", module type " + std::to_string(setup.type) + ": " +
         (device.companion_programming() ? "programming itself" : "bootloader") + ", " +
         FlashState(module.flash(), setup.bootloader.flash) + ", " + Version(module) + ", " +
         std::to_string(device.self_programmings()) + " self-programmings" +
         Expected(module.flash(), setup.bootloader.profile, expected);
}

}  // namespace isp::sim
