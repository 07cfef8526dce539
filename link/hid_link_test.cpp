/*
 * Tests HidLink against a simulated HID backend: which plugged devices are listed, how a line is
 * chosen and a device followed through a restart, and how stream reports or single reports become
 * the unread window of HidInput. A fixture keeps one LinkState, options and backend; Poll drains
 * the backend's events into the link's handlers, so each test plugs, feeds or unplugs on the
 * simulator and then polls. DeviceName and ParseVendorId are checked on their own. HidSendTest
 * adds a Link on the same backend to check the writing side and how it meets removal.
 */
#include "link/hid_link.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <set>

#include "link/exchange.h"
#include "link/product_vendor_id.h"
#include "link/testing/fake_line.h"
#include "sim/sim_hid_backend.h"
#include "base/clock.h"
#include "transport/serial_port.h"
#include "ui/scripted_operator.h"
#include "base/status_display.h"

namespace isp {
namespace {

using Bytes = std::vector<uint8_t>;

HidDeviceInfo Device(uint16_t product_id, std::string serial = "A1",
                     uint16_t vendor_id = kProductVendorId) {
  // Vendor ID defaults to the one in force when no override is set; report lengths are 64 bytes.
  return HidDeviceInfo{.vendor_id = vendor_id,
                       .product_id = product_id,
                       .product = "Panel",
                       .serial = std::move(serial),
                       .manufacturer = "Maker",
                       .input_length = 64,
                       .output_length = 64};
}

// A reply as the device sends it in a report stream: the count, high byte first, then the
// payload, cut into reports of a sequence byte and 62 bytes; the last report carries bit 7.
std::vector<Bytes> StreamReports(const Bytes& payload) {
  Bytes stream{uint8_t(payload.size() >> 8), uint8_t(payload.size())};
  stream.insert(stream.end(), payload.begin(), payload.end());
  std::vector<Bytes> reports;
  // 150 payload bytes make a 152-byte stream; k runs 0, 1, 2 (0, 62, 124 < 152), giving three
  // reports, the last of which has sequence byte 2 | 0x80 = 0x82.
  for (size_t k = 0; 62 * k < stream.size(); ++k) {
    Bytes report(64, 0);
    report[0] = 1;
    report[1] = uint8_t(k);
    for (size_t i = 0; i < 62 && 62 * k + i < stream.size(); ++i)
      report[2 + i] = stream[62 * k + i];
    reports.push_back(report);
  }
  reports.back()[1] |= 0x80;
  return reports;
}

// Consecutive byte values from `first`, wrapping past 0xFF, so a misplaced or lost byte shows up
// in the comparison.
Bytes Payload(size_t n, uint8_t first) {
  Bytes p(n);
  for (size_t i = 0; i < n; ++i) p[i] = uint8_t(first + i);
  return p;
}

class HidLinkTest : public ::testing::Test {
 protected:
  // Type 131 with 131 in the package and the LinkChoice of 0 give an active HID link here. The
  // variable is cleared so the built-in vendor ID filters the list.
  HidLinkTest() {
    state_.DeviceTypeCode = 131;
    unsetenv(kVendorIdVariable);
  }

  // Plugs a device, lists it and chooses it.
  uint64_t PlugAndChoose(const HidDeviceInfo& device) {
    const uint64_t id = hid_.Plug(device);
    link_.Poll();
    // Finds the line by backend ID, because devices plugged earlier keep the lines before it.
    for (size_t i = 0; i < link_.devices().size(); ++i) {
      if (link_.devices()[i].device.id == id) {
        EXPECT_TRUE(link_.Choose(i));
      }
    }
    EXPECT_EQ(link_.device(), id);
    return id;
  }
  void Feed(const std::vector<Bytes>& reports) {
    // Needs a device in use: all reports are queued on it, then a single Poll handles them in
    // order.
    for (const Bytes& r : reports) hid_.Feed(*link_.device(), r);
    link_.Poll();
  }
  // The bytes LinkReadByte would hand out now.
  Bytes Unread() const {
    // The window LinkReadByte reads from: HidUnread bytes starting at HidReadPos.
    return Bytes(state_.HidInput.begin() + state_.HidReadPos,
                 state_.HidInput.begin() + state_.HidReadPos + state_.HidUnread);
  }
  std::vector<uint16_t> ListedProducts() const {
    std::vector<uint16_t> products;
    for (const HidListEntry& e : link_.devices()) products.push_back(e.device.product_id);
    return products;
  }

