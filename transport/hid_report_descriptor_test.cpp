#include "transport/hid_report_descriptor.h"

#include <gtest/gtest.h>

#include <vector>

namespace isp {
namespace {

using Bytes = std::vector<uint8_t>;

// A vendor-defined device with one 63-byte report each way and no report IDs.
const Bytes kUnnumbered = {0x06, 0x00, 0xFF,        // Usage Page (vendor)
                           0x09, 0x01,              // Usage
                           0xA1, 0x01,              // Collection (application)
                           0x15, 0x00,              // Logical Minimum 0
                           0x26, 0xFF, 0x00,        // Logical Maximum 255
                           0x75, 0x08,              // Report Size 8
                           0x95, 0x3F,              // Report Count 63
                           0x09, 0x01, 0x81, 0x02,  // Usage, Input
                           0x09, 0x01, 0x91, 0x02,  // Usage, Output
                           0xC0};

// Report 1 carries 32 bytes and report 2 carries 132, each way; the longest decides.
const Bytes kNumbered = {
    0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,  //
    0x75, 0x08,                                // Report Size 8
    0x85, 0x01, 0x95, 0x20,                    // Report ID 1, Report Count 32
    0x09, 0x01, 0x81, 0x02, 0x09, 0x01, 0x91, 0x02,
    0x85, 0x02, 0x96, 0x84, 0x00,  // Report ID 2, Report Count 132 (two data bytes)
    0x09, 0x01, 0x81, 0x02, 0x09, 0x01, 0x91, 0x02,  //
    0xC0};

TEST(HidReportDescriptor, LengthsCountTheReportIdByte) {
  struct Case {
    const char* name;
    Bytes descriptor;
    uint16_t input;
    uint16_t output;
    bool numbered;
  };
  Bytes input_only(kUnnumbered.begin(), kUnnumbered.end() - 5);
  input_only.push_back(0xC0);
  // Fields of 3 bits, 5 of them: 15 bits round up to 2 bytes.
  Bytes odd_bits = {0x75, 0x03, 0x95, 0x05, 0x81, 0x02};
  // Push keeps Report Size 8 / Count 4 across a pop that undoes Report Count 100.
  Bytes push_pop = {0x75, 0x08, 0x95, 0x04, 0xA4, 0x95, 0x64, 0x81, 0x02, 0xB4, 0x91, 0x02};
  // A long item (prefix FE, 2 data bytes, tag) is stepped over whole.
  Bytes long_item = {0xFE, 0x02, 0x10, 0x81, 0x02, 0x75, 0x08, 0x95, 0x02, 0x81, 0x02};
  const Case cases[] = {
      {"unnumbered", kUnnumbered, 64, 64, false},
      {"numbered", kNumbered, 133, 133, true},
      {"input only", input_only, 64, 0, false},
      {"odd bits", odd_bits, 3, 0, false},
      {"push pop", push_pop, 101, 5, false},
      {"long item", long_item, 3, 0, false},
      {"empty", {}, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto lengths = ReportLengthsFromDescriptor(c.descriptor);
    ASSERT_TRUE(lengths.has_value());
    EXPECT_EQ(lengths->input_length, c.input);
    EXPECT_EQ(lengths->output_length, c.output);
    EXPECT_EQ(lengths->numbered, c.numbered);
  }
}

TEST(HidReportDescriptor, RefusesCutOrOversizedDescriptors) {
  Bytes cut_item = {0x75, 0x08, 0x96, 0x40};  // Report Count with one of its two bytes
  Bytes cut_long = {0xFE, 0x04, 0x10, 0x00};
  // 8-bit fields, 65535 of them: one byte more than a length can say with the report ID.
  Bytes too_long = {0x75, 0x08, 0x96, 0xFF, 0xFF, 0x81, 0x02};
  Bytes huge = {0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x02};
  for (const Bytes& descriptor : {cut_item, cut_long, too_long, huge}) {
    EXPECT_FALSE(ReportLengthsFromDescriptor(descriptor).has_value());
  }
}

}  // namespace
}  // namespace isp
