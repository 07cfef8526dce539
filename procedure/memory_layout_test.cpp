// The pages of block-kind-1 and -2 images as an attempt writes them: the page ranges of each
// layout, the header pages, the erase sector lists, and images that describe no usable pages.
#include "procedure/memory_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "procedure/testing/memory_rig.h"

namespace isp {
namespace {

using sim::BootloaderSetup;
using sim::testing::Bytes;
using sim::testing::DeviceSetup;
using sim::testing::kDevice;
using sim::testing::KindTwoDevice;
using sim::testing::KindTwoImage;
using sim::testing::MemoryRig;
using sim::testing::RandomBytes;
using sim::testing::SamePages;

// Block kind 1 writes pages 0 to 39 in order, one command each.
TEST(MemoryLayout, BlockKindOneWritesEveryPageBeforeItsTail) {
  Bytes image = RandomBytes(40 * kPageSize + 100, 121);
  // Page 2 is all 0xFF, yet it still appears among the written pages, so this block kind writes
  // blank pages too.
  std::fill_n(image.begin() + 2 * kPageSize, kPageSize, 0xFF);  // sent all the same
  BootloaderSetup setup = DeviceSetup(kDevice, kNoProfile, true, RandomBytes(64 * kPageSize, 122));
  setup.block_kind = 1;
  MemoryRig rig(std::move(setup));
  rig.PutImage(image, kDevice, BlockKind::kHeaderAtEnd);
  // The device is given the four identifier bytes found at image.size() - 68, so that the
  // identification matches the image.
  const size_t identifier = image.size() - 68;  // 72 bytes before the end of the block
  rig.device.memory().set_identifier(
      {image[identifier], image[identifier + 1], image[identifier + 2], image[identifier + 3]});
  EXPECT_EQ(ProgramMemory(rig.pctx, rig.Job(true)), AttemptResult::kSucceeded);
  std::vector<int> pages;
  for (const auto& w : rig.device.writes()) pages.push_back(w.page);
  // The image is 40 * 128 + 100 bytes, so N = 40 * 128 + 104. N - 72 = 40 * 128 + 32, and div 128
  // gives 40 pages.
  std::vector<int> expected(40);  // (N - 72) div 128 with N = image size + 4
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(pages, expected);
  EXPECT_TRUE(SamePages(rig.device.flash(), image, 0, 40));
  // The identifier is asked for exactly once in the attempt.
  EXPECT_EQ(rig.device.memory().identifier_requests(), 1);
}

// The image holds three header pages at 0, 128 and 256, then the data of both devices; it ends at
// 896 + 6 * 128 = 1664 bytes, that is 13 pages.
TEST(MemoryLayout, BlockKindTwoWritesTheDevicesPagesByItsLayout) {
  struct Case {
    const char* name;
    uint16_t type;
    uint8_t layout;
    int device;
    Bytes erase_tail;                             // after the erase command byte
    Bytes blank_check;                            // the blank-check command
    std::vector<std::pair<size_t, int>> sources;  // image offset and pages, in write order
  };
  // Two devices after three header pages: the first has 4 pages at 384, the second 6 at 896.
  const Case cases[] = {
      {"per device, the second", kDevice, 0, 1, {3, 0x31, 0x32, 0x33}, {0x95}, {{896, 6}}},
      {"per device, the first of a panel", 166, 0, 0, {2, 0x21, 0x22}, {0x95, 0x21}, {{384, 4}}},
      {"the whole image", kDevice, 1, 0, {}, {0x95}, {{0, 13}}},
      {"with its header page", kDevice, 2, 1, {}, {0x95}, {{128, 1}, {896, 6}}},
      {"with three header pages", 266, 2, 0, {}, {0x95}, {{0, 3}, {384, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<KindTwoDevice> devices = {{384, 4, {0x21, 0x22}}, {896, 6, {0x31, 0x32, 0x33}}};
    const Bytes image = KindTwoImage(c.layout, devices, 896 + 6 * kPageSize);
    BootloaderSetup setup = DeviceSetup(c.type, kNoProfile, true, RandomBytes(64 * kPageSize, 7));
    setup.block_kind = 2;
    MemoryRig rig(std::move(setup));
    rig.PutImage(image, c.type, BlockKind::kDeviceLayout);
    // Marks the type as loaded in the package; MemoryJobFor reads the loaded types when it sets
    // panel_family_b_loaded.
    rig.set.LoadedTypes.set(c.type);
    rig.device.memory().set_identifier(devices[size_t(c.device)].identifier);
    MemoryJob job = rig.Job(true, c.device);
    // Device c.device is position c.device + 1 of a run of two, so every status line ends with "
    // 1/2" or " 2/2".
    SetRunPosition(job, c.device + 1, 2);

    EXPECT_EQ(ProgramMemory(rig.pctx, job), AttemptResult::kSucceeded);

    // Only the per-device layout appends a sector list to the erase: its count, then its sector
    // bytes. The other layouts erase with the command byte alone.
    EXPECT_EQ(rig.device.erases(), std::vector<Bytes>{c.erase_tail});
    // Only type 166 in the per-device layout sends a device byte after the blank-check command,
    // here the first sector byte 0x21 of device 0.
    EXPECT_EQ(rig.FramesStartingWith(0x95), std::vector<Bytes>{c.blank_check});
    Bytes expected;
    for (const auto& [offset, pages] : c.sources) {
      expected.insert(expected.end(), image.begin() + offset,
                      image.begin() + offset + pages * kPageSize);
    }
    // Whatever the image offsets, the pages land in flash from page 0 on, one after the other:
    // device 1's header page 128 becomes page 0 and its data at 896 becomes pages 1 to 6.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), rig.device.flash().begin()));
    EXPECT_EQ(rig.device.writes().size(), expected.size() / kPageSize);
    for (size_t i = 0; i < rig.device.writes().size(); ++i) {
      EXPECT_EQ(rig.device.writes()[i].page, int(i));
    }
    const std::string position = " " + std::to_string(c.device + 1) + "/2";
    EXPECT_EQ(rig.Phrases()[0], "Erasing" + position);
    EXPECT_EQ(rig.Phrases()[2].ends_with(position), true);
  }
}

// Each case breaks one part of the first device's description and expects the attempt to fail
// before any byte is sent.
TEST(MemoryLayout, ImageThatDescribesNoUsablePagesIsRefusedBeforeTheErase) {
  struct Case {
    const char* name;
    uint8_t layout;
    uint32_t pages;  // of the first device
    size_t sectors;
  };
  const Case cases[] = {
      {"pages past the image", 0, 100000, 2},
      {"a page count that wraps", 2, 0xFFFFFFFF, 0},
      {"a layout no device uses", 7, 4, 2},
      {"a sector list longer than a command", 0, 4, 254},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // At most 50 sector bytes are filled in, whatever count the case declares.
    std::vector<KindTwoDevice> devices = {{384, c.pages, Bytes(std::min<size_t>(c.sectors, 50))}};
    Bytes image = KindTwoImage(c.layout, devices, 384 + 4 * kPageSize);
    // Byte 12 gets the case's sector count, so a count of 254 claims a list too long for one erase
    // command.
    image[12] = uint8_t(c.sectors);
    BootloaderSetup setup = DeviceSetup(kDevice, kNoProfile, true, RandomBytes(64 * kPageSize, 8));
    setup.block_kind = 2;
    const Bytes flash = setup.flash;
    MemoryRig rig(std::move(setup));
    rig.PutImage(image, kDevice, BlockKind::kDeviceLayout);
    EXPECT_EQ(ProgramMemory(rig.pctx, rig.Job(true)), AttemptResult::kFailed);
    // No frame at all is sent, not even the unlock or the erase.
    EXPECT_TRUE(rig.device.frames().empty());
    EXPECT_EQ(rig.device.flash(), flash);
    // The refused attempt still opens its write line and marks it ERROR in the error attribute.
    EXPECT_EQ(rig.Mark(rig.status.CurrentLine()), "ERROR");
    EXPECT_EQ(rig.MarkAttribute(rig.status.CurrentLine()), attr::kError);
  }
}

}  // namespace
}  // namespace isp
