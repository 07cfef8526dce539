#include "transport/port_error.h"

namespace isp {
namespace {

struct FaultText {
  PortFault fault;
  const char* text;
  bool with_path;
  const char* hint;  // after the path, or empty
};

// One row per fault: the words, whether the path helps, and what a person can do about it.
constexpr FaultText kFaultTexts[] = {
    {PortFault::kNoSuchPort, "no such port", true, ""},
#ifdef _WIN32
    {PortFault::kPermission, "permission denied", true, ""},
#else
    {PortFault::kPermission, "permission denied", true,
     "add your user to the dialout group or install the udev rules"},
#endif
    {PortFault::kBusy, "in use by another program", false, ""},
    {PortFault::kNotSerial, "not a serial port", true, ""},
    {PortFault::kGone, "the device went away", false, ""},
};

}  // namespace

std::string DescribePortError(std::string_view port, const PortError& error) {
  std::string line(port);
  line += ": ";
  for (const FaultText& row : kFaultTexts) {
    if (row.fault != error.fault) continue;
    line += row.text;
    if (row.with_path && !error.path.empty()) line += " (" + error.path + ")";
    if (*row.hint != '\0') line += std::string(": ") + row.hint;
    return line;
  }
  line += error.os_text.empty() ? "cannot be opened" : error.os_text;
  if (!error.path.empty()) line += " (" + error.path + ")";
  return line;
}

}  // namespace isp
