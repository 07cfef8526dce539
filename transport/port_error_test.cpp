/*
 * Checks, case by case from a table, the line that DescribePortError is expected to give for each
 * PortFault on port "COM9". The expected lines show the path only for no such port, not serial and
 * kOther. Busy and gone lines leave the system's text out. A kOther with neither text nor path
 * reads "cannot be opened".
 */
#include "transport/port_error.h"

#include <gtest/gtest.h>

namespace isp {
namespace {

TEST(PortError, EachFaultReadsAsAPersonNeedsIt) {
  struct Case {
    PortFault fault;
    std::string os_text;
    std::string path;
    std::string line;
  };
  const Case cases[] = {
      {PortFault::kNoSuchPort, "No such file or directory", "/dev/COM9",
       "COM9: no such port (/dev/COM9)"},
      {PortFault::kPermission, "Permission denied", "/dev/ttyUSB0",
       "COM9: permission denied (/dev/ttyUSB0): add your user to the dialout group or install "
       "the udev rules"},
      {PortFault::kBusy, "Device or resource busy", "/dev/ttyUSB0",
       "COM9: in use by another program"},
      {PortFault::kNotSerial, "Inappropriate ioctl for device", "/dev/null",
       "COM9: not a serial port (/dev/null)"},
      {PortFault::kGone, "Input/output error", "/dev/ttyUSB0", "COM9: the device went away"},
      // Anything else: the system's own words and where.
      {PortFault::kOther, "Too many open files", "/dev/ttyS0",
       "COM9: Too many open files (/dev/ttyS0)"},
      {PortFault::kOther, "", "", "COM9: cannot be opened"},
  };
  for (const Case& c : cases) {
    // os_code is 1 in every case and no expected line contains it, so only fault, os_text and path
    // are tested.
    PortError error{c.fault, 1, c.os_text, c.path};
    EXPECT_EQ(DescribePortError("COM9", error), c.line);
  }
}

}  // namespace
}  // namespace isp
