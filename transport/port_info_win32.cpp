#include "transport/port_info.h"

namespace isp {

// The communications API lists names only; the device manager tells the rest.
void ReadUsbAttributes(PortInfo& /*info*/) {}

}  // namespace isp
