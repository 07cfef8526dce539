// Choosing the link of a run over a serial port: a port given on the command line is taken as it
// is; otherwise the port dialog offers the link options that apply to the device type, and a
// cancelled dialog resets the choice.
#pragma once

#include <string>

#include "procedure/procedure_context.h"

namespace isp {

// Whether the package offers the RS-485 option: it holds type 199 and none of 193-198, 200-207.
bool Rs485Offered(const FirmwareSet& set);

// True when a port is chosen (SelectedPort is set, LinkChoice = 1). `extra_port` is an entry
// offered besides the serial ports ("&USB" for the devices that can also be served over USB).
bool ChoosePort(ProcedureContext& ctx, const std::string& extra_port = "");

}  // namespace isp
