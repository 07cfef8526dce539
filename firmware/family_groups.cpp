/*
 * Holds a fixed table of twelve firmware families, each with a set of type codes that marks it
 * present, a set that must all be loaded for it to be complete, an optional extra rule, and a
 * caption style. Callers walk FamilyGroups() in order or fetch one row by its enum through
 * FamilyGroupOf. IsPresent and IsComplete test a row against the TypeSet of loaded codes, and each
 * code must be below 512, the TypeSet size.
 */
#include "firmware/family_groups.h"

namespace isp {
namespace {

// True when codes 174 and 175 are both loaded or both absent; with only 174 loaded it gives false,
// so series A stays incomplete even when all its required codes are loaded.
bool PanelPairBothOrNeither(const TypeSet& loaded) { return loaded[174] == loaded[175]; }

bool GsmSystemCore(const TypeSet& loaded) {
  // Met by code 307 alone, or by 105, 41 and 261 together; 105 and 41 without 261 and without 307
  // fail.
  return loaded[307] || (loaded[105] && loaded[41] && loaded[261]);
}

// Caption presets shared by the rows; this is the only one that does not freeze the caption, and
// it and kNameAfterSlotsWithInfo are the only ones without the version line.
constexpr FamilyCaption kNameOnlyWithInfo{
    .description_until_slots = false, .shows_info = true, .with_version = false, .freezes = false};
constexpr FamilyCaption kFamilyAfterSlotsWithInfo{
    .description_until_slots = true, .shows_info = true, .with_version = true, .freezes = true};
constexpr FamilyCaption kFamilyAfterSlots{
    .description_until_slots = true, .shows_info = false, .with_version = true, .freezes = true};
constexpr FamilyCaption kFamily{
    .description_until_slots = false, .shows_info = false, .with_version = true, .freezes = true};
constexpr FamilyCaption kFamilyWithInfo{
    .description_until_slots = false, .shows_info = true, .with_version = true, .freezes = true};
constexpr FamilyCaption kNameAfterSlotsWithInfo{
    .description_until_slots = true, .shows_info = true, .with_version = false, .freezes = true};

// Row i must hold the group whose enum value is i, because FamilyGroupOf indexes by that value; a
// new family needs its enum entry and its row at the same position, and the array size raised.
const std::array<FamilyGroupRow, 12> kGroups{{
    {.group = FamilyGroup::kExpanderFamily,
     .name = "Bus expanders",
     .present_when = kExpanderFamilyPresent,
     .required = kExpanderFamilyRequired,
     .also_required = nullptr,
     .caption = kNameOnlyWithInfo},
    {.group = FamilyGroup::kPanelFamilyA,
     .name = "Control panels, series A",
     .present_when = kPanelFamilyAPresent,
     .required = kPanelFamilyARequired,
     .also_required = PanelPairBothOrNeither,
     .caption = kFamilyAfterSlotsWithInfo},
    {.group = FamilyGroup::kPanelFamilyB,
     .name = "Control panels, series B",
     .present_when = kPanelFamilyB,
     .required = kPanelFamilyB,
     .also_required = nullptr,
     .caption = kFamilyAfterSlots},
    {.group = FamilyGroup::kPanelFamilyC,
     .name = "Control panels, series C",
     .present_when = kPanelFamilyC,
     .required = kPanelFamilyC,
     .also_required = nullptr,
     .caption = kFamily},
    {.group = FamilyGroup::kWirelessControllerFamily1,
     .name = "Wireless controllers, series 1",
     .present_when = kWirelessControllerFamily1,
     .required = kWirelessControllerFamily1,
     .also_required = nullptr,
     .caption = kFamilyWithInfo},
    {.group = FamilyGroup::kWirelessControllerFamily2,
     .name = "Wireless controllers, series 2",
     .present_when = kWirelessControllerFamily2,
     .required = kWirelessControllerFamily2,
     .also_required = nullptr,
     .caption = kFamilyWithInfo},
    {.group = FamilyGroup::kWirelessControllerFamily3,
     .name = "Wireless controllers, series 3",
     .present_when = kWirelessControllerFamily3,
     .required = kWirelessControllerFamily3,
     .also_required = nullptr,
     .caption = kFamilyWithInfo},
    // The keypad and its radio part come together: one without the other is incomplete.
    {.group = FamilyGroup::kWirelessKeypadPair,
     .name = "Wireless keypad",
     .present_when = kWirelessKeypadPair,
     .required = kWirelessKeypadPair,
     .also_required = nullptr,
     .caption = kFamily},
    {.group = FamilyGroup::kBusModuleFamily,
     .name = "Bus modules",
     .present_when = kBusModuleFamily,
     .required = kBusModuleFamily,
     .also_required = nullptr,
     .caption = kNameAfterSlotsWithInfo},
    {.group = FamilyGroup::kGsmModuleFamily,
     .name = "GSM communicators",
     .present_when = kGsmModuleFamilyPresent,
     .required = kGsmModuleFamilyRequired,
     .also_required = nullptr,
     .caption = kFamilyAfterSlotsWithInfo},
    {.group = FamilyGroup::kGsmSystemFamily,
     .name = "GSM system modules",
     .present_when = kGsmSystemFamilyPresent,
     .required = kGsmSystemFamilyRequired,
     .also_required = GsmSystemCore,
     .caption = kFamilyWithInfo},
    {.group = FamilyGroup::kGprsModuleFamily,
     .name = "GPRS modules",
     .present_when = kGprsModuleFamilyPresent,
     .required = kGprsModuleFamilyRequired,
     .also_required = nullptr,
     .caption = kFamilyWithInfo},
}};

}  // namespace

// Views the static table itself, so the span stays valid for the whole run.
std::span<const FamilyGroupRow> FamilyGroups() { return kGroups; }

// Looks up the row by the enum's underlying value, not by searching the group field.
const FamilyGroupRow& FamilyGroupOf(FamilyGroup group) { return kGroups[size_t(group)]; }

bool IsPresent(const FamilyGroupRow& row, const TypeSet& loaded) {
  bool present = false;
  // Starts false and turns true once any visited code is loaded; an empty set leaves the family
  // absent.
  row.present_when.ForEach([&](uint16_t code) { present = present || loaded[code]; });
  return present;
}

bool IsComplete(const FamilyGroupRow& row, const TypeSet& loaded) {
  bool complete = true;
  // Starts true and turns false at the first required code that is not loaded; an empty set
  // passes.
  row.required.ForEach([&](uint16_t code) { complete = complete && loaded[code]; });
  // The extra rule runs only after the code set, and a null rule counts as met.
  return complete && (row.also_required == nullptr || row.also_required(loaded));
}

}  // namespace isp
