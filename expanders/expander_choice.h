// The lines of the expander choice: one per occupied address, in address order, with the
// module's name (padded to the longest in the list) and version; a line can be ticked only when
// the package holds a firmware for the module's type in a language it agrees with, and it comes
// ticked unless the package's firmware list shows the module up to date.
#pragma once

#include <cstdint>
#include <vector>

#include "expanders/expander_table.h"
#include "firmware/catalogue.h"
#include "base/operator.h"

namespace isp {

// A module's language agrees with the package's when it is not given (255) or equal, where
// Ukrainian and Russian (2, 3), and Dutch and French (9, 15), count as equal.
bool LanguagesAgree(uint8_t module, uint8_t package);

std::vector<ExpanderChoiceLine> ExpanderChoiceLines(const ExpanderTable& table,
                                                    const FirmwareSet& set);

// The lines that take part in an update: enabled and ticked.
inline bool TakesPart(const ExpanderChoiceLine& line) { return line.enabled && line.checked; }

}  // namespace isp
