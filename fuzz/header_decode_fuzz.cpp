// Fuzzes the identification header decoder, the legacy decoder and the language search, and the
// header place of every size class over an arbitrary image.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "firmware/image_buffer.h"
#include "firmware/image_layout.h"
#include "firmware/size_classes.h"
#include "firmware/version_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t header[isp::kHeaderSize] = {};
  std::memcpy(header, data, size < sizeof header ? size : sizeof header);
  isp::DecodedHeader decoded = isp::DecodeHeader(header);
  if (decoded.version.bytes.size() > 255) __builtin_trap();
  uint16_t signature = size >= 2 ? uint16_t(data[0] << 8 | data[1]) : 0;
  isp::DecodeLegacy(header, signature);
  isp::LanguageFromText(std::string_view(reinterpret_cast<const char*>(data), size), 255);
  isp::LanguageAbbreviation(size > 0 ? data[0] : 0);

  // The input as the start of an image of each size class, the rest of the buffer zero.
  static isp::ImageBuffer* buffer = new isp::ImageBuffer();
  for (const isp::ImageSizeClass& c : isp::SizeClasses()) {
    std::span<uint8_t> out = buffer->BeginLoad(c.image_size());
    std::memcpy(out.data(), data, size < out.size() ? size : out.size());
    isp::DecodeImageHeader(isp::BlockKind::kSizeClass, c, c.block_size, buffer->all());
  }
  return 0;
}
