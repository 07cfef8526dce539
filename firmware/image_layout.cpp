/*
 * Finds and decodes an image's 64-byte header, choosing its place by block kind or size class.
 * When no place applies, the version stays "unknown" with status kUnknown. BlockIdentifier reads
 * four identifier bytes the same way, by block kind.
 */
#include "firmware/image_layout.h"

namespace isp {
namespace {

// The 64 bytes at `offset`, or nothing when they do not lie inside the buffer.
std::optional<std::span<const uint8_t, kHeaderSize>> HeaderAt(std::span<const uint8_t> buffer,
                                                              int64_t offset) {
  // Nothing for a negative offset or a header that runs past the buffer end.
  if (offset < 0 || offset + kHeaderSize > int64_t(buffer.size())) return std::nullopt;
  return buffer.subspan(size_t(offset)).first<kHeaderSize>();
}

}  // namespace

ImageIdentity DecodeImageHeader(BlockKind kind, const std::optional<ImageSizeClass>& size_class,
                                uint32_t block_size, std::span<const uint8_t> buffer) {
  ImageIdentity id;
  id.header.version = VersionText::Make(0, HeaderStatus::kUnknown, "unknown");
  // The block size counts 4 bytes beyond the image: block 4100 gives image 4096, with its end
  // header at 4032.
  const int64_t image_size = int64_t(block_size) - 4;
  std::optional<std::span<const uint8_t, kHeaderSize>> header;
  if (kind == BlockKind::kHeaderAtEnd) {
    header = HeaderAt(buffer, image_size - kHeaderSize);
  } else if (kind == BlockKind::kDeviceLayout) {
    header = HeaderAt(buffer, 64);
  } else if (size_class && size_class->place == HeaderPlace::kAtOffset) {
    header = HeaderAt(buffer, size_class->header_offset);
  } else if (size_class && size_class->place == HeaderPlace::kLegacy) {
    // Legacy images try header A at the end first; the fallback below runs only when it is not
    // valid.
    id.header = DecodeHeader(*HeaderAt(buffer, image_size - kHeaderSize));
    if (id.header.version.status() != HeaderStatus::kValid) {
      // The signature comes from the image's last 128 bytes, and header B is the 64 bytes just
      // before them.
      const auto tail = buffer.subspan(size_t(image_size) - 128).first<128>();
      DecodedLegacy legacy =
          DecodeLegacy(*HeaderAt(buffer, image_size - 192), LegacySignature(tail));
      id.header = legacy.header;
      id.clock_flag = legacy.clock_flag;
    }
    return id;
  }
  // A kSizeClass image with no class keeps the unknown header.
  if (header) id.header = DecodeHeader(*header);
  return id;
}

std::string BlockIdentifier(BlockKind kind, uint32_t block_size, std::span<const uint8_t> buffer) {
  auto byte = [&](int64_t i) -> char {
    // Out-of-range indices read as '\0', so the result always has four characters.
    return i >= 0 && i < int64_t(buffer.size()) ? char(buffer[size_t(i)]) : '\0';
  };
  const int64_t n = block_size;
  if (kind == BlockKind::kHeaderAtEnd) {
    // The four bytes before the end header: block 4100 gives bytes 4028 to 4031, with the header
    // at 4032.
    return {byte(n - 72), byte(n - 71), byte(n - 70), byte(n - 69)};
  }
  // Bytes 8 to 11 taken in reverse order.
  if (kind == BlockKind::kDeviceLayout) return {byte(11), byte(10), byte(9), byte(8)};
  return {};
}

}  // namespace isp