  LinkState state_;
  LinkOptions options_{.LinkChoice = 0};
  std::set<uint16_t> package_{131};
  SimHidBackend hid_;
  HidLink link_{state_, options_, hid_, [this](uint16_t t) { return package_.contains(t); }};
};

TEST(DeviceName, TagsOnlyTheStringsThatAreThere) {
  struct Case {
    std::string product, serial, manufacturer, line;
  };
  const Case cases[] = {
      {"Panel", "A1", "Maker", "V/I/N/S/M = 3a7c 0083 Panel A1 Maker"},
      {"Panel", "", "Maker", "V/I/N/M = 3a7c 0083 Panel Maker"},
      {"", "A1", "", "V/I/S = 3a7c 0083 A1"},
      {"", "", "", "V/I = 3a7c 0083"},
  };
  for (const Case& c : cases) {
    HidDeviceInfo d = Device(131);
    d.vendor_id = 0x3A7C;
    d.product = c.product;
    d.serial = c.serial;
    d.manufacturer = c.manufacturer;
    EXPECT_EQ(DeviceName(d), c.line);
  }
}

// The prefix "V/I/N = 3a7c 0083 " is 18 bytes long.
TEST(DeviceName, IsCutTo255BytesBetweenCharacters) {
  HidDeviceInfo d = Device(131, "", 0x3A7C);
  d.manufacturer.clear();
  d.product = std::string(300, 'x');
  const std::string plain = DeviceName(d);
  EXPECT_EQ(plain.size(), 255u);
  EXPECT_EQ(plain.substr(0, 25), "V/I/N = 3a7c 0083 xxxxxxx");

  // Two-byte characters from byte 18 on: the one that would straddle byte 255 goes whole.
  d.product.clear();
  // The two-byte characters start at even offsets 18 to 254; the one at 254 would need bytes 254
  // and 255, one past the 255-byte limit, so it is dropped whole and the name ends at 254 on a
  // complete character.
  for (int i = 0; i < 150; ++i) d.product += "\xC3\xA9";
  const std::string cut = DeviceName(d);
  EXPECT_EQ(cut.size(), 254u);
  EXPECT_EQ(uint8_t(cut.back()), 0xA9);
}

TEST_F(HidLinkTest, ThreeReportsMakeOneReplyOf150Bytes) {
  PlugAndChoose(Device(131));
  const Bytes payload = Payload(150, 0x10);
  const std::vector<Bytes> reports = StreamReports(payload);
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[2][1], 0x82);

