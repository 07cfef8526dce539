// The machine's own USB HID devices: hidapi with a udev monitor on Linux, the HID class API on
// Windows.
#pragma once

#include <memory>
#include <string>

#include "transport/hid_backend.h"

namespace isp {

// Null with `error_text` filled when the platform's HID access cannot be set up.
std::unique_ptr<HidBackend> MakeSystemHidBackend(std::string* error_text);

// The HID devices the program works with: the emulator's when ISP_USB_EMULATION names its socket
// (where the platform has Unix sockets), else the machine's own. `program_version` goes into the
// emulator's hello. Null with `error_text` filled when they cannot be reached.
std::unique_ptr<HidBackend> MakeHidBackendInForce(const std::string& program_version,
                                                  std::string* error_text);

}  // namespace isp
