/*
 * Builds synthetic images and reads them back through the firmware loader code, checking that
 * headers decode, identifiers sit where kinds 1 and 2 look for them, and check-table entries match
 * their pages. Shapes that no block can carry must be refused with an error message. The last test
 * packs three synthesized blocks, one of each kind, after a base and checks that each one loads
 * back byte for byte.
 */
#include "tools/isp-pack/image_synth.h"

#include <gtest/gtest.h>

#include "firmware/container.h"
#include "firmware/image_buffer.h"
#include "firmware/image_layout.h"
#include "firmware/memory_profiles.h"
#include "firmware/size_classes.h"
#include "sim/page_check.h"
#include "tools/isp-pack/package_writer.h"

namespace isp::pack {
namespace {

// Reads little-endian, treating bytes past the image end as zero, like the synthesizer's padded
// reader. This matters where a table entry runs off the image.
uint32_t Le32(const std::vector<uint8_t>& image, uint64_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    if (at + i < image.size()) v |= uint32_t(image[at + i]) << (8 * i);
  }
  return v;
}

// Every size class: the header decodes at the place the loader reads it, and every table-checked
// page that a device is asked about checks to its table entry (even where the table runs onto
// the header or past the image end). Profile 13's entries from 1984 on are the second module's
// pages from its page 0, which holds image page 1985: entry q checks image page q + 1 there.
TEST(SynthesizedImages, CarryHeaderAndCheckTableForEverySizeClass) {
  for (const ImageSizeClass& c : SizeClasses()) {
    ImageShape shape;
    shape.block_size = c.block_size;
    // Seeding with the block size gives each class different content, so a table entry cannot
    // match its page by coincidence across classes.
    shape.seed = c.block_size;
    // Format 5, type 146, language 1; the test then expects type 146 back from the decoder.
    shape.header = HeaderFields{5, 146, "2.34", "2024-05-06", "Synthetic", 1};
    std::vector<uint8_t> image;
    std::string error;
    ASSERT_TRUE(SynthesizeImage(shape, &image, &error)) << c.block_size << ": " << error;
    // A size-class block size N is the image length plus 4.
    ASSERT_EQ(image.size() + 4, c.block_size);

    ImageBuffer buffer;
    std::span<uint8_t> out = buffer.BeginLoad(image.size());
    std::copy(image.begin(), image.end(), out.begin());
    ImageIdentity id = DecodeImageHeader(BlockKind::kSizeClass, c, c.block_size, buffer.all());
    EXPECT_EQ(id.header.version.status(), HeaderStatus::kValid) << c.block_size;
    EXPECT_EQ(id.header.type, 146) << c.block_size;

    std::optional<ProfilePages> pages = PagesOfProfile(c.memory_profile);
    ASSERT_TRUE(pages) << c.memory_profile;
    // Profiles whose pages are not checked against a table have no entries to compare.
    if (pages->check != PageCheckSource::kTable) continue;
    const int end = std::min(pages->last_verify, pages->table_end);
    for (int q = pages->first_page; q < end; ++q) {
      const int at = c.memory_profile == 13 && q >= 1984 ? q + 1 : q;
      std::span<const uint8_t, kPageSize> page(image.data() + size_t(at) * kPageSize, kPageSize);
      ASSERT_EQ(sim::PageCheck(page), Le32(image, pages->table_base + 4ull * q))
          << "profile " << c.memory_profile << " page " << q;
    }
  }
}

TEST(SynthesizedImages, PlaceIdentifiersOfKindsOneAndTwo) {
  for (BlockKind kind : {BlockKind::kHeaderAtEnd, BlockKind::kDeviceLayout}) {
    ImageShape shape;
    shape.kind = kind;
    shape.image_size = 4096;
    shape.identifier = "AB12";
    // Format 6 with an empty name, so H19..H50 are all spaces; language 255 is passed through as
    // is.
    shape.header = HeaderFields{6, 301, "1.02.003", "2025-01-02", "", 255};
    std::vector<uint8_t> image;
    std::string error;
    ASSERT_TRUE(SynthesizeImage(shape, &image, &error)) << error;
    ImageBuffer buffer;
    std::span<uint8_t> out = buffer.BeginLoad(image.size());
    std::copy(image.begin(), image.end(), out.begin());
    // 4100 is the 4096-byte image plus 4, the block size the readers take.
    EXPECT_EQ(BlockIdentifier(kind, 4100, buffer.all()), "AB12");
    ImageIdentity id = DecodeImageHeader(kind, std::nullopt, 4100, buffer.all());
    EXPECT_EQ(id.header.type, 301);
  }
}

TEST(SynthesizedImages, RefuseWhatNoBlockCanCarry) {
  struct Case {
    const char* name;
    ImageShape shape;
  };
  // Each case trips a different refusal: 40000 is in no class, 60 is below the 68 bytes a kind-1
  // image needs, 16 MiB + 1 exceeds the buffer, an empty identifier is not four bytes, and kind 3
  // is outside 0..2.
  const Case cases[] = {
      {"kind-0 N in no class", ImageShape{BlockKind::kSizeClass, 40'000, 0, 1, std::nullopt, ""}},
      {"kind-1 too short for its header",
       ImageShape{BlockKind::kHeaderAtEnd, 0, 60, 1, std::nullopt, "ABCD"}},
      {"kind-2 above the buffer",
       ImageShape{BlockKind::kDeviceLayout, 0, (16u << 20) + 1, 1, std::nullopt, "ABCD"}},
      {"kind-1 without identifier",
       ImageShape{BlockKind::kHeaderAtEnd, 0, 4096, 1, std::nullopt, ""}},
      {"kind 3", ImageShape{BlockKind(3), 0, 4096, 1, std::nullopt, "ABCD"}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> image;
    std::string error;
    EXPECT_FALSE(SynthesizeImage(c.shape, &image, &error)) << c.name;
    // Each refusal must also say why, not just return false.
    EXPECT_FALSE(error.empty()) << c.name;
  }
}

TEST(PackageWriter, BlocksReadBackByteIdentical) {
  std::vector<PackageBlock> blocks;
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    // Seeds 1..3 give kinds 0, 1 and 2. Kind 0 uses the profile-22 block size, while kinds 1 and 2
    // use the 700-byte length.
    ImageShape shape{BlockKind(seed - 1),
                     SizeClassForProfile(22)->block_size,
                     700,
                     seed,
                     HeaderFields{5, uint16_t(200 + seed), "1.00", "2026-01-01", "", 255},
                     "WXYZ"};
    PackageBlock block{uint8_t(seed - 1), {}};
    std::string error;
    ASSERT_TRUE(SynthesizeImage(shape, &block.image, &error)) << error;
    blocks.push_back(std::move(block));
  }
  // The base must survive unchanged at the start of the package.
  std::vector<uint8_t> base(1000, 0x55);  // shorter than the container start: padded
  std::vector<uint8_t> package;
  std::string error;
  ASSERT_TRUE(BuildPackage(base, blocks, &package, &error)) << error;
  EXPECT_TRUE(std::equal(base.begin(), base.end(), package.begin()));

  ImageBuffer buffer;
  for (size_t i = 0; i < blocks.size(); ++i) {
    // Blocks are located by 1-based index, so block i is asked for as i + 1.
    std::optional<BlockLocation> at = LocateBlock(package, int(i + 1));
    ASSERT_TRUE(at);
    EXPECT_EQ(at->kind, BlockKind(blocks[i].kind));
    ASSERT_EQ(LoadBlockImage(package, *at, buffer), LoadError::kNone);
    EXPECT_TRUE(std::equal(blocks[i].image.begin(), blocks[i].image.end(), buffer.data()));
  }

  // A package is not a base: its blocks would be read before the new ones.
  EXPECT_FALSE(BuildPackage(package, blocks, &package, &error));
  // A kind-0 image of a size in no class is refused.
  std::vector<PackageBlock> odd{{0, std::vector<uint8_t>(39'996)}};
  // The refusal comes from the size rule, not from the bytes: the same 39996 zero bytes are
  // accepted as a kind-1 block on the next line.
  EXPECT_FALSE(BuildPackage(base, odd, &package, &error));
  std::vector<PackageBlock> as_kind1{{1, std::vector<uint8_t>(39'996)}};
  EXPECT_TRUE(BuildPackage(base, as_kind1, &package, &error)) << error;
}

}  // namespace
}  // namespace isp::pack
