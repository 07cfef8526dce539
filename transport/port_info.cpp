#include "transport/port_info.h"

#include "transport/serial_backend.h"
#include "transport/serial_port.h"

namespace isp {

std::vector<PortInfo> DescribePorts(SerialBackend& backend) {
  std::vector<std::string> names = backend.ListPorts();
  SortPortNames(names);
  std::vector<PortInfo> ports;
  for (std::string& name : names) {
    PortInfo info;
    info.path = backend.DevicePath(name);
    info.name = std::move(name);
    ReadUsbAttributes(info);
    ports.push_back(std::move(info));
  }
  return ports;
}

std::string PortListingText(const std::vector<PortInfo>& ports) {
  if (ports.empty()) return "no serial ports\n";
  std::string text;
  for (const PortInfo& p : ports) {
    text += p.name + "  " + p.path;
    if (!p.usb_vendor.empty()) {
      text += "  usb " + p.usb_vendor + ":" + p.usb_product;
      if (!p.usb_serial.empty()) text += " serial " + p.usb_serial;
      const std::string names =
          p.manufacturer + (p.manufacturer.empty() || p.product.empty() ? "" : " ") + p.product;
      if (!names.empty()) text += " (" + names + ")";
    }
    text += "\n";
  }
  return text;
}

}  // namespace isp
