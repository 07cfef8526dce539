/*
 * Exercises the container reader on files built in memory: a zero-filled program of
 * kContainerStart bytes, followed by blocks written with the markers, little-endian sizes and
 * scrambling the reader expects. The scan tests first compare LocateBlock with the byte-by-byte
 * reference scan on random files and on files with long gaps, then pin single cases to the rules
 * of the window. The load tests locate block 1 and load it, damage its bytes, or hand
 * LoadBlockImage made-up locations. The last test covers a named resource, whose bytes are the
 * image and then the check value, with no marker or size.
 */
#include "firmware/container.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <random>
#include <vector>

#include "firmware/block_scrambling.h"
#include "firmware/markers.h"
#include "firmware/testing/reference_scan.h"

namespace isp {
namespace {

// Writes `bytes` at `at`, growing the file first when the write runs past its end; any gap the
// growth opens is zero-filled by resize.
void Put(std::vector<uint8_t>& file, uint64_t at, std::span<const uint8_t> bytes) {
  if (file.size() < at + bytes.size()) file.resize(at + bytes.size());
  std::copy(bytes.begin(), bytes.end(), file.begin() + at);
}

void PutLe32(std::vector<uint8_t>& file, uint64_t at, uint32_t v) {
  // Low byte first, matching the little-endian N and check fields of the container format.
  const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  Put(file, at, b);
}

// Appends a scrambled block and returns the offset of its image.
uint64_t AppendBlock(std::vector<uint8_t>& file, int kind, const std::vector<uint8_t>& image) {
  // Marker, then N = image length + 4, then the scrambled image written straight into the file,
  // then the check value that Scramble returns. The returned offset is what LocateBlock should
  // report as image_offset.
  Put(file, file.size(), BlockMarkers()[kind]);
  PutLe32(file, file.size(), uint32_t(image.size() + 4));
  const uint64_t at = file.size();
  file.resize(at + image.size());
  const uint32_t check = Scramble(image, file.data() + at);
  PutLe32(file, file.size(), check);
  return at;
}

// Deterministic for a given seed, so every case and failure repeats from run to run.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

// The scan starts at kContainerStart, so the first byte appended to this file is the first byte
// the scan reads.
std::vector<uint8_t> EmptyProgram() { return std::vector<uint8_t>(kContainerStart, 0); }

TEST(ContainerScan, AgreesWithTheByteByByteReaderOnPlantedMarkers) {
  // Random files with whole, split, zero-size and overlapping markers near each other and near
  // the end of the file: every block number must be located exactly as the reference does.
  std::mt19937 rng(7);
  // 400 rounds, each with 1 to 6 pieces, every piece preceded by 0 to 39 random bytes and using a
  // marker of a random kind.
  for (int round = 0; round < 400; ++round) {
    std::vector<uint8_t> file = EmptyProgram();
    const int pieces = 1 + int(rng() % 6);
    for (int p = 0; p < pieces; ++p) {
      std::vector<uint8_t> gap = RandomBytes(rng() % 40, rng());
      Put(file, file.size(), gap);
      const Marker& m = BlockMarkers()[rng() % 3];
      switch (rng() % 5) {
        case 0:  // a marker with a zero size
          Put(file, file.size(), m);
          PutLe32(file, file.size(), 0);
          break;
        case 1:  // a marker split by other bytes
          Put(file, file.size(), std::span(m).first(8));
          // The inserted byte is random, so this piece checks that a marker broken in two is never
          // matched.
          file.push_back(uint8_t(rng()));
          Put(file, file.size(), std::span(m).subspan(8));
          PutLe32(file, file.size(), 20);
          break;
        case 2:  // a marker with a small size, its payload following
          Put(file, file.size(), m);
          // Sizes run from 0 to 29, and no payload is written, so the following gaps and pieces
          // become the payload that the scan skips.
          PutLe32(file, file.size(), rng() % 30);
          break;
        case 3: {  // the last byte of a kind-0 marker starts a kind-1 marker after N = 0
          Put(file, file.size(), BlockMarkers()[0]);
          PutLe32(file, file.size(), 0);
          // The kind-1 marker is written without its first byte, after a kind-0 marker whose N is
          // 0; the test only requires both scans to agree on whether a marker is seen here.
          Put(file, file.size(), std::span(BlockMarkers()[1]).subspan(1));
          PutLe32(file, file.size(), 12);
          break;
        }
        default:  // a marker cut off by the end of the file
          // From 0 to 16 marker bytes with no size field, so a whole marker can sit right at the
          // end of the file.
          Put(file, file.size(), std::span(m).first(rng() % 17));
      }
    }
    std::vector<uint8_t> tail = RandomBytes(rng() % 14, rng());
    Put(file, file.size(), tail);
    // One block number past the pieces is asked for, so both scans must also agree that the search
    // runs out.
    for (int r = 1; r <= pieces + 1; ++r) {
      std::optional<BlockLocation> want = testing::ReferenceLocate(file, r);
      std::optional<BlockLocation> got = LocateBlock(file, r);
      // ASSERT rather than EXPECT, because `got` is dereferenced below only when both scans found
      // the block.
      ASSERT_EQ(want.has_value(), got.has_value()) << "round " << round << " block " << r;
      if (!want) break;
      EXPECT_EQ(want->kind, got->kind);
      EXPECT_EQ(want->block_size, got->block_size);
      EXPECT_EQ(want->image_offset, got->image_offset);
    }
  }
}

TEST(ContainerScan, AgreesWithTheByteByByteReaderOnLongGaps) {
  // Gaps longer than the fast reader's search slices, with markers on slice borders.
  for (uint64_t gap : {65'520ull, 65'536ull, 65'551ull, 131'072ull + 3}) {
    std::vector<uint8_t> file = EmptyProgram();
    Put(file, kContainerStart + gap, BlockMarkers()[2]);
    PutLe32(file, file.size(), 8);
    // N = 8 covers a 4-byte image and a 4-byte check value, so the scan must skip exactly these 8
    // bytes before it searches again.
    file.resize(file.size() + 8);
    Put(file, file.size() + gap, BlockMarkers()[0]);
    PutLe32(file, file.size(), 5);
    // The 20 bytes after N = 5 keep the second marker clear of the last 8 bytes of the file.
    file.resize(file.size() + 20);
    for (int r = 1; r <= 3; ++r) {
      std::optional<BlockLocation> want = testing::ReferenceLocate(file, r);
      std::optional<BlockLocation> got = LocateBlock(file, r);
      ASSERT_EQ(want.has_value(), got.has_value()) << "gap " << gap << " block " << r;
      if (want) {
        EXPECT_EQ(want->image_offset, got->image_offset);
      }
    }
  }
}

// `kind` is compared only when `found` is true; rows that expect nothing put 0 there.
struct ScanCase {
  const char* name;
  std::vector<uint8_t> (*make)();
  int block;
  bool found;
  uint8_t kind;
};

std::vector<uint8_t> NoMarker() {
  std::vector<uint8_t> f = EmptyProgram();
  // Relies on seed 1 producing no marker in these 5000 bytes.
  Put(f, f.size(), RandomBytes(5000, 1));
  return f;
}
std::vector<uint8_t> MarkerBeforeTheContainerStart() {
  std::vector<uint8_t> f = EmptyProgram();
  // Offset 1000 lies far below kContainerStart, so the scan never reaches this marker.
  Put(f, 1000, BlockMarkers()[0]);
  PutLe32(f, 1016, 100);
  Put(f, f.size(), RandomBytes(200, 2));
  return f;
}
std::vector<uint8_t> SplitMarker() {
  std::vector<uint8_t> f = EmptyProgram();
  Put(f, f.size(), std::span(BlockMarkers()[0]).first(8));
  // A single zero byte between the two halves is enough to break the marker.
  f.push_back(0);
  Put(f, f.size(), std::span(BlockMarkers()[0]).subspan(8));
  PutLe32(f, f.size(), 10);
  f.resize(f.size() + 40);
  return f;
}
std::vector<uint8_t> BackToBack() {
  std::vector<uint8_t> f = EmptyProgram();
  AppendBlock(f, 0, RandomBytes(100, 3));
  // The second block is found only if the scan skips the first block's payload by its N.
  AppendBlock(f, 2, RandomBytes(200, 4));
  return f;
}
std::vector<uint8_t> ZeroSizeThenBlock() {
  std::vector<uint8_t> f = EmptyProgram();
  // A kind-1 marker with N = 0 does not count, so the real kind-1 block after it becomes block 1
  // and there is no block 2.
  Put(f, f.size(), BlockMarkers()[1]);
  PutLe32(f, f.size(), 0);
  AppendBlock(f, 1, RandomBytes(50, 5));
  return f;
}
std::vector<uint8_t> MarkerInTheLastBytes() {
  // The marker ends 8 bytes before the end: the window never reads that far.
  std::vector<uint8_t> f = EmptyProgram();
  Put(f, f.size(), BlockMarkers()[0]);
  PutLe32(f, f.size(), 4);
  f.resize(f.size() + 3);
  return f;
}
std::vector<uint8_t> MarkerJustReadable() {
  // The marker ends 9 bytes before the end: found, though its block is cut short.
  std::vector<uint8_t> f = EmptyProgram();
  Put(f, f.size(), BlockMarkers()[0]);
  PutLe32(f, f.size(), 4);
  f.resize(f.size() + 4);
  return f;
}
// Only 5 bytes follow the container start, fewer than one 16-byte window.
std::vector<uint8_t> TooShortForAnyWindow() { return std::vector<uint8_t>(kContainerStart + 5); }

TEST(ContainerScan, LocatesByTheRulesOfTheWindow) {
  const ScanCase cases[] = {
      {"no marker after the start", NoMarker, 1, false, 0},
      {"a marker before the start", MarkerBeforeTheContainerStart, 1, false, 0},
      {"a split marker", SplitMarker, 1, false, 0},
      {"back to back, first", BackToBack, 1, true, 0},
      {"back to back, second", BackToBack, 2, true, 2},
      {"back to back, no third", BackToBack, 3, false, 0},
      {"a zero size does not count", ZeroSizeThenBlock, 1, true, 1},
      {"only one block after a zero size", ZeroSizeThenBlock, 2, false, 0},
      {"a marker in the last 8 bytes", MarkerInTheLastBytes, 1, false, 0},
      {"a marker ending 9 bytes before the end", MarkerJustReadable, 1, true, 0},
      {"a file shorter than a window", TooShortForAnyWindow, 1, false, 0},
  };
  for (const ScanCase& c : cases) {
    std::vector<uint8_t> file = c.make();
    std::optional<BlockLocation> got = LocateBlock(file, c.block);
    EXPECT_EQ(got.has_value(), c.found) << c.name;
    // Both conditions are needed so that a scan that finds a block the row does not expect reports
    // only the has_value mismatch.
    if (got && c.found) {
      EXPECT_EQ(got->kind, BlockKind(c.kind)) << c.name;
    }
    // The reference is held to the same expectations, so a change in either scan shows up here.
    EXPECT_EQ(testing::ReferenceLocate(file, c.block).has_value(), c.found)
        << c.name << " (reference)";
  }
  // An empty file is shorter even than kContainerStart.
  EXPECT_FALSE(LocateBlock(std::vector<uint8_t>{}, 1));
}

class ContainerLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = EmptyProgram();
    image_ = RandomBytes(1000, 9);
    // One kind-1 block with a 1000-byte image; offset_ is where that image starts in file_.
    offset_ = AppendBlock(file_, 1, image_);
  }
  LoadError Load() {
    std::optional<BlockLocation> block = LocateBlock(file_, 1);
    // A block that cannot be located is reported as kShortRead, so every test compares one
    // LoadError.
    if (!block) return LoadError::kShortRead;
    return LoadBlockImage(file_, *block, buffer_);
  }
  std::vector<uint8_t> file_;
  std::vector<uint8_t> image_;
  uint64_t offset_ = 0;
  ImageBuffer buffer_;
};