  // Two of the three reports leave nothing to read: the reply appears only when the report with
  // bit 7 completes it.
  Feed({reports[0], reports[1]});
  EXPECT_EQ(state_.HidUnread, 0);
  hid_.FailRead(*link_.device());  // read errors are ignored, the stream goes on
  Feed({reports[2]});
  EXPECT_EQ(state_.HidUnread, 150);
  EXPECT_EQ(state_.HidReadPos, 0u);
  EXPECT_EQ(Unread(), payload);
}

TEST_F(HidLinkTest, BrokenStreamsAreDroppedAndTheNextOneIsReceived) {
  const std::vector<Bytes> three = StreamReports(Payload(150, 0x10));
  const std::vector<Bytes> four = StreamReports(Payload(240, 0x10));
  ASSERT_EQ(four.size(), 4u);
  // The sizes in the case names count the bytes after the report ID; a proper stream report has
  // 63.
  const Bytes whole = StreamReports(Payload(10, 0x10))[0];  // one report with bit 7
  Bytes short_report = whole;
  short_report.pop_back();
  Bytes long_report = whole;
  long_report.push_back(0);
  Bytes id_two = whole;
  id_two[0] = 2;
  struct Case {
    const char* name;
    std::vector<Bytes> broken;
  };
  const Case cases[] = {
      {"the second report is lost", {three[0], three[2]}},
      {"the first report is lost", {three[1], three[2]}},
      {"a fourth report", four},
      {"a report of size 62", {short_report}},
      {"a report of size 64", {long_report}},
      {"report ID 2", {id_two}},
  };
  const Bytes next = Payload(100, 0x80);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlugAndChoose(Device(131));
    // The previous iteration left its 100 bytes unread; resetting shows whether the broken reports
    // add any.
    state_.HidUnread = 0;
    Feed(c.broken);
    EXPECT_EQ(state_.HidUnread, 0);
    Feed(StreamReports(next));
    EXPECT_EQ(Unread(), next);
    // Each iteration plugs and chooses a new device, so the one in use is unplugged and the
    // removal polled first.
    hid_.Unplug(*link_.device());
    link_.Poll();
  }
}

TEST_F(HidLinkTest, AStreamThatStartsOverReplacesTheUnfinishedOne) {
  PlugAndChoose(Device(131));
  const Bytes wanted = Payload(70, 0x40);
  const std::vector<Bytes> unfinished = StreamReports(Payload(150, 0));
  Feed({unfinished[0], unfinished[1]});
  Feed(StreamReports(wanted));
  EXPECT_EQ(Unread(), wanted);
}

TEST_F(HidLinkTest, ACountBeyondTheStreamHandsOutOnlyItsBytes) {
  PlugAndChoose(Device(131));
  std::vector<Bytes> reports = StreamReports(Payload(10, 1));
  // The count now claims 0xFFFF bytes, but the single report carries 62 stream bytes, and after
  // the 2 count bytes only 60 remain, which is all that is handed out.
  reports[0][2] = 0xFF;
  reports[0][3] = 0xFF;
  Feed(reports);
  EXPECT_EQ(state_.HidUnread, 60);
}

TEST_F(HidLinkTest, SingleReportsGiveTheirIdsPayloadWhateverTheirSize) {
  // Type 159 uses single reports rather than streams.
  state_.DeviceTypeCode = 159;
  package_ = {159};
  PlugAndChoose(Device(159));
  struct Case {
    uint8_t id;
    size_t size;
    int32_t unread;
  };
  // ID 1 caps the unread count at 32 and ID 2 at 132 whatever the size; ID 3 gives exactly its 20
  // bytes.
  const Case cases[] = {{1, 63, 32}, {1, 132, 32}, {2, 63, 132}, {2, 132, 132}, {3, 20, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "ID " << int(c.id) << " size " << c.size);
    Bytes report{c.id};
    const Bytes body = Payload(c.size, 0x21);
    report.insert(report.end(), body.begin(), body.end());
    // A stale read position, which each report resets to 0.
    state_.HidReadPos = 9;
    Feed({report});
    EXPECT_EQ(state_.HidReadPos, 0u);
    EXPECT_EQ(state_.HidUnread, c.unread);
    // The whole body is compared even where fewer bytes count as unread: HidInput holds all of it.
    EXPECT_TRUE(std::equal(body.begin(), body.end(), state_.HidInput.begin()));
  }
}

