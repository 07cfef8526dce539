// What a person needs to know of each serial port to pick one or to write a udev rule for it:
// its name, its device path and, for a USB serial adapter, the adapter's attributes.
#pragma once

#include <string>
#include <vector>

namespace isp {

class SerialBackend;

struct PortInfo {
  std::string name;  // "COM7", "ttyUSB0"
  std::string path;  // "/dev/ttyUSB0" (a link resolved)
  // A USB serial adapter's attributes; empty for other ports.
  std::string usb_vendor;   // "0403"
  std::string usb_product;  // "6001"
  std::string usb_serial;
  std::string manufacturer;
  std::string product;
};

// The ports `backend` lists, in the selector's order, with what the system tells of each.
std::vector<PortInfo> DescribePorts(SerialBackend& backend);

// Fills in the USB adapter's attributes of the port at `info.path` where the platform tells them
// (sysfs on Linux); nothing elsewhere.
void ReadUsbAttributes(PortInfo& info);

// One line per port for a person: "COM7  /dev/ttyUSB0  usb 0403:6001 serial A1B2 (maker product)".
std::string PortListingText(const std::vector<PortInfo>& ports);

}  // namespace isp
