/*
 * Checks ParseModuleText on a text using many keys, on the block kind it picks by family, and on
 * texts it must refuse. It also checks ModuleSummary on a module as it started, after a group
 * erase, after a full rewrite with another identifier, and while it waits at no address.
 */
#include "sim/bus_module_text.h"

#include <gtest/gtest.h>

namespace isp::sim {
namespace {

TEST(ModuleText, ReadsAddressTypeImageAndKeys) {
  BusModuleSetup s;
  std::string image, error;
  ASSERT_TRUE(ParseModuleText(
      "0x1F:217:/tmp/a.bin:kind=2:boot=2.05:state=app:delay=7:lose=3,8195:miss-erase=1:run=4", &s,
      &image, &error))
      << error;
  EXPECT_EQ(s.address, 0x1F);
  EXPECT_EQ(s.type, 217);
  EXPECT_EQ(image, "/tmp/a.bin");
  EXPECT_EQ(s.block_kind, 2);
  EXPECT_EQ(s.boot_version, "2.05");
  EXPECT_FALSE(s.in_bootloader);
  EXPECT_EQ(s.reply_delay_ms, 7u);
  EXPECT_EQ(s.lose_blocks, (std::vector<int>{3, 8195}));
  EXPECT_TRUE(s.miss_erase);
  EXPECT_EQ(s.missing_run, 4);

  // The block kind by family when not given.
  ASSERT_TRUE(ParseModuleText("700:196:x", &s, &image, &error)) << error;
  EXPECT_EQ(s.block_kind, 0);
  ASSERT_TRUE(ParseModuleText("7:159:x", &s, &image, &error)) << error;
  EXPECT_EQ(s.block_kind, 1);
}

TEST(ModuleText, RefusesWhatNoModuleCanBe) {
  // Each must fail with a message; "unstable" fails for lacking '=', "boot=1.2" for having three
  // characters, and "lose=3,,4" for its empty block.
  const char* texts[] = {
      "5:159",           // no image
      "1024:196:x",      // past the last address
      "5:131:x",         // not a bus family
      "0:159:x",         // byte-sum: 0 is the broadcast
      "300:159:x",       // byte-sum: above 255
      "128:217:x",       // 'S': above 127
      "5:196:x:kind=1",  // an address family keeps block kind 0
      "5:159:x:kind=0",  // a group family does not
      "5:196:x:state=unaddressed",
      "5:217:x:boot=1.2",
      "5:217:x:colour=red",
      "5:217:x:unstable",
      "5:217:x:lose=3,,4",
  };
  for (const char* text : texts) {
    BusModuleSetup s;
    std::string image, error;
    EXPECT_FALSE(ParseModuleText(text, &s, &image, &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

TEST(ModuleText, TheSummarySaysWhatTheModuleHolds) {
  // 580 bytes fill five 128-byte blocks, the last one partly; the identifier sits 68 bytes before
  // the end, at offset 512.
  std::vector<uint8_t> image(4 * 128 + 68, 0x5A);
  std::copy_n("AB12", 4, image.end() - 68);
  BusModule same({.address = 0x2A, .type = 159, .image = image, .block_kind = 1});
  EXPECT_EQ(ModuleSummary(same),
            "module 0x002A, type 159: bootloader, blocks 5/5, identifier \"AB12\", as it started");

  // Erased, it holds nothing whole; written anew, another firmware.
  BusModule m({.address = 0x2A, .type = 159, .image = image, .block_kind = 1});
  // Act comes before Hear so that any busy time already over ends first.
  const auto hear = [&m](std::vector<uint8_t> payload, bool broadcast, uint32_t at_ms) {
    ToolFrame frame{.kind = FrameKind::kByteSum, .payload = std::move(payload)};
    m.Act(at_ms);
    m.Hear(frame, broadcast, at_ms, {});
  };
  // The prepare is addressed and arms the module; the erase then comes as a broadcast at 10 ms,
  // and Act at 5000 ms is well past the default 1000 ms erase.
  hear({0xF1, 0xAA}, false, 0);
  hear({0x8B}, true, 10);
  m.Act(5000);
  EXPECT_EQ(ModuleSummary(m),
            "module 0x002A, type 159: bootloader, blocks 0/5, identifier FFFFFFFF, incomplete");
  std::vector<uint8_t> other = image;
  std::copy_n("NEW2", 4, other.end() - 68);
  for (uint8_t block = 0; block < 5; ++block) {
    // The three bytes after 83 are block * 128, high byte first: block 3 gives 384 = 00 01 80,
    // since 3 >> 1 = 1 and uint8_t(3 << 7) = 0x80.
    std::vector<uint8_t> write = {0x83, 0, uint8_t(block >> 1), uint8_t(block << 7)};
    for (size_t i = 0; i < 128; ++i) {
      const size_t at = block * 128u + i;
      // Block 4 runs past the 580-byte image, so its last 60 bytes are padded with 0.
      write.push_back(at < other.size() ? other[at] : 0);
    }
    hear(write, true, 6000);
  }
  EXPECT_EQ(ModuleSummary(m),
            "module 0x002A, type 159: bootloader, blocks 5/5, identifier \"NEW2\", updated");

  BusModule waiting(
      {.address = 0, .type = 217, .image = image, .block_kind = 1, .unaddressed = true});
  // rfind at position 0 tests that the summary starts with this text, which it can only do if the
  // module reports kNoAddress while it awaits the probe.
  EXPECT_EQ(ModuleSummary(waiting).rfind("module at no address, type 217: bootloader", 0), 0u);
}

}  // namespace
}  // namespace isp::sim