TEST_F(ContainerLoad, DescramblesTheImageAgainAndAgain) {
  for (int i = 0; i < 2; ++i) {  // the keys restart for every load
    ASSERT_EQ(Load(), LoadError::kNone);
    // image() must have the original image length, because a vector of a different length would
    // not compare equal.
    EXPECT_EQ(std::vector<uint8_t>(buffer_.image().begin(), buffer_.image().end()), image_);
  }
}

TEST_F(ContainerLoad, RefusesDamage) {
  struct Damage {
    const char* name;
    int64_t at;  // from the image offset; negative from the end of the file
    uint8_t flip;
    LoadError want;
  };
  const Damage cases[] = {
      {"first image byte", 0, 0x01, LoadError::kCheckMismatch},
      {"last image byte", 999, 0x80, LoadError::kCheckMismatch},
      {"check value", -1, 0x01, LoadError::kCheckMismatch},
  };
  for (const Damage& d : cases) {
    // Rebuilds the file for each case, so the flip from the previous case is gone.
    SetUp();
    // A negative `at` counts from the end: -1 gives file_.size() - 1, the last byte of the file
    // and the high byte of the little-endian check value.
    const uint64_t at = d.at >= 0 ? offset_ + d.at : file_.size() + d.at;
    file_[at] ^= d.flip;
    EXPECT_EQ(Load(), d.want) << d.name;
  }
  SetUp();
  // The block is still located, but one byte of its check value is missing.
  file_.resize(file_.size() - 1);  // the check value cut short
  EXPECT_EQ(Load(), LoadError::kShortRead);
  SetUp();
  // The image ends after 500 of its 1000 bytes, so both the image and the check value run short.
  file_.resize(offset_ + 500);  // the image cut short
  EXPECT_EQ(Load(), LoadError::kShortRead);
}

