// The catalogue of device types: every code the system knows, its display name and the note
// on its microcontroller.
#pragma once

#include <cstdint>
#include <string_view>

namespace isp {

struct DeviceTypeInfo {
  std::string_view display_name;  // "???" for a code the catalogue does not know
  std::string_view chip_note;     // empty, or e.g. " (W78E365)"
};

// CatalogueLookup: an unknown code gives "???", an empty ChipNote, and sets `code` to 0.
DeviceTypeInfo CatalogueLookup(uint16_t& code);

// The display name of `code` ("???" for a code the catalogue does not know).
inline std::string_view DisplayNameOf(uint16_t code) { return CatalogueLookup(code).display_name; }

// True for the 259 codes the catalogue holds.
bool CatalogueKnows(uint16_t code);

// The highest code the choose-device dialog asks the catalogue about.
inline constexpr uint16_t kLargestListedCode = 512;

}  // namespace isp
