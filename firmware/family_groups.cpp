#include "firmware/family_groups.h"

namespace isp {
namespace {

bool PanelPairBothOrNeither(const TypeSet& loaded) { return loaded[174] == loaded[175]; }

bool GsmSystemCore(const TypeSet& loaded) {
  return loaded[307] || (loaded[105] && loaded[41] && loaded[261]);
}

// description until slots, shows Info, with version, freezes
constexpr FamilyCaption kNameOnlyWithInfo{false, true, false, false};
constexpr FamilyCaption kFamilyAfterSlotsWithInfo{true, true, true, true};
constexpr FamilyCaption kFamilyAfterSlots{true, false, true, true};
constexpr FamilyCaption kFamily{false, false, true, true};
constexpr FamilyCaption kFamilyWithInfo{false, true, true, true};
constexpr FamilyCaption kNameAfterSlotsWithInfo{true, true, false, true};

const std::array<FamilyGroupRow, 12> kGroups{{
    {FamilyGroup::kExpanderFamily, "Bus expanders", kExpanderFamilyPresent, kExpanderFamilyRequired,
     nullptr, kNameOnlyWithInfo},
    {FamilyGroup::kPanelFamilyA, "Control panels, series A", kPanelFamilyAPresent,
     kPanelFamilyARequired, PanelPairBothOrNeither, kFamilyAfterSlotsWithInfo},
    {FamilyGroup::kPanelFamilyB, "Control panels, series B", kPanelFamilyB, kPanelFamilyB, nullptr,
     kFamilyAfterSlots},
    {FamilyGroup::kPanelFamilyC, "Control panels, series C", kPanelFamilyC, kPanelFamilyC, nullptr,
     kFamily},
    {FamilyGroup::kWirelessControllerFamily1, "Wireless controllers, series 1",
     kWirelessControllerFamily1, kWirelessControllerFamily1, nullptr, kFamilyWithInfo},
    {FamilyGroup::kWirelessControllerFamily2, "Wireless controllers, series 2",
     kWirelessControllerFamily2, kWirelessControllerFamily2, nullptr, kFamilyWithInfo},
    {FamilyGroup::kWirelessControllerFamily3, "Wireless controllers, series 3",
     kWirelessControllerFamily3, kWirelessControllerFamily3, nullptr, kFamilyWithInfo},
    // The keypad and its radio part come together: one without the other is incomplete.
    {FamilyGroup::kWirelessKeypadPair, "Wireless keypad", kWirelessKeypadPair, kWirelessKeypadPair,
     nullptr, kFamily},
    {FamilyGroup::kBusModuleFamily, "Bus modules", kBusModuleFamily, kBusModuleFamily, nullptr,
     kNameAfterSlotsWithInfo},
    {FamilyGroup::kGsmModuleFamily, "GSM communicators", kGsmModuleFamilyPresent,
     kGsmModuleFamilyRequired, nullptr, kFamilyAfterSlotsWithInfo},
    {FamilyGroup::kGsmSystemFamily, "GSM system modules", kGsmSystemFamilyPresent,
     kGsmSystemFamilyRequired, GsmSystemCore, kFamilyWithInfo},
    {FamilyGroup::kGprsModuleFamily, "GPRS modules", kGprsModuleFamilyPresent,
     kGprsModuleFamilyRequired, nullptr, kFamilyWithInfo},
}};

}  // namespace

std::span<const FamilyGroupRow> FamilyGroups() { return kGroups; }

const FamilyGroupRow& FamilyGroupOf(FamilyGroup group) { return kGroups[size_t(group)]; }

bool IsPresent(const FamilyGroupRow& row, const TypeSet& loaded) {
  bool present = false;
  row.present_when.ForEach([&](uint16_t code) { present = present || loaded[code]; });
  return present;
}

bool IsComplete(const FamilyGroupRow& row, const TypeSet& loaded) {
  bool complete = true;
  row.required.ForEach([&](uint16_t code) { complete = complete && loaded[code]; });
  return complete && (row.also_required == nullptr || row.also_required(loaded));
}

}  // namespace isp
