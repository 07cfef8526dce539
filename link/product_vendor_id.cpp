/*
 * Resolves the vendor ID in force: the environment override wins only when it is exactly four hex
 * digits, otherwise the built-in value stands, and the text form names the override or quotes the
 * refused text.
 */
#include "link/product_vendor_id.h"

#include <cstdio>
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
    // Each digit shifts in four more bits, so "12AB" builds 0x1, 0x12, 0x12A, then 0x12AB; four
    // digits never overflow the 16 bits.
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

namespace isp {

std::string VendorIdInForceText() {
  char digits[8];
  // The precision pads to four lowercase digits, so 0x12AB prints as "12ab" and a small value
  // keeps its leading zeros.
  std::snprintf(digits, sizeof digits, "%.4x", ProductVendorId());
  const char* text = std::getenv(kVendorIdVariable);
  if (text == nullptr) return digits;
  if (ParseVendorId(text)) return std::string(digits) + " (" + kVendorIdVariable + ")";
  return std::string(digits) + " (" + kVendorIdVariable + " \"" + text +
         "\" is not four hex digits and is not used)";
}

}  // namespace isp
