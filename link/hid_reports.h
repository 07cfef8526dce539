// The layout of HID reports, the same in both directions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace isp {

// Report streams: every report is report ID 1, a sequence byte (the report's number in bits 0-6,
// bit 7 on the last report) and 62 stream bytes. A stream is a 16-bit count, high byte first,
// and that many payload bytes.
inline constexpr uint8_t kHidStreamReportId = 1;
inline constexpr size_t kHidReportSize = 64;
inline constexpr size_t kHidReportData = 62;
inline constexpr uint8_t kHidLastReportBit = 0x80;
inline constexpr uint8_t kHidReportNumberMask = 0x7F;

// Single reports: report ID 1 carries up to 32 payload bytes, report ID 2 up to 132.
inline constexpr uint8_t kHidShortReportId = 1;
inline constexpr uint8_t kHidLongReportId = 2;
inline constexpr size_t kHidShortReportPayload = 32;
inline constexpr size_t kHidLongReportPayload = 132;

}  // namespace isp
