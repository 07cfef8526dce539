/*
 * Builds the text of the firmware information box and the pixel size of the box that holds it.
 * Firmware list entries are padded so that each " v" version mark lines up in one column. When the
 * first entry names a wireless controller model, a list of 25 wireless device firmware lines, read
 * from fixed offsets in the image, is added after a blank line and aligned to the same column.
 * Lines are joined with CRLF, and the longest line and the line count give the box size through
 * `InfoMemoSizeFor`.
 */
#include "ui/info_text.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "ui/wireless_device_names.h"
#include "firmware/device_catalogue.h"
#include "firmware/device_sets.h"

namespace isp {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kVersionMark = " v";
constexpr std::string_view kUnnamed = "???";
constexpr uint8_t kNoDevice = 255;
constexpr int kCharWidthPx = 9;
constexpr int kLineHeightPx = 17;
constexpr int kMarginPx = 10;

// Where the image records each of its 25 wireless device firmwares: the offset of the device
// index, then the version's major digit, minor byte, two year bytes, month and day.
struct WirelessSlot {
  uint32_t offset;
  uint8_t index;  // the device index expected at the offset
};

// Most slots follow one stride; four lie elsewhere and carry other indexes.
constexpr uint32_t kSlotBase = 411'696;
constexpr uint32_t kSlotStride = 28'704;
struct MovedSlot {
  int slot;
  WirelessSlot where;
};
constexpr MovedSlot kMovedSlots[] = {
    {21, {1'047'248, 21}},
    {22, {1'100'592, 24}},
    {23, {320'496, 28}},
    {24, {382'992, 38}},
};

// Slot i lies at i * kSlotBase stride past the base and expects index i, so slot 1 is at 411696 +
// 28704 = 440400 and expects 1; slots 21 to 24 are then replaced by kMovedSlots.
constexpr std::array<WirelessSlot, 25> BuildSlots() {
  std::array<WirelessSlot, 25> slots{};
  for (int i = 0; i < int(slots.size()); ++i) {
    slots[size_t(i)] = {uint32_t(i) * kSlotStride + kSlotBase, uint8_t(i)};
  }
  for (const MovedSlot& m : kMovedSlots) slots[size_t(m.slot)] = m.where;
  return slots;
}
constexpr std::array<WirelessSlot, 25> kWirelessSlots = BuildSlots();

std::string_view WirelessName(uint8_t index) {
  for (const WirelessDeviceName& n : kWirelessDeviceNames) {
    if (n.index == index) return n.name;
  }
  return kUnnamed;
}

// Offsets past the end of the image read as 0, so a short image still gives 25 lines.
uint8_t ByteAt(std::span<const uint8_t> image, size_t offset) {
  return offset < image.size() ? image[offset] : 0;
}

std::string Hex2(uint8_t b) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", unsigned(b));
  return text;
}

std::string_view WithoutLeadingSpaces(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

// The display name of a code without its type number: "Wireless controller 157" gives
// "Wireless controller".
std::string_view ModelStem(std::string_view display_name) {
  size_t end = display_name.size();
  while (end > 0 && display_name[end - 1] >= '0' && display_name[end - 1] <= '9') --end;
  while (end > 0 && display_name[end - 1] == ' ') --end;
  return display_name.substr(0, end);
}

}  // namespace

// Returns the index of the 'v' in the first " v" ("Foo v1.2" gives 4), or 0 when there is none.
int VersionColumn(std::string_view text) {
  const size_t at = text.find(kVersionMark);
  return at == std::string_view::npos ? 0 : int(at) + 1;
}

bool NamesWirelessController(std::string_view text) {
  bool found = false;
  for (const CodeSet* family :
       {&kWirelessControllerFamily1, &kWirelessControllerFamily2, &kWirelessControllerFamily3}) {
    family->ForEach([&](uint16_t code) {
      uint16_t looked_up = code;
      const std::string_view stem = ModelStem(CatalogueLookup(looked_up).display_name);
      // An empty stem would be found in any text, so it is skipped, as are codes whose looked_up
      // value is 0 after the lookup.
      if (looked_up != 0 && !stem.empty() && text.find(stem) != std::string_view::npos) {
        found = true;
      }
    });
  }
  return found;
}

std::vector<std::string> WirelessDeviceLines(std::span<const uint8_t> image, int column) {
  std::vector<std::string> lines;
  for (const WirelessSlot& slot : kWirelessSlots) {
    const size_t at = slot.offset;
    const uint8_t index = ByteAt(image, at) == slot.index ? slot.index : kNoDevice;
    std::string name = std::string(WirelessName(index)) + " ";
    // Pads on the left so that "v" lands at `column`: a name plus space of 4 characters with a
    // column of 10 gets 6 spaces.
    if (int(name.size()) < column) name.insert(0, size_t(column) - name.size(), ' ');
    name += "v";
    // The major digit is printed as the byte plus '0'.
    name += char(uint8_t(ByteAt(image, at + 1) + '0'));
    name += "." + Hex2(ByteAt(image, at + 2)) + " ";
    name += Hex2(ByteAt(image, at + 3)) + Hex2(ByteAt(image, at + 4)) + "-";
    name += Hex2(ByteAt(image, at + 5)) + "-" + Hex2(ByteAt(image, at + 6));
    lines.push_back(std::move(name));
  }
  // Neighbours swap until none is out of order: equal texts keep their order.
  std::stable_sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
    return WithoutLeadingSpaces(a) < WithoutLeadingSpaces(b);
  });
  return lines;
}

InfoText BuildInfoText(const std::vector<FirmwareListEntry>& entries,
                       std::span<const uint8_t> image) {
  int column = 0;
  for (const FirmwareListEntry& entry : entries) {
    column = std::max(column, VersionColumn(entry.text));
  }
  std::vector<std::string> lines;
  for (const FirmwareListEntry& entry : entries) {
    const int at = VersionColumn(entry.text);
    if (at == 0) {
      lines.push_back(entry.text);
      continue;
    }
    // Spaces go in before " v", so with a version at 4 and a column of 9, "Foo" gains 5 spaces and
    // its 'v' lands at index 9.
    lines.push_back(entry.text.substr(0, size_t(at) - 1) + std::string(size_t(column - at), ' ') +
                    entry.text.substr(size_t(at) - 1));
  }
  // Only the first entry decides whether the wireless device lines are added.
  if (!entries.empty() && NamesWirelessController(entries.front().text)) {
    lines.push_back("");
    for (std::string& line : WirelessDeviceLines(image, column)) lines.push_back(std::move(line));
  }

  InfoText info;
  for (const std::string& line : lines) {
    info.text += line;
    info.text += kLineEnd;
    // The longest length counts the line without its CRLF.
    info.longest = std::max(info.longest, int(line.size()));
  }
  info.line_count = int(lines.size());
  return info;
}

InfoMemoSize InfoMemoSizeFor(const InfoText& info) {
  // One extra line height is allowed: a longest line of 40 and 3 lines give 370 by 78 pixels.
  return {info.longest * kCharWidthPx + kMarginPx,
          (info.line_count + 1) * kLineHeightPx + kMarginPx};
}

}  // namespace isp
