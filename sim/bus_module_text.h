// Bus modules as text, for isp-sim: a module given on the command line, and the line that tells
// at the end what became of it.
//
//   ADDR:TYPE:IMAGE[:key=value...]
//
// ADDR is the bus address (decimal, or hexadecimal after 0x), TYPE the device-type code of a bus
// family, IMAGE the file of the firmware it holds (its name cannot hold ':'). The keys:
//   kind=0|1|2          the block kind of its memory (address families 0, the others 1 or 2;
//                       by default 0 and 1)
//   boot=d.dd           its bootloader's version
//   state=boot|app|unaddressed
//                       in its bootloader (the default), in its application, or in its
//                       bootloader at no address ('S' families)
//   delay=MS start=MS erase=MS restart=MS
//                       its answer delay, bootloader start, group erase and restart times
//   run=N               the most blocks one missing-block answer names
//   unstable=1          its identification answers alternate
//   silent-after=N drop-every=N
//                       it falls silent after N answers; every Nth answer is lost
//   lose=N[,N...]       the block writes of these blocks are lost the first time
//   miss-erase=1 miss-restart=1 mute-query=1
//                       it misses the first group erase / restart; it never answers the
//                       missing-block query
#pragma once

#include <string>
#include <string_view>

#include "firmware/code_set.h"
#include "sim/bus_module.h"

namespace isp::sim {

// The device-type codes of the modules on an RS-485 bus: the group families (byte-sum and 'S')
// and the address families (word-sum).
inline constexpr CodeSet kBusModuleCodes{{159, 159}, {190, 190}, {193, 207},
                                         {217, 217}, {225, 226}, {294, 299}};

// Reads a module's text into `setup` (all but its image) and the name of its image file; false
// with `error` when the text is malformed or names what no module can be.
bool ParseModuleText(std::string_view text, BusModuleSetup* setup, std::string* image_path,
                     std::string* error);

// One line on what `module` is and holds now: its address, type, state (bootloader, application,
// starting its bootloader, erasing, restarting), blocks held of its memory, its firmware
// identifier, and whether the firmware is still the one it started with ("as it started"), a
// whole other one ("updated") or not whole ("incomplete").
std::string ModuleSummary(const BusModule& module);

}  // namespace isp::sim