TEST_F(HidLinkTest, NothingHappensWhileTheSerialLinkIsChosen) {
  const uint64_t id = PlugAndChoose(Device(131));
  // With the serial link chosen, every handler does nothing: data, plug and removal events are
  // ignored and Choose fails.
  options_.LinkChoice = 1;
  Feed(StreamReports(Payload(10, 1)));
  EXPECT_EQ(state_.HidUnread, 0);
  hid_.Plug(Device(131, "B2"));
  link_.Poll();
  EXPECT_EQ(link_.devices().size(), 1u);  // the list of before
  hid_.Unplug(id);
  link_.Poll();
  EXPECT_FALSE(state_.AbortFlag);
  EXPECT_FALSE(link_.Choose(0));
}

TEST_F(HidLinkTest, RepliesOfADeviceNoLongerInUseAreDropped) {
  hid_.Plug(Device(131, "B2"));
  const uint64_t first = PlugAndChoose(Device(131, "A1"));
  // Queued on the first device, then handled only after B2 is in use, so it is dropped.
  hid_.Feed(first, StreamReports(Payload(10, 1))[0]);  // queued, not yet handled
  ASSERT_EQ(link_.devices()[0].device.serial, "B2");
  ASSERT_TRUE(link_.Choose(0));
  link_.Poll();
  EXPECT_EQ(state_.HidUnread, 0);
}

TEST_F(HidLinkTest, IdenticalDevicesShareALineAndEitherCanComeBack) {
  // 0: the first to come back is taken, its twin is not; 1: one already gone again when its
  // arrival is handled is passed over for the next.
  for (int returning : {0, 1}) {
    SCOPED_TRACE(returning);
    SimHidBackend hid;
    HidLink link(state_, options_, hid, [](uint16_t t) { return t == 131; });
    const uint64_t ids[] = {hid.Plug(Device(131)), hid.Plug(Device(131))};
    link.Poll();
    ASSERT_EQ(link.devices().size(), 2u);
    // Identical descriptions give identical lines; with two devices listed the status panel stays
    // a single space.
    EXPECT_EQ(link.devices()[0].line, link.devices()[1].line);
    EXPECT_EQ(link.status_panel(), " ");

    ASSERT_TRUE(link.Choose(1));
    EXPECT_EQ(link.device(), ids[1]);
    EXPECT_EQ(hid.open_device(), ids[1]);

    // The restart: forgotten, both leave the bus, one comes back.
    link.Release();
    link.set_await_return(true);
    hid.Unplug(ids[0]);
    hid.Unplug(ids[1]);
    link.Poll();
    EXPECT_FALSE(state_.AbortFlag);
    const uint64_t back = hid.Plug(Device(131));
    const uint64_t other = hid.Plug(Device(131));
    // Its arrival event is still queued, but the device is gone by the time it is handled.
    if (returning == 1) hid.Unplug(back);
    link.Poll();
    const uint64_t expected = returning == 1 ? other : back;
    EXPECT_EQ(link.device(), expected);
    EXPECT_EQ(hid.open_device(), expected);
    EXPECT_FALSE(link.await_return());
  }
}

// A returning device must match both product ID and serial: A2 on 131 and A1 on 154 are both
// refused, and the wait goes on.
TEST_F(HidLinkTest, ADeviceBackWithAnotherSerialIsNotTaken) {
  const uint64_t id = PlugAndChoose(Device(131, "A1"));
  link_.Release();
  link_.set_await_return(true);
  hid_.Unplug(id);
  hid_.Plug(Device(131, "A2"));
  hid_.Plug(Device(154, "A1"));
  link_.Poll();
  EXPECT_FALSE(link_.device().has_value());
  EXPECT_FALSE(hid_.open_device().has_value());
  EXPECT_TRUE(link_.await_return());
}

// The twin is not awaited, so the device in use stays and the twin is not opened.
TEST_F(HidLinkTest, AnArrivalIsIgnoredUnlessTheDeviceIsAwaited) {
  const uint64_t id = PlugAndChoose(Device(131, "A1"));
  const uint64_t twin = hid_.Plug(Device(131, "A1"));
  link_.Poll();
  EXPECT_EQ(link_.device(), id);
  EXPECT_NE(id, twin);
}

