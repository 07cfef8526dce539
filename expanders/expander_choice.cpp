/*
 * Builds the lines of the expander choice from the discovery table and the loaded firmware set.
 * Each occupied address, taken in ascending order, gives one line: the address, then the catalogue
 * name padded to the widest known name, a conflict text or an unknown-type text, then the version.
 * Only known types are weighed against the package. Their line is enabled when the package holds
 * that type in a language that agrees, and it comes ticked unless the package's firmware list
 * already shows that exact version. Languages are folded into classes before they are compared.
 */
#include "expanders/expander_choice.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "expanders/expander_services.h"
#include "firmware/device_catalogue.h"

namespace isp {
namespace {

// Pairs of languages that count as one: a language equal to the second of a pair is compared as
// the first, so 3 becomes 2 and 15 becomes 9.
constexpr std::array<std::pair<uint8_t, uint8_t>, 2> kEqualLanguages{{{2, 3}, {9, 15}}};
constexpr std::string_view kConflictText =
    "ADDRESS CONFLICT (MORE THAN ONE EXPANDER ON THIS ADDRESS)";

uint8_t LanguageClass(uint8_t language) {
  for (const auto& [first, second] : kEqualLanguages) {
    if (language == second) return first;
  }
  return language;
}

// The language of the package's firmware of `type`, if the package holds one.
std::optional<uint8_t> PackageLanguage(const FirmwareSet& set, uint16_t type) {
  if (type >= set.LoadedTypes.size() || !set.LoadedTypes.test(type)) return std::nullopt;
  for (const FirmwareSlot& slot : set.slots) {
    if (slot.type == type) return slot.language;
  }
  // A type marked as loaded but with no slot of that type counts as a firmware whose language is
  // not given.
  return kLanguageNotGiven;
}

// The package's firmware list shows the module's firmware: a line that reads the module's name,
// " v" and its version (and then at most the note on the chip).
bool UpToDate(const FirmwareSet& set, uint16_t type, const std::string& version) {
  if (version.empty()) return false;
  uint16_t looked_up = type;
  const DeviceTypeInfo info = CatalogueLookup(looked_up);
  const std::string line = std::string(info.display_name) + " v" + version;
  return std::any_of(set.entries.begin(), set.entries.end(), [&](const FirmwareListEntry& e) {
    // Only a whole match counts, optionally followed by the chip note. A module reading "1.04"
    // does not match the entry "Bus expander 193 v1.04 2026-03-01", so it stays ticked.
    return e.text == line || e.text == line + std::string(info.chip_note);
  });
}

}  // namespace

bool LanguagesAgree(uint8_t module, uint8_t package) {
  // Only the module side may be "not given". A package language of 255 against module 3 compares
  // class 2 with 255 and does not agree.
  if (module == kLanguageNotGiven) return true;
  return LanguageClass(module) == LanguageClass(package);
}

std::vector<ExpanderChoiceLine> ExpanderChoiceLines(const ExpanderTable& table,
                                                    const FirmwareSet& set) {
  // The pad width is the longest name among known catalogue types only, so conflicts and unknown
  // types never widen the column.
  size_t width = 0;
  for (const ExpanderRecord& r : table) {
    if (r.known_type() && CatalogueKnows(r.type))
      width = std::max(width, DisplayNameOf(r.type).size());
  }
  std::vector<ExpanderChoiceLine> lines;
  for (int a = 0; a < kBusAddresses; ++a) {
    const ExpanderRecord& r = table[a];
    if (!r.occupied()) continue;
    ExpanderChoiceLine line;
    line.address = uint16_t(a);
    line.text = BusAddressText(line.address) + " (";
    const bool known = r.known_type() && CatalogueKnows(r.type);
    if (known) {
      std::string name(DisplayNameOf(r.type));
      // Pads shorter names with blanks: next to "Bus expander 193", "Module 217" becomes "Module
      // 217      ".
      name.resize(width, ' ');
      line.text += name + "): ";
    } else if (r.type == kAddressConflict) {
      line.text += kConflictText;
    } else {
      line.text += "UNKNOWN TYPE " + std::to_string(r.type) + ")";
    }
    line.text += r.version1.empty() ? " ???" : " v" + r.version1;
    if (known) {
      const std::optional<uint8_t> language = PackageLanguage(set, r.type);
      line.enabled = language && LanguagesAgree(r.language, *language);
      line.checked = line.enabled && !UpToDate(set, r.type, r.version1);
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string BusAddressText(uint16_t address) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text = "0x";
  // Takes four nibbles from the highest down, so 517 gives "0x0205" and 0x8000 | 126 gives
  // "0x807E".
  for (int shift = 12; shift >= 0; shift -= 4) text += kDigits[(address >> shift) & 0xF];
  return text;
}

}  // namespace isp
