/*
 * Derives image size classes from the memory profile table, one class per row with its block size,
 * header place, header offset and profile. The list is built once, on first use, and a search by
 * block size returns the first row whose size matches.
 */
#include "firmware/size_classes.h"

#include <array>

#include "firmware/memory_profile_table.h"

namespace isp {
namespace {

ImageSizeClass ClassOfRow(const MemoryProfileRow& row) {
  return {.block_size = row.block_size,
          .place = row.header_place,
          .header_offset = row.header_offset,
          .memory_profile = row.profile};
}

// One class per profile row, in profile order.
const std::array<ImageSizeClass, kMaxProfile + 1>& Classes() {
  // A function-local static, so the rows are read once, on the first call.
  static const std::array<ImageSizeClass, kMaxProfile + 1> classes = [] {
    std::array<ImageSizeClass, kMaxProfile + 1> out{};
    const std::span<const MemoryProfileRow> rows = MemoryProfileRows();
    // Indexes the row span by position up to kMaxProfile, so MemoryProfileRows must hold at least
    // kMaxProfile + 1 rows.
    for (size_t i = 0; i < out.size(); ++i) out[i] = ClassOfRow(rows[i]);
    return out;
  }();
  return classes;
}

}  // namespace

std::optional<ImageSizeClass> SizeClassFor(uint32_t block_size) {
  for (const ImageSizeClass& c : Classes()) {
    if (c.block_size == block_size) return c;
  }
  return std::nullopt;
}

std::span<const ImageSizeClass> SizeClasses() { return Classes(); }

std::optional<ImageSizeClass> SizeClassForProfile(int profile) {
  const MemoryProfileRow* row = MemoryProfileRowOf(profile);
  // Rows marked without_profile give nothing here, even though Classes() holds a class for them.
  if (row == nullptr || row->without_profile) return std::nullopt;
  return ClassOfRow(*row);
}

}  // namespace isp
