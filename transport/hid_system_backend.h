// The machine's own USB HID devices: hidapi with a udev monitor on Linux, the HID class API on
// Windows.
#pragma once

#include <memory>
#include <string>

#include "transport/hid_backend.h"

namespace isp {

// Null with `error_text` filled when the platform's HID access cannot be set up.
std::unique_ptr<HidBackend> MakeSystemHidBackend(std::string* error_text);

}  // namespace isp