TEST_F(HidLinkTest, UnpluggingTheDeviceInUseAbortsTheRun) {
  const uint64_t other = hid_.Plug(Device(131, "B2"));
  const uint64_t id = PlugAndChoose(Device(131, "A1"));
  // Only the removal of the device in use counts; another device leaving is harmless.
  hid_.Unplug(other);
  link_.Poll();
  EXPECT_FALSE(state_.AbortFlag);
  EXPECT_EQ(link_.device(), id);

  hid_.Unplug(id);
  link_.Poll();
  EXPECT_TRUE(state_.AbortFlag);
  EXPECT_TRUE(link_.device_lost());
  EXPECT_FALSE(link_.device().has_value());
  // The removal also closes the device in the backend and leaves the list empty.
  EXPECT_FALSE(hid_.HasDevice());
  EXPECT_TRUE(link_.devices().empty());
}

TEST_F(HidLinkTest, TheStatusPanelNamesTheOnlyDevice) {
  int rebuilt = 0;
  link_.set_on_list_changed([&] { ++rebuilt; });
  const uint64_t id = hid_.Plug(Device(131, "A1"));
  link_.Poll();
  // Space, product, two spaces, serial; one rebuild so far.
  EXPECT_EQ(link_.status_panel(), " Panel  A1");
  EXPECT_EQ(rebuilt, 1);
  hid_.Unplug(id);
  link_.Poll();
  EXPECT_EQ(link_.status_panel(), " ");
}

TEST_F(HidLinkTest, TheProductIdFilter) {
  struct Case {
    const char* name;
    uint16_t code;
    std::set<uint16_t> package;
    std::vector<uint16_t> listed;
  };
  const Case cases[] = {
      {"a panel firmware alone decides", 39, {154, 39, 41}, {154}},
      {"with the other panels present", 141, {154, 131, 191, 141}, {131, 154, 191}},
      {"companions in the package", 141, {105, 41, 141}, {41, 105, 141}},
      {"companions of 39", 39, {39}, {41, 105, 261, 307}},
      {"companions of 100", 100, {}, {41, 105, 261, 307}},
      {"companions of 308", 308, {308, 261}, {41, 105, 261, 307}},
      {"the type itself otherwise", 165, {165}, {165}},
      {"nothing in the package", 144, {}, {144}},
  };
  // The devices are plugged in ascending product ID, which is the order the expected lists follow.
  const uint16_t attached[] = {39, 41, 100, 105, 131, 141, 144, 154, 165, 191, 261, 307, 308};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimHidBackend hid;
    for (uint16_t p : attached) hid.Plug(Device(p));
    // Same product ID as a listed panel but another vendor: it never appears in any case.
    hid.Plug(Device(154, "X", 0x1234));  // another vendor's
    state_.DeviceTypeCode = c.code;
    HidLink link(state_, options_, hid, [&](uint16_t t) { return c.package.contains(t); });
    link.HIDChange();
    std::vector<uint16_t> listed;
    for (const HidListEntry& e : link.devices()) listed.push_back(e.device.product_id);
    EXPECT_EQ(listed, c.listed);
  }
}

TEST(ProductVendorId, AcceptsExactlyFourHexDigits) {
  struct Case {
    const char* text;
    std::optional<uint16_t> value;
  };
  const Case cases[] = {{"1234", 0x1234}, {"abCD", 0xABCD}, {"0000", 0x0000},
                        {"123", {}},      {"12345", {}},    {"12g4", {}},
                        {"0x12", {}},     {"", {}},         {" 123", {}}};
  // Exactly four hex digits of either case; a prefix, a sign of space, or a wrong length is
  // refused.
  for (const Case& c : cases) EXPECT_EQ(ParseVendorId(c.text), c.value) << '"' << c.text << '"';
}

