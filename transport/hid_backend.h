// USB HID devices behind one small interface: hidapi later, a simulated backend for tests.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace isp {

class HidBackend {
 public:
  virtual ~HidBackend() = default;
  // True when a device is in use.
  virtual bool HasDevice() const = 0;
  // The device's output-report length in bytes (report ID included).
  virtual int OutputReportLength() const = 0;
  // Writes one output report (byte 0 is the report ID). False with `error` filled on failure:
  // the system's message text and code.
  virtual bool WriteReport(std::span<const uint8_t> report, std::string* error_text,
                           uint32_t* error_code) = 0;
};

}  // namespace isp
