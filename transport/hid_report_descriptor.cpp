#include "transport/hid_report_descriptor.h"

#include <algorithm>
#include <map>
#include <vector>

namespace isp {

namespace {

// Item types and tags of the short items that size reports.
constexpr int kMainItem = 0;
constexpr int kGlobalItem = 1;
constexpr int kInputTag = 8;
constexpr int kOutputTag = 9;
constexpr int kReportSizeTag = 7;
constexpr int kReportIdTag = 8;
constexpr int kReportCountTag = 9;
constexpr int kPushTag = 10;
constexpr int kPopTag = 11;
// A long item starts with this prefix, then its data size and tag.
constexpr uint8_t kLongItemPrefix = 0xFE;
// More bits than a report of 65535 bytes holds.
constexpr uint64_t kBitsBeyondAnyLength = uint64_t(1) << 20;

// The global state that sizes a main item; Push and Pop save and restore it.
struct Globals {
  uint64_t report_size = 0;  // bits per field
  uint64_t report_count = 0;
  uint8_t report_id = 0;
};

uint64_t ItemValue(std::span<const uint8_t> data) {
  uint64_t value = 0;
  for (size_t i = data.size(); i-- > 0;) value = value << 8 | data[i];
  return value;
}

// The longest report in bytes, report ID byte included.
std::optional<uint16_t> LongestReport(const std::map<uint8_t, uint64_t>& bits_by_id) {
  if (bits_by_id.empty()) return uint16_t(0);
  uint64_t longest = 0;
  for (const auto& [id, bits] : bits_by_id) longest = std::max(longest, (bits + 7) / 8);
  if (longest + 1 > 0xFFFF) return std::nullopt;
  return uint16_t(longest + 1);
}

}  // namespace

std::optional<HidReportLengths> ReportLengthsFromDescriptor(std::span<const uint8_t> descriptor) {
  Globals globals;
  std::vector<Globals> stack;
  std::map<uint8_t, uint64_t> input_bits;
  std::map<uint8_t, uint64_t> output_bits;
  HidReportLengths lengths;
  size_t at = 0;
  while (at < descriptor.size()) {
    const uint8_t prefix = descriptor[at];
    if (prefix == kLongItemPrefix) {
      if (at + 1 >= descriptor.size()) return std::nullopt;
      at += 3 + size_t(descriptor[at + 1]);
      if (at > descriptor.size()) return std::nullopt;
      continue;
    }
    const size_t size = (prefix & 3) == 3 ? 4 : prefix & 3;
    const int type = (prefix >> 2) & 3;
    const int tag = prefix >> 4;
    if (at + 1 + size > descriptor.size()) return std::nullopt;
    const uint64_t value = ItemValue(descriptor.subspan(at + 1, size));
    at += 1 + size;
    if (type == kGlobalItem) {
      switch (tag) {
        case kReportSizeTag:
          globals.report_size = value;
          break;
        case kReportCountTag:
          globals.report_count = value;
          break;
        case kReportIdTag:
          globals.report_id = uint8_t(value);
          lengths.numbered = true;
          break;
        case kPushTag:
          stack.push_back(globals);
          break;
        case kPopTag:
          if (!stack.empty()) {
            globals = stack.back();
            stack.pop_back();
          }
          break;
        default:
          break;
      }
    } else if (type == kMainItem && (tag == kInputTag || tag == kOutputTag)) {
      auto& bits = tag == kInputTag ? input_bits : output_bits;
      // Each factor is at most 32 bits wide; the sum stops where no report length could follow.
      uint64_t& sum = bits[globals.report_id];
      sum = std::min(sum + globals.report_size * globals.report_count, kBitsBeyondAnyLength);
    }
  }
  auto input = LongestReport(input_bits);
  auto output = LongestReport(output_bits);
  if (!input || !output) return std::nullopt;
  lengths.input_length = *input;
  lengths.output_length = *output;
  return lengths;
}

}  // namespace isp
