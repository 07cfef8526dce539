/*
 * Tests the text side of isp-sim's USB devices. ParseCompanionText turns a module's
 * TYPE:IMAGE[:key=value] text into a CompanionText. FlashHolds compares a flash with an image over
 * only the pages a memory profile verifies. UsbDeviceSummary and UsbCompanionSummary each render
 * one line, for a host and for its module. The summary test writes a version header into the
 * module's flash before the UsbDevice is built, then changes a byte in both flashes to watch the
 * lines turn from "as it started" to "changed".
 */
#include "sim/usb_device_text.h"

#include <gtest/gtest.h>

#include "firmware/memory_profiles.h"
#include "firmware/version_header.h"
#include "tools/isp-pack/header_writer.h"

namespace isp::sim {
namespace {

using Bytes = std::vector<uint8_t>;

// Keys may follow the image in any order, and the programming time is read as milliseconds into
// self_programming_ms.
TEST(CompanionText, ReadsTypeImageAndKeys) {
  CompanionText c;
  std::string error;
  ASSERT_TRUE(ParseCompanionText("308:/tmp/m.bin:programming=9000:expect=/tmp/new.bin", &c, &error))
      << error;
  EXPECT_EQ(c.type, 308);
  EXPECT_EQ(c.image, "/tmp/m.bin");
  EXPECT_EQ(c.self_programming_ms, 9000u);
  EXPECT_EQ(c.expect, "/tmp/new.bin");

  // Parsing into the same object again shows that absent keys go back to their defaults instead of
  // keeping 9000 and /tmp/new.bin from the first parse.
  ASSERT_TRUE(ParseCompanionText("39:m.bin", &c, &error)) << error;
  EXPECT_EQ(c.type, 39);
  EXPECT_EQ(c.self_programming_ms, CompanionSetup{}.self_programming_ms);
  EXPECT_TRUE(c.expect.empty());
}

// Every text must be refused with a non-empty error: 105 is a host's type, and 600001 ms is more
// than programming= accepts.
TEST(CompanionText, RefusesWhatNoModuleCanBe) {
  for (const char* text : {
           "100",                     // no image
           "100:",                    // an empty image name
           "105:m.bin",               // a host, not a module
           "x:m.bin",                 // no number
           "100:m.bin:programming=",  // no time
           "100:m.bin:programming=600001",
           "100:m.bin:expect=",  // no image to compare with
           "100:m.bin:colour=red",
           "100:m.bin:programming",
       }) {
    CompanionText c;
    std::string error;
    EXPECT_FALSE(ParseCompanionText(text, &c, &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

// The comparison covers the pages the tool verifies, no more: what lies past them may differ.
TEST(UsbDeviceText, TheFlashHoldsAnImageByTheVerifiedPages) {
  const int profile = 1;
  const ProfilePages pages = *PagesOfProfile(profile);
  // The byte end of the last verified page; the image reaches two whole pages past it.
  const size_t verified = size_t(pages.last_verify) * kPageSize;
  Bytes image(verified + 2 * kPageSize, 0x5A);
  Bytes flash = image;
  // The last byte lies past the verified pages, so a difference there still counts as holding the
  // image.
  flash.back() = 0x00;
  EXPECT_TRUE(FlashHolds(flash, profile, image));
  // The last byte of the last verified page falls inside the comparison.
  flash[verified - 1] = 0x00;
  EXPECT_FALSE(FlashHolds(flash, profile, image));
  EXPECT_FALSE(FlashHolds(Bytes(verified - 1, 0x5A), profile, image));  // too short
}

// The lines of isp-sim's summary for a host and its module.
TEST(UsbDeviceText, TheSummaryTellsStateFlashVersionAndTheExpectedImage) {
  UsbDeviceSetup setup = UsbDeviceSetup::ForCode(105);
  setup.companion = CompanionSetup::ForCode(100);
  Bytes& module_flash = setup.companion->bootloader.flash;
  std::array<uint8_t, kHeaderSize> header{};
  pack::HeaderFields fields;
  fields.type = 100;
  fields.version = "1.06";
  std::string error;
  ASSERT_TRUE(pack::WriteHeader(fields, &header, &error)) << error;
  // The header goes in before the device is built, so the module starts at version 1.06, and
  // expected is a copy of exactly that flash.
  std::copy(header.begin(), header.end(), module_flash.begin() + kFirmwareIdentityOffset);
  const Bytes expected = module_flash;
  UsbDevice device(setup);
  // The host's flash is left untouched, so its first line counts every byte as erased and finds no
  // version.
  const std::string size = std::to_string(device.bootloader().flash().size());
  const std::string module_size = std::to_string(module_flash.size());
  // Counts the 0xFF bytes, the value the summaries count as erased.
  const auto erased = [](const Bytes& flash) {
    return std::to_string(std::count(flash.begin(), flash.end(), 0xFF));
  };

  EXPECT_EQ(UsbDeviceSummary(2, device), "device 2, type 105: attached, flash as it started (" +
                                             size + " of " + size +
                                             " bytes erased), version none, 0 restarts");
  EXPECT_EQ(UsbCompanionSummary(2, device, &expected),
            "device 2, module type 100: bootloader, flash as it started (" + erased(expected) +
                " of " + module_size +
                " bytes erased), version 1.06, 0 self-programmings, matches the "
                "expected image");

  // One written byte in each flash after construction makes both lines say "changed", and the
  // module's flash now differs from expected.
  device.companion()->flash()[0] = 0x00;
  device.bootloader().flash()[0] = 0x00;
  EXPECT_EQ(UsbCompanionSummary(2, device, &expected),
            "device 2, module type 100: bootloader, flash changed (" +
                erased(device.companion()->flash()) + " of " + module_size +
                " bytes erased), version 1.06, 0 self-programmings, differs from the expected "
                "image");
  // Only substrings are checked, because the host's erased count has changed; it is compared with
  // the module's image, so it differs too.
  EXPECT_NE(UsbDeviceSummary(2, device, &expected).find("flash changed"), std::string::npos);
  EXPECT_NE(UsbDeviceSummary(2, device, &expected).find(", differs from the expected image"),
            std::string::npos);
}

}  // namespace
}  // namespace isp::sim
