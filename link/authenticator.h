// The authenticator of a serial-number write: a keypad takes a new serial number only with the
// 32-bit value that this routine makes of the device value in its serial record. The simulated
// keypad checks it with a writing of its own.
#pragma once

#include <cstdint>

namespace isp {

// 39 rounds of add, rotate and XOR with fixed round constants over `device_value`.
uint32_t Authenticator(uint32_t device_value);

}  // namespace isp
