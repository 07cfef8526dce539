// Families of firmwares that must come together in one package, the default firmware order, and
// how the firmware caption names a family.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <span>
#include <string_view>

#include "firmware/device_sets.h"

namespace isp {

// LoadedTypes: the device-type codes found in the package (only kKnownPackageTypes enter it).
using TypeSet = std::bitset<512>;

enum class FamilyGroup : uint8_t {
  kExpanderFamily,
  kPanelFamilyA,
  kPanelFamilyB,
  kPanelFamilyC,
  kWirelessControllerFamily1,
  kWirelessControllerFamily2,
  kWirelessControllerFamily3,
  kWirelessKeypadPair,
  kBusModuleFamily,
  kGsmModuleFamily,
  kGsmSystemFamily,
  kGprsModuleFamily,
};

// How the firmware caption reads while a family is present.
struct FamilyCaption {
  bool description_until_slots;  // with no slot yet, the caption is the firmware description
  bool shows_info;               // the Info button appears once there are slots
  bool with_version;             // the family's name is followed by a line break and version line
  bool freezes;                  // the caption keeps the family's text from then on
};

struct FamilyGroupRow {
  FamilyGroup group;
  std::string_view name;  // the fixed text that names the family in the firmware caption
  CodeSet present_when;   // any of these loaded: the family is present
  CodeSet required;       // then all of these must be loaded
  bool (*also_required)(const TypeSet& loaded);  // a further rule, or null
  FamilyCaption caption;
};

// The twelve groups, in the order in which they are checked.
std::span<const FamilyGroupRow> FamilyGroups();
const FamilyGroupRow& FamilyGroupOf(FamilyGroup group);

bool IsPresent(const FamilyGroupRow& row, const TypeSet& loaded);
bool IsComplete(const FamilyGroupRow& row, const TypeSet& loaded);

}  // namespace isp
