// The report lengths a HID device declares in its report descriptor, counted the way the Windows
// HID class reports them: the longest report of each direction plus one byte for the report ID,
// which is counted even when the device numbers no reports (it is then 0 and not sent on the bus).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace isp {

struct HidReportLengths {
  uint16_t input_length = 0;   // report ID included; 0 when the device has no input report
  uint16_t output_length = 0;  // report ID included; 0 when the device has no output report
  bool numbered = false;       // the descriptor declares report IDs
};

// Nothing when the descriptor is cut inside an item or its reports exceed 65535 bytes.
std::optional<HidReportLengths> ReportLengthsFromDescriptor(std::span<const uint8_t> descriptor);

}  // namespace isp