// The value in force decides which devices are listed, and --version says it with where it
// comes from; an override that is no vendor ID is refused out loud, not dropped without a word.
TEST_F(HidLinkTest, TheVendorIdCanBeOverridden) {
  hid_.Plug(Device(131, "ours"));
  hid_.Plug(Device(131, "theirs", 0xBEEF));
  struct Case {
    const char* value;  // nullptr: unset
    uint16_t in_force;
    const char* listed;
    const char* text;  // as --version says it
  };
  const Case cases[] = {
      {nullptr, kProductVendorId, "ours", "3a7c"},
      {"beef", 0xBEEF, "theirs", "beef (ISP_USB_VENDOR_ID)"},
      {"beefy", kProductVendorId, "ours",
       "3a7c (ISP_USB_VENDOR_ID \"beefy\" is not four hex digits and is not used)"},
      {"", kProductVendorId, "ours",
       "3a7c (ISP_USB_VENDOR_ID \"\" is not four hex digits and is not used)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    if (c.value) {
      setenv(kVendorIdVariable, c.value, 1);
    } else {
      unsetenv(kVendorIdVariable);
    }
    EXPECT_EQ(ProductVendorId(), c.in_force);
    EXPECT_EQ(VendorIdInForceText(), c.text);
    link_.HIDChange();
    ASSERT_EQ(link_.devices().size(), 1u);
    EXPECT_EQ(link_.devices()[0].device.serial, c.listed);
  }
  // Cleared so the override does not leak into later tests.
  unsetenv(kVendorIdVariable);
}

// The sending side writes through the same seam: the reports reach the device in use, and a
// device gone in the middle of a reply's write gives the write error and then ends the run.
class HidSendTest : public HidLinkTest {
 protected:
  HidSendTest() : line_(clock_), port_(line_, clock_, op_) {
    status_.SetGeometry(672, 240, 8, 16);
    status_.ZQclear();
  }
  VirtualClock clock_{1000};
  testing::FakeLine line_;
  ScriptedOperator op_;
  SerialPort port_;
  StatusDisplay status_;
  Link link_out_{state_, options_, port_, clock_, op_, &hid_, &status_};
};

TEST_F(HidSendTest, CommandsGoToTheChosenDeviceAndItsRepliesAreRead) {
  // With no device chosen the write goes nowhere and raises no error.
  link_out_.LinkSendCommand(Bytes{1, 2, 3});  // no device yet: nothing written
  const uint64_t other = hid_.Plug(Device(131, "B2"));
  const uint64_t id = PlugAndChoose(Device(131, "A1"));
  const Bytes payload = Payload(100, 0x30);
  link_out_.LinkSendCommand(payload);
  ASSERT_EQ(hid_.Written(id).size(), 2u);
  EXPECT_TRUE(hid_.Written(other).empty());
  // 100 payload bytes make a 102-byte stream in two reports; byte 3 is the low count byte (byte 2,
  // the high byte, is 0), and the second report's sequence byte is 1 | 0x80 = 0x81.
  EXPECT_EQ(hid_.Written(id)[0][3], 100);
  EXPECT_EQ(hid_.Written(id)[1][1], 0x81);

  const Bytes reply = Payload(5, 0x60);
  Feed(StreamReports(reply));
  Bytes read;
  uint8_t b;
  while (link_out_.LinkReadByte(&b)) read.push_back(b);
  EXPECT_EQ(read, reply);

  hid_.Unplug(id);
  // The device has gone but its removal has not yet been polled, so the write reports the error
  // without ending the run.
  link_out_.LinkSendCommand(payload);
  EXPECT_EQ(status_.LastText(), "WRITE ERROR: The device is not connected. (48f)");
  EXPECT_FALSE(state_.AbortFlag);  // the write goes on; the removal ends the run
  link_.Poll();
  EXPECT_TRUE(state_.AbortFlag);
  EXPECT_TRUE(link_.device_lost());
}

}  // namespace
}  // namespace isp
