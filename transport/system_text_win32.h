// The system's words for a Windows error code.
#pragma once

#include <cstdint>
#include <string>

namespace isp {

// FormatMessage's text for `code` without its line break and final full stop; "error N" when the
// system has none.
std::string SystemErrorText(uint32_t code);

}  // namespace isp
