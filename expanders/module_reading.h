// Reading who each module on the bus is: its identification, option signature, firmware header
// and, for the group families, its firmware identifier. Modules found outside their bootloaders
// are nudged into them first.
#pragma once

#include "expanders/expander_services.h"

namespace isp {

// Fills type, versions and language of every occupied address of x.bus.table: first those in
// their bootloaders, then the others. A module without three equal valid identification answers
// is an address conflict. Ends at once on AbortFlag.
void ReadModules(ExpanderServices& x);

}  // namespace isp
