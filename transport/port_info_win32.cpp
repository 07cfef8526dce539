#include "transport/port_info.h"

namespace isp {

// The communications API lists names only; the device manager tells the rest.
void ReadUsbAttributes(PortInfo& /*info*/) {}

std::string PortRuleText(const std::vector<PortInfo>& /*ports*/) { return {}; }

}  // namespace isp
