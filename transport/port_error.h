// Why an operation on a serial port failed, in one small value: what failed, the system's code
// and its own words, and the device path that was tried. Each platform backend translates its
// errors into it once; everything above reads the value, never an errno or a Win32 code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace isp {

enum class PortFault : uint8_t {
  kNone,
  kNoSuchPort,  // nothing by that name
  kPermission,  // there, but this user may not open it
  kBusy,        // another program holds it
  kNotSerial,   // a file, a folder or a device that is not a serial line
  kGone,        // it was open and the device went away
  kOther,       // anything else: the system's own words say what
};

struct PortError {
  PortFault fault = PortFault::kNone;
  uint32_t os_code = 0;
  std::string os_text;  // the system's text for os_code
  std::string path;     // the device path tried, resolved where it is a link

  explicit operator bool() const { return fault != PortFault::kNone; }
};

// The line a person reads: "COM9: no such port (/dev/COM9)", "COM7: permission denied
// (/dev/ttyUSB0): add your user to the dialout group or install the udev rules", "COM7: in use by
// another program", "COM7: not a serial port (/work/file)", "COM7: the device went away".
std::string DescribePortError(std::string_view port, const PortError& error);

}  // namespace isp
