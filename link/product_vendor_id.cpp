#include "link/product_vendor_id.h"

#include <cstdlib>

namespace isp {

std::optional<uint16_t> ParseVendorId(std::string_view text) {
  if (text.size() != 4) return std::nullopt;
  uint16_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = uint16_t(value << 4 | digit);
  }
  return value;
}

uint16_t ProductVendorId() {
  const char* text = std::getenv(kVendorIdVariable);
  if (text == nullptr) return kProductVendorId;
  return ParseVendorId(text).value_or(kProductVendorId);
}

}  // namespace isp
