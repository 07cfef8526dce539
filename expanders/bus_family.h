// What the expander services need to know of a bus family, resolved once from its device-type
// code: how its modules are found, whether the group engine updates them, and its waits.
#pragma once

#include <cstdint>
#include <optional>

namespace isp {

enum class BusSearch : uint8_t {
  kMaskTreeWithNudges,  // two mask trees around ten A4 nudges that start the bootloaders
  kMaskTree,            // one mask tree: the modules wait in their bootloaders
  kRange,               // the own-address walk and the range bisection ('S' frames)
  kNone,                // a single ISP module at address 127
};

struct BusFamily {
  uint16_t code = 0;
  BusSearch search = BusSearch::kMaskTreeWithNudges;
  bool group = false;              // updated all at once by the group engine
  bool single_module = false;      // one ISP module at 127 (confirmed writes, no prepare)
  bool reads_identifier = false;   // discovery reads the firmware identifier ('I')
  bool probe_when_empty = false;   // an empty bus is probed for a bootloader at 127
  uint32_t restart_step_ms = 250;  // each of the 60 waits after the broadcast restart
};

// The family of `code` on the bus (199 only while the RS-485 box is checked), or nothing for a
// code that is no bus module.
std::optional<BusFamily> BusFamilyFor(uint16_t code, bool rs485);

}  // namespace isp