TEST_F(ContainerLoad, RefusesImagesTheBufferCannotHold) {
  // N = 1 and N = 3 are below the 4 bytes of the check value. kSize + 5 gives an image one byte
  // longer than the buffer, and 0xFFFFFFFF is the largest value N can hold.
  const uint32_t sizes[] = {1, 3, uint32_t(ImageBuffer::kSize) + 5, 0xFFFFFFFF};
  for (uint32_t n : sizes) {
    // These locations are made up rather than found by a scan, and they use a kind that the size
    // limit applies to.
    BlockLocation block{n, BlockKind::kHeaderAtEnd, offset_};
    EXPECT_EQ(LoadBlockImage(file_, block, buffer_), LoadError::kTooLarge) << n;
  }
  // Exactly the buffer's size is allowed: it only fails for want of bytes here.
  BlockLocation largest{uint32_t(ImageBuffer::kSize) + 4, BlockKind::kHeaderAtEnd, offset_};
  // N = kSize + 4 gives an image of exactly kSize bytes, but the file holds only 1000 of them.
  EXPECT_EQ(LoadBlockImage(file_, largest, buffer_), LoadError::kShortRead);
}

TEST_F(ContainerLoad, BytesPastAShorterImageReadAsZero) {
  std::vector<uint8_t> longer = RandomBytes(5000, 10);
  std::vector<uint8_t> file = EmptyProgram();
  AppendBlock(file, 2, longer);
  // Fills the buffer with a 5000-byte image first, so the check below shows that loading the
  // shorter image clears those bytes.
  ASSERT_EQ(LoadBlockImage(file, *LocateBlock(file, 1), buffer_), LoadError::kNone);
  ASSERT_EQ(Load(), LoadError::kNone);
  const auto all = buffer_.all();
  // Bytes 1000 to 5999 held the longer image and must read as zero after the 1000-byte image is
  // loaded.
  EXPECT_TRUE(
      std::all_of(all.begin() + 1000, all.begin() + 6000, [](uint8_t b) { return b == 0; }));
}

