// The two service steps after a successful write, on the same serial link: restoring the default
// settings of a communication module, and reading, checking and writing the factory serial
// number of a wireless keypad. Each step looks at the device-type code in use itself and does
// nothing for devices outside its group.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "procedure/procedure_context.h"

namespace isp {

// A keypad's serial number is valid from 1 to this.
inline constexpr uint32_t kLastSerialNumber = 0xFFFFF;

// Restores the default settings of a device of the defaults group whose package firmware has the
// minor version "09" or higher. Unless AutoDefaults or AutoMode is set, the operator must first
// type a random code of four different letters (Cancel leaves the settings alone); in AutoMode
// without AutoDefaults nothing is asked or done. The text handshake gives "ok" or "ERROR", then
// 250 ms pass; AutoDefaults is cleared. False when the run must end (AbortFlag).
bool RestoreDefaults(ProcedureContext& ctx);

// What the last command-line argument asks of the serial-number step: "SetSN" asks the operator,
// "SetSN=<n>" writes n when it is a decimal number from 1 to kLastSerialNumber.
struct SerialRequest {
  bool ask = false;
  uint32_t number = 0;  // 0: none
  bool operator==(const SerialRequest&) const = default;
};
SerialRequest SerialRequestFrom(const std::vector<std::string>& arguments);

// A decimal number from 1 to kLastSerialNumber, digits only; nothing otherwise.
std::optional<uint32_t> ParseSerialNumber(std::string_view text);

// The serial-number step of a device of the serial-number group: reads the serial record (two
// equal replies in a row, 7 attempts), and when its number is invalid or the command line asks
// for one, writes a new number with the authenticator and reads it back; ends with "SN = ..."
// on the status line. False when the run must end: Stop, an unreadable record or an
// unacknowledged write ("?"), or Cancel in the input box.
bool SerialNumberStep(ProcedureContext& ctx);

}  // namespace isp
