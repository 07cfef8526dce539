// What a test reads off the status display.
#pragma once

#include <string>
#include <string_view>

#include "base/status_display.h"

namespace isp::testing {

// Whether a line written so far, its status mark included, shows `text`.
inline bool DisplayShows(const StatusDisplay& status, std::string_view text) {
  for (int i = 1; i <= status.CurrentLine(); ++i) {
    if (status.line(i).text.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace isp::testing
