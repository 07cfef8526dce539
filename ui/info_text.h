// The text of the Info command: one line per firmware of the package with the versions lined up
// in one column, and for a wireless controller's package the versions of the wireless devices
// whose firmware its image carries. Pure: the window shows the text, this only builds it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "firmware/catalogue.h"

namespace isp {

struct InfoText {
  std::string text;    // every line ends in CR LF
  int line_count = 0;  // lines in `text`
  int longest = 0;     // characters of the longest line, CR LF not counted
};

// The 1-based position of the first " v" in `text`; 0 when there is none.
int VersionColumn(std::string_view text);

// Whether `text` names a wireless controller: it holds the model stem of one of the wireless
// controller families (their display names without the type number).
bool NamesWirelessController(std::string_view text);

// The 25 wireless device lines of a wireless controller's image, sorted by their text without
// the leading spaces. Each name and one space are right-aligned in `column` characters, so that
// the "v" of the version follows column `column`. Bytes past the end of `image` read as 0.
std::vector<std::string> WirelessDeviceLines(std::span<const uint8_t> image, int column);

// The whole text for the firmware list `entries` (in list order) and the loaded `image`.
InfoText BuildInfoText(const std::vector<FirmwareListEntry>& entries,
                       std::span<const uint8_t> image);

// The client size of the memo that shows `info`: 9 pixels a character and 10 more wide, 17
// pixels a line for one line more than the text has, and 10 more high.
struct InfoMemoSize {
  int width = 0;
  int height = 0;
};
InfoMemoSize InfoMemoSizeFor(const InfoText& info);

}  // namespace isp
