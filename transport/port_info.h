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
  std::string usb_port;  // the adapter's place on the USB bus, as udev's KERNELS names it: "1-1.2"
};

// The ports `backend` lists, in the selector's order, with what the system tells of each.
std::vector<PortInfo> DescribePorts(SerialBackend& backend);

// Fills in the USB adapter's attributes of the port at `info.path` where the platform tells them
// (sysfs on Linux); nothing elsewhere.
void ReadUsbAttributes(PortInfo& info);

// One line per port for a person: "COM7  /dev/ttyUSB0  usb 0403:6001 serial A1B2 (maker product)".
std::string PortListingText(const std::vector<PortInfo>& ports);

// udev rules that give each USB serial adapter among `ports` a COM<n> link in /dev and the seat
// user's access: comment lines and one rule line per adapter, ready to paste into a rules file;
// empty when no port is a USB serial adapter. The program finds COM<n> in `device_folder` (/dev
// unless ISP_DEVICE_DIR names another): an adapter that a COM<n> link there already leads to
// keeps that n, the others get the lowest numbers that no link there holds. An adapter is matched
// by vendor, product and serial number; by its USB socket (KERNELS) where it has no serial
// number, shares it with another adapter listed, or has one that a rule cannot quote.
std::string UdevRuleText(const std::vector<PortInfo>& ports, const std::string& device_folder);

// The rules for this platform's ports: UdevRuleText with the serial ports' device folder on
// Linux; empty where there is no udev.
std::string PortRuleText(const std::vector<PortInfo>& ports);

}  // namespace isp
