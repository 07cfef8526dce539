// Finding the modules on an RS-485 bus: group queries narrowed down by a mask tree or a range
// bisection (only whether anyone answered counts, so collisions are presence), bringing the
// modules into their bootloaders, reading who each one is, and the operator's choice.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "expanders/expander_services.h"

namespace isp {

// The tool's own bus address has this bit set.
inline constexpr uint16_t kOwnAddressBit = 0x8000;
// Where a bus without an answering address keeps its one bootloader.
inline constexpr uint16_t kLoneModuleAddress = 0x7F;

// The mask tree with `command` (FD: every module answers; FE: only those in their bootloader):
// `table` ends with 0xFFFF at the occupied addresses and 0 elsewhere. Ten levels from the mask
// 0x200 down to 0x3FF, each group of candidates asked up to three times; a group that never
// answered with two bytes or more is empty. Ends at once on AbortFlag.
void MaskTreeSearch(ExpanderServices& x, std::string_view title, ExpanderTable& table,
                    uint8_t command);

// The range bisection over [low, high]: `table` ends with 0xFFFF at the occupied addresses.
// With a title (the top level), the tool first finds its own address walking down from `high`
// with 'Y' until an address does not answer, and makes it LinkAddress and the broadcast address,
// then resets the table. A range is asked with FC until two observations agree; any byte on the
// line is activity.
void RangeSearch(ExpanderServices& x, std::string_view title, ExpanderTable& table, uint16_t low,
                 uint16_t high);

enum class DiscoveryResult : uint8_t {
  kChosen,   // the operator ticked the modules to update (possibly none)
  kAborted,  // Stop, a time-out, nobody found and no retry, or the choice cancelled
  kSame,     // the lone ISP module already holds the package's firmware
};

// Finds the modules of the bus family, reads their identities and versions, and lets the
// operator choose (x.bus.choice). Nobody found asks "No one was found." as a retry question.
DiscoveryResult ExpanderDiscover(ExpanderServices& x);

// The identification answer of a module ('V', version digits, type, and two bytes each followed
// by its complement) with the complement bytes set to 00 00 FF FF; nothing when it is not one.
std::optional<std::vector<uint8_t>> ValidModuleAnswer(std::span<const uint8_t> answer);

}  // namespace isp