TEST(ContainerResource, LoadsAndChecksANamedResource) {
  ImageBuffer buffer;
  std::vector<uint8_t> image = RandomBytes(300, 11);
  std::vector<uint8_t> resource(image.size() + 4);
  // Scramble writes the scrambled image into the resource and returns the check value; memcpy puts
  // that value in the last 4 bytes.
  const uint32_t check = Scramble(image, resource.data());
  std::memcpy(resource.data() + image.size(), &check, 4);
  // N = 300 + 4 = 304, the size the caller supplies, since a resource carries no size field of its
  // own.
  const uint32_t n = uint32_t(image.size() + 4);

  ASSERT_EQ(LoadResourceImage(resource, n, buffer), LoadError::kNone);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), buffer.data()));

  std::vector<uint8_t> damaged = resource;
  // Flips the lowest bit of the last byte of the check value.
  damaged[image.size() + 3] ^= 1;
  EXPECT_EQ(LoadResourceImage(damaged, n, buffer), LoadError::kCheckMismatch);
  // Two bytes short of N, so the check value cannot be read in full.
  std::vector<uint8_t> cut(resource.begin(), resource.end() - 2);
  EXPECT_EQ(LoadResourceImage(cut, n, buffer), LoadError::kShortRead);
}

}  // namespace
}  // namespace isp
