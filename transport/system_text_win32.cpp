/*
 * Turns a Windows error code into the system's message text, trimmed of trailing line breaks, full
 * stops and blanks.
 */
#include "transport/system_text_win32.h"

#include <windows.h>

namespace isp {

std::string SystemErrorText(uint32_t code) {
  char buffer[512] = {};
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           code, 0, buffer, sizeof buffer, nullptr);
  // FormatMessageA returns 0 when it has no text, which gives an empty string and the "error N"
  // fallback.
  std::string text(buffer, n);
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == '.' || text.back() == ' ')) {
    text.pop_back();
  }
  return text.empty() ? "error " + std::to_string(code) : text;
}

}  // namespace isp
