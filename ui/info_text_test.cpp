#include "ui/info_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace isp {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t at; (at = text.find("\r\n", from)) != std::string::npos; from = at + 2) {
    lines.push_back(text.substr(from, at - from));
  }
  EXPECT_EQ(from, text.size()) << "the text ends with a whole line";
  return lines;
}

std::vector<FirmwareListEntry> Entries(std::vector<std::string> texts) {
  std::vector<FirmwareListEntry> entries;
  for (std::string& t : texts) entries.push_back({std::move(t), ""});
  return entries;
}

TEST(InfoText, VersionsLineUpOnTheLongestName) {
  // " v" at 10, 14 and 12: the first entry gets 4 spaces, the second none, the third 2.
  const InfoText info = BuildInfoText(
      Entries({"Panel 146 v1.10 2026-03-01 Main", "Module 123456 v2.00 2025-01-02 Aux",
               "Expander 12 v1.05 2024-11-30 Bus", "Keypad 19 ???"}),
      {});
  EXPECT_EQ(Lines(info.text), (std::vector<std::string>{
                                  "Panel 146     v1.10 2026-03-01 Main",
                                  "Module 123456 v2.00 2025-01-02 Aux",
                                  "Expander 12   v1.05 2024-11-30 Bus",
                                  "Keypad 19 ???",
                              }));
  EXPECT_EQ(info.line_count, 4);
  EXPECT_EQ(info.longest, 35);
  const InfoMemoSize size = InfoMemoSizeFor(info);
  EXPECT_EQ(size.width, 35 * 9 + 10);
  EXPECT_EQ(size.height, 5 * 17 + 10);
}

TEST(InfoText, EmptyListGivesAnEmptyText) {
  const InfoText info = BuildInfoText({}, {});
  EXPECT_EQ(info.text, "");
  EXPECT_EQ(info.line_count, 0);
  EXPECT_EQ(InfoMemoSizeFor(info).height, 17 + 10);
}

// A wireless controller's image: the device index at each slot's offset, then the version's
// major digit, minor byte, year (two bytes), month and day.
struct WirelessImage {
  static constexpr size_t kSize = 1'100'600;
  WirelessImage() : bytes(kSize, 0) {}
  void Put(size_t offset, std::vector<uint8_t> record) {
    std::copy(record.begin(), record.end(), bytes.begin() + std::ptrdiff_t(offset));
  }
  std::vector<uint8_t> bytes;
};

TEST(InfoText, WirelessControllerAddsItsDevicesSortedByName) {
  WirelessImage image;
  image.Put(1 * 28'704 + 411'696, {1, 3, 0x1A, 0x20, 0x14, 0x05, 0x09});  // slot 1: index 1
  image.Put(320'496, {28, 2, 0x07, 0x20, 0x23, 0x12, 0x31});              // slot 23: index 28
  image.Put(1'100'592, {22, 9, 0x99, 0x20, 0x20, 0x01, 0x01});            // slot 22 wants 24
  // Slot 0 expects index 0, which the zeroed image holds; every other slot reads a wrong index.
  const std::vector<FirmwareListEntry> entries =
      Entries({"Wireless controller 157 v1.00 2026-01-01 Hub", "Panel 146 v1.10 2026-03-01 Main"});
  const InfoText info = BuildInfoText(entries, image.bytes);
  const std::vector<std::string> lines = Lines(info.text);
  ASSERT_EQ(lines.size(), 2u + 1u + 25u);
  EXPECT_EQ(lines[0], "Wireless controller 157 v1.00 2026-01-01 Hub");
  EXPECT_EQ(lines[1], "Panel 146               v1.10 2026-03-01 Main");
  EXPECT_EQ(lines[2], "");

  const int column = 24;  // of " v" in the first entry
  std::vector<std::string> trimmed;
  for (size_t i = 3; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    ASSERT_GT(lines[i].size(), size_t(column));
    EXPECT_EQ(lines[i][column], 'v');        // versions in the entries' column
    EXPECT_EQ(lines[i][column - 1], ' ');
    trimmed.push_back(lines[i].substr(lines[i].find_first_not_of(' ')));
  }
  // 22 slots without their index are "???", sorted before the named ones; the named ones by name,
  // not by how many spaces pad them.
  for (size_t i = 0; i < 22; ++i) EXPECT_EQ(trimmed[i].substr(0, 4), "??? ") << trimmed[i];
  EXPECT_EQ(trimmed[22], "Door contact v3.1A 2014-05-09");
  EXPECT_EQ(trimmed[23], "Motion sensor v0.00 0000-00-00");
  EXPECT_EQ(trimmed[24], "Radio reader v2.07 2023-12-31");
  // The slot that holds another index shows its version under "???".
  EXPECT_NE(info.text.find("??? v9.99 2020-01-01"), std::string::npos);

  EXPECT_EQ(info.line_count, 28);
  EXPECT_EQ(InfoMemoSizeFor(info).height, 29 * 17 + 10);
}

TEST(InfoText, OnlyTheFirstEntryDecidesTheWirelessBlock) {
  WirelessImage image;
  const InfoText info = BuildInfoText(
      Entries({"Panel 146 v1.10", "Wireless controller 258 v1.00"}), image.bytes);
  EXPECT_EQ(info.line_count, 2);
  EXPECT_TRUE(NamesWirelessController("Wireless controller 303 v2.00"));
  EXPECT_FALSE(NamesWirelessController("Panel 146 v1.10"));
}

TEST(InfoText, ImageShorterThanTheSlotsReadsZeros) {
  const std::vector<uint8_t> short_image(1000, 0xAA);
  const std::vector<std::string> lines = WirelessDeviceLines(short_image, 0);
  ASSERT_EQ(lines.size(), 25u);
  // Past the image every byte is 0: slot 0 finds its index 0, the others do not.
  EXPECT_EQ(lines.back(), "Motion sensor v0.00 0000-00-00");
  EXPECT_EQ(lines.front(), "??? v0.00 0000-00-00");
}

}  // namespace
}  // namespace isp
