// The USB vendor ID that the devices of the product line report. The value is ours; since it is
// configuration, ISP_USB_VENDOR_ID (four hex digits) overrides it at run time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace isp {

inline constexpr uint16_t kProductVendorId = 0x3A7C;
inline constexpr char kVendorIdVariable[] = "ISP_USB_VENDOR_ID";

// The vendor ID an override text gives: exactly four hex digits, either case.
std::optional<uint16_t> ParseVendorId(std::string_view text);

// The value in force: the override from the environment when it is valid, else the product
// line's own.
uint16_t ProductVendorId();

// The value in force as four hex digits, with where it comes from when it is not our own:
// "3a7c", or "1234 (ISP_USB_VENDOR_ID)".
std::string VendorIdInForceText();

}  // namespace isp
