// What discovery learns about the modules on an RS-485 bus, by bus address, and what the bus run
// and the group engine write back: one record per address 0..1023.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/operator.h"

namespace isp {

inline constexpr int kBusAddresses = 1024;
// The address every module listens to while discovery starts.
inline constexpr uint16_t kUnaddressedBroadcast = 0x400;

// Type codes of a record besides the device-type codes.
inline constexpr uint16_t kNobodyHere = 0;         // no module at this address
inline constexpr uint16_t kSomebodyHere = 0xFFFF;  // a module answered; its type is not known yet
inline constexpr uint16_t kAddressConflict = 0xFFFE;  // more than one module answered here

// Statuses the bus run and the group engine write.
inline constexpr uint32_t kModuleSame = 5;
inline constexpr uint32_t kModuleWritten = 6;
inline constexpr uint32_t kModuleFailed = 4;

struct ExpanderRecord {
  uint16_t type = kNobodyHere;
  std::string version1;    // the firmware version from the module's header ('W')
  std::string version2;    // the bootloader version from its identification ('Y'), "1.23"
  uint8_t language = 255;  // the language of its firmware; 255: not given
  uint32_t status = 0;
  std::vector<uint8_t> identifier;  // the firmware identifier ('I'), for the group families

  bool occupied() const { return type != kNobodyHere; }
  // A device-type code, not one of the markers above.
  bool known_type() const { return type != kNobodyHere && type < kAddressConflict; }
};

using ExpanderTable = std::array<ExpanderRecord, kBusAddresses>;

// Every record: type code `type`, no version texts, language not given, status 0.
void TableReset(ExpanderTable& table, uint16_t type);

// The state of the expander services for the whole program; discovery fills it once per run.
struct ExpanderState {
  ExpanderTable table{};
  ExpanderTable first_pass{};  // the identification pass before the bootloaders were started
  // Modules found in the first pass but not yet in their bootloader.
  std::array<bool, kBusAddresses> not_in_bootloader{};
  // The address every module listens to; discovery sets it (0x400 to start with).
  uint16_t BroadcastAddress = kUnaddressedBroadcast;
  // The module list of the choice dialog as the operator left it.
  std::vector<ExpanderChoiceLine> choice;
};

}  // namespace isp
