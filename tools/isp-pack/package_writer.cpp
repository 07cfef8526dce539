/*
 * Builds a package by appending firmware blocks to a copy of the base program. CheckBlock decides
 * whether an image can travel as its kind. BuildPackage writes each block as its kind's marker, a
 * 4-byte little-endian N (the image length + 4), the scrambled image and a 4-byte check value. It
 * then re-reads the result with LocateBlock to confirm the reader finds every block at the offset
 * written, and no block beyond them.
 */
#include "tools/isp-pack/package_writer.h"

#include "firmware/block_kind.h"
#include "firmware/block_scrambling.h"
#include "firmware/container.h"
#include "firmware/image_buffer.h"
#include "firmware/markers.h"
#include "firmware/size_classes.h"

namespace isp::pack {
namespace {

// Writes the least significant byte first: 0x01020304 becomes 04 03 02 01.
void AppendLe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

bool CheckBlock(const PackageBlock& block, std::string* error) {
  // N is computed in 64 bits, so an oversized image cannot wrap before the UINT32_MAX test.
  // Example: a 32768-byte image gives N = 32772.
  const uint64_t n = uint64_t(block.image.size()) + 4;
  const BlockKind kind = BlockKind(block.kind);
  if (kind == BlockKind::kSizeClass) {
    if (!SizeClassFor(uint32_t(n)) || n > UINT32_MAX) {
      *error = "an image of " + std::to_string(block.image.size()) +
               " bytes fits no size class of a kind-0 block";
      return false;
    }
    return true;
  }
  if (kind == BlockKind::kHeaderAtEnd || kind == BlockKind::kDeviceLayout) {
    if (block.image.size() > ImageBuffer::kSize) {
      *error = "an image of " + std::to_string(block.image.size()) +
               " bytes is longer than the 16 MiB image buffer";
      return false;
    }
    return true;
  }
  *error = "block kind " + std::to_string(block.kind) + " does not exist (0, 1 or 2)";
  return false;
}

bool BuildPackage(std::span<const uint8_t> base, std::span<const PackageBlock> blocks,
                  std::vector<uint8_t>* package, std::string* error) {
  // A base that already yields a block 1 would be read ahead of every appended block.
  if (LocateBlock(base, 1)) {
    *error = "the base already carries a firmware block (a marker after offset 487424)";
    return false;
  }
  // Reserves room for the base, padded to kContainerStart, plus each block's marker, N, image and
  // check value.
  size_t total = std::max<size_t>(base.size(), kContainerStart);
  for (const PackageBlock& block : blocks) {
    if (!CheckBlock(block, error)) return false;
    total += kMarkerSize + 4 + block.image.size() + 4;
  }
  std::vector<uint8_t> out;
  out.reserve(total);
  out.assign(base.begin(), base.end());
  if (out.size() < kContainerStart) out.resize(kContainerStart, 0);
  std::vector<uint64_t> image_offsets;
  for (const PackageBlock& block : blocks) {
    // Indexing by kind relies on CheckBlock above having refused every kind other than 0, 1 and 2.
    const Marker& marker = BlockMarkers()[block.kind];
    out.insert(out.end(), marker.begin(), marker.end());
    AppendLe32(out, uint32_t(block.image.size() + 4));
    const size_t at = out.size();
    image_offsets.push_back(at);
    out.resize(at + block.image.size());
    // Scramble writes the scrambled image in place and returns the check value, which is appended
    // right after it.
    const uint32_t check = Scramble(block.image, out.data() + at);
    AppendLe32(out, check);
  }
  // The reader must find exactly these blocks: the last bytes of the base could otherwise join
  // the first marker into another one.
  for (size_t i = 0; i <= blocks.size(); ++i) {
    std::optional<BlockLocation> found = LocateBlock(out, int(i + 1));
    const bool expected =
        i < blocks.size() ? found && found->image_offset == image_offsets[i] : !found;
    if (!expected) {
      *error = "the reader would not find block " + std::to_string(i + 1) +
               " where it was written; the end of the base joins the markers";
      return false;
    }
  }
  *package = std::move(out);
  return true;
}

}  // namespace isp::pack
