#include "transport/port_info.h"
#include "transport/serial_backend.h"
#include "transport/serial_port.h"

namespace isp {

// The communications API lists names only; the device manager tells the rest.
std::vector<PortInfo> DescribePorts(SerialBackend& backend) {
  std::vector<std::string> names = backend.ListPorts();
  SortPortNames(names);
  std::vector<PortInfo> ports;
  for (std::string& name : names) {
    PortInfo info;
    info.path = backend.DevicePath(name);
    info.name = std::move(name);
    ports.push_back(std::move(info));
  }
  return ports;
}

}  // namespace isp
