#include "sim/usb_device.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "firmware/memory_profiles.h"
#include "firmware/version_header.h"
#include "link/entry_data.h"
#include "link/exchange.h"
#include "link/hid_link.h"
#include "link/product_vendor_id.h"
#include "link/testing/fake_line.h"
#include "sim/sim_hid_backend.h"
#include "sim/usb_attachment.h"
#include "tools/isp-pack/header_writer.h"
#include "base/clock.h"
#include "transport/serial_port.h"
#include "ui/scripted_operator.h"
#include "base/status_display.h"

namespace isp::sim {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kIdentify = 'Y';
constexpr uint8_t kRestart = 0xF4;
constexpr uint16_t kHost = 105;
constexpr uint16_t kModule = 100;

// Where the simulated bootloaders of the default memory keep the header of their firmware.
constexpr int kHeaderPage = int(kFirmwareIdentityOffset) / kPageSize;

// A page that opens with a valid header of `version` for `type`.
Bytes HeaderPage(uint16_t type, const std::string& version) {
  std::array<uint8_t, kHeaderSize> header{};
  pack::HeaderFields fields;
  fields.type = type;
  fields.version = version;
  std::string error;
  EXPECT_TRUE(pack::WriteHeader(fields, &header, &error)) << error;
  Bytes page(kPageSize, 0x3C);
  std::copy(header.begin(), header.end(), page.begin());
  return page;
}

// The page write command of `bootloader` (profile `profile`) for `page`.
Bytes PageWrite(SerialBootloader& bootloader, int profile, int page, const Bytes& data) {
  const PageAddress address = EncodePageAddress(*WriteAddressingOfProfile(profile), page);
  Bytes command(1 + address.length + data.size());
  command[0] = bootloader.new_generation() ? 0x83 : '#';
  std::copy_n(address.bytes, address.length, command.begin() + 1);
  std::copy(data.begin(), data.end(), command.begin() + 1 + address.length);
  return command;
}

// The erase command of `bootloader`.
Bytes Erase(SerialBootloader& bootloader) {
  return {uint8_t(bootloader.new_generation() ? 0x8B : 'k')};
}

// A host of `host` with a module of `module` behind it whose flash holds a firmware of `version`.
UsbDeviceSetup HostWithModule(uint16_t host, uint16_t module, const std::string& version) {
  UsbDeviceSetup setup = UsbDeviceSetup::ForCode(host);
  setup.companion = CompanionSetup::ForCode(module);
  const Bytes page = HeaderPage(module, version);
  std::copy(page.begin(), page.end(),
            setup.companion->bootloader.flash.begin() + kHeaderPage * kPageSize);
  return setup;
}

Bytes Counting(size_t n, uint8_t first) {
  Bytes p(n);
  for (size_t i = 0; i < n; ++i) p[i] = uint8_t(first + i);
  return p;
}

// The program's HID link and exchange primitives against one simulated device on the in-process
// backend, on virtual time.
class UsbDeviceTest : public ::testing::Test {
 protected:
  void Start(uint16_t type, UsbDeviceSetup setup = {}) {
    unsetenv(kVendorIdVariable);
    if (setup.type == 0) setup = UsbDeviceSetup::ForCode(type);
    state_.DeviceTypeCode = type;
    device_ = std::make_unique<UsbDevice>(std::move(setup));
    attachment_ = std::make_unique<UsbAttachment>(hid_, *device_);
    Step();
    ASSERT_EQ(hid_link_.devices().size(), 1u);
    ASSERT_TRUE(hid_link_.Choose(0));
  }
  // One idle step: time passes, the device acts, the link takes its events.
  void Step(uint32_t ms = 10) {
    clock_.Advance(ms);
    attachment_->Step(clock_.NowMs());
    hid_link_.Poll();
  }
  // Sends a command and collects the reply that is there within `ms`.
  Bytes Exchange(const Bytes& command, uint32_t ms = 500) {
    link_.LinkSendCommand(command);
    Bytes reply;
    for (uint32_t t = 0; t < ms; t += 10) {
      Step();
      uint8_t b;
      while (link_.LinkReadByte(&b)) reply.push_back(b);
    }
    return reply;
  }
  Bytes IdentityAnswer() {
    return IdentificationAnswer(UsbDeviceSetup::ForCode(state_.DeviceTypeCode).bootloader.identity);
  }
  // Talks to the host (plain) or, through it, to its module of `module` (stuffed, with the
  // module's prefix), as the tool does in the module's pass.
  void ToHost() {
    state_.DeviceTypeCode = kHost;
    options_.HidStuffing = false;
  }
  void ToModule(uint16_t module = kModule) {
    state_.DeviceTypeCode = module;
    options_.HidStuffing = true;
  }
  // The tool's status exchange with a module: the request to the host plain, 125 ms, 'Y' to the
  // module stuffed, 125 ms, the reply.
  Bytes StatusExchange(uint16_t module = kModule) {
    options_.HidStuffing = false;
    state_.DeviceTypeCode = module;
    link_.LinkSendCommand(Bytes(std::begin(kHidStatusRequest), std::end(kHidStatusRequest)));
    options_.HidStuffing = true;
    for (int t = 0; t < 125; t += 10) Step();
    return Exchange({kHidStatusQuery}, 130);
  }

  VirtualClock clock_{1000};
  LinkState state_;
  LinkOptions options_{.LinkChoice = 0};
  SimHidBackend hid_;
  HidLink hid_link_{state_, options_, hid_,
                    [this](uint16_t t) { return t == state_.DeviceTypeCode; }};
  testing::FakeLine line_{clock_};
  ScriptedOperator op_;
  SerialPort port_{line_, clock_, op_};
  StatusDisplay status_;
  Link link_{state_, options_, port_, clock_, op_, &hid_, &status_};
  std::unique_ptr<UsbDevice> device_;
  std::unique_ptr<UsbAttachment> attachment_;
};

TEST_F(UsbDeviceTest, AnswersIdentificationInEveryFormOfStream) {
  struct Case {
    uint16_t type;
    bool stuffing;
    uint16_t product_id;  // 39, 100 and 308 are listed under their companions' product IDs
  };
  // Plain payloads; stuffed frames; stuffed frames behind the E1 prefix of 39, 100 and 308.
  for (const Case c :
       {Case{131, false, 131}, Case{131, true, 131}, Case{39, true, 105}, Case{308, true, 307}}) {
    SCOPED_TRACE(c.type);
    UsbDeviceSetup setup = UsbDeviceSetup::ForCode(c.type);
    setup.product_id = c.product_id;
    Start(c.type, setup);
    options_.HidStuffing = c.stuffing;
    EXPECT_EQ(Exchange({kIdentify}), IdentityAnswer());
    EXPECT_EQ(device_->payloads().back(), Bytes{kIdentify});
    EXPECT_EQ(device_->bad_reports(), 0);
    hid_.Unplug(*attachment_->id());
    hid_link_.Poll();
  }
}

TEST_F(UsbDeviceTest, Sends150BytesInThreeReports) {
  Start(131);
  const Bytes long_reply = Counting(150, 0x20);
  device_->bootloader().set_silent_frames(1);
  link_.LinkSendCommand(Bytes{kIdentify});
  device_->SendUnasked(long_reply, clock_.NowMs());  // in place of the answer
  Step();
  EXPECT_EQ(state_.HidUnread, 150);
  Bytes read;
  uint8_t b;
  while (link_.LinkReadByte(&b)) read.push_back(b);
  EXPECT_EQ(read, long_reply);
  const std::vector<Report> reports = EncodeStream(long_reply);
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0][1], 0x00);
  EXPECT_EQ(reports[1][1], 0x01);
  EXPECT_EQ(reports[2][1], 0x82);
}

TEST_F(UsbDeviceTest, ALostReportLosesTheReplyButNotTheNext) {
  Start(131);
  device_->bootloader().set_silent_frames(1);
  device_->SendUnasked(Counting(150, 0x20), clock_.NowMs() + 20);
  device_->LoseInputReport(2);
  EXPECT_TRUE(Exchange({kIdentify}).empty());
  EXPECT_EQ(Exchange({kIdentify}), IdentityAnswer());
}

TEST_F(UsbDeviceTest, TheMarkedEmptyStreamGetsNoAnswer) {
  Start(154);
  options_.HidStreamMarker = true;
  EXPECT_TRUE(Exchange({}).empty());
  EXPECT_EQ(device_->marker_streams(), 1);
  EXPECT_TRUE(device_->payloads().empty());
  EXPECT_EQ(Exchange({kIdentify}), IdentityAnswer());
}

TEST_F(UsbDeviceTest, SingleReportTypeAnswersInReportsOfOneAndTwo) {
  Start(159);
  EXPECT_EQ(hid_.Enumerate()[0].output_length, 133);
  // A short answer in an ID 1 report: 32 bytes to read, the answer first.
  const Bytes identity = Exchange({kIdentify});
  ASSERT_EQ(identity.size(), 32u);
  const Bytes answer = IdentityAnswer();
  EXPECT_EQ(Bytes(identity.begin(), identity.begin() + std::ptrdiff_t(answer.size())), answer);
  EXPECT_EQ(device_->payloads().back(), Bytes{kIdentify});  // the padding is not the command's

  // A long one in an ID 2 report: 132 bytes whatever the answer's length.
  const Bytes long_reply = Counting(100, 0x40);
  device_->bootloader().set_silent_frames(1);
  device_->SendUnasked(long_reply, clock_.NowMs() + 20);
  const Bytes read = Exchange({kIdentify});
  ASSERT_EQ(read.size(), 132u);
  EXPECT_EQ(Bytes(read.begin(), read.begin() + 100), long_reply);
}

TEST_F(UsbDeviceTest, RestartLeavesAndComesBackUnderTheSameLine) {
  Start(131);
  const std::string line = hid_link_.chosen_name();
  EXPECT_EQ(Exchange({kRestart}, 100), Bytes{'+'});
  // The procedure lets go of the device and waits for it to come back.
  hid_link_.Release();
  hid_link_.set_await_return(true);
  bool left = false;
  for (int i = 0; i < 400 && !hid_link_.device(); ++i) {
    Step();
    left = left || hid_.Enumerate().empty();
  }
  EXPECT_TRUE(left);
  ASSERT_TRUE(hid_link_.device());
  EXPECT_EQ(hid_link_.chosen_name(), line);
  EXPECT_FALSE(hid_link_.device_lost());
  EXPECT_EQ(device_->departures(), 1);
  EXPECT_EQ(device_->returns(), 1);

  // Back in its bootloader, it tells the end of its programming and answers again.
  Bytes text;
  for (int i = 0; i < 50; ++i) {
    Step();
    uint8_t b;
    while (link_.LinkReadByte(&b)) text.push_back(b);
  }
  EXPECT_EQ(std::string(text.begin(), text.end()), "OK:ETH");
  EXPECT_EQ(Exchange({kIdentify}), IdentityAnswer());
}

TEST_F(UsbDeviceTest, ADeviceThatNeverReturnsStaysAway) {
  UsbDeviceSetup setup = UsbDeviceSetup::ForCode(165);
  setup.comes_back = false;
  Start(165, setup);
  EXPECT_EQ(Exchange({kRestart}, 100), Bytes{'+'});
  hid_link_.Release();
  hid_link_.set_await_return(true);
  for (int i = 0; i < 1000; ++i) Step();
  EXPECT_FALSE(hid_link_.device());
  EXPECT_TRUE(hid_.Enumerate().empty());
}

// The host answers the streams for itself, plain or stuffed; the module behind it answers the
// stuffed ones behind its prefix, and only those.
TEST_F(UsbDeviceTest, TheModuleBehindAHostTakesOnlyTheStuffedStreamsBehindItsPrefix) {
  Start(kHost, HostWithModule(kHost, kModule, "1.02"));
  const Bytes host = IdentificationAnswer(UsbDeviceSetup::ForCode(kHost).bootloader.identity);
  const Bytes module = IdentificationAnswer(CompanionSetup::ForCode(kModule).bootloader.identity);
  ASSERT_NE(host, module);
  struct Case {
    uint16_t code;  // the code the tool serves: the module's codes get the prefix
    bool stuffing;
    const Bytes& answer;
  };
  for (const Case& c : {Case{kHost, false, host}, Case{kHost, true, host},
                        Case{kModule, true, module}, Case{kModule, false, host}}) {
    SCOPED_TRACE(::testing::Message() << c.code << (c.stuffing ? " stuffed" : " plain"));
    state_.DeviceTypeCode = c.code;
    options_.HidStuffing = c.stuffing;
    EXPECT_EQ(Exchange({kIdentify}), c.answer);
  }
  EXPECT_EQ(device_->payloads().size(), 3u);
  EXPECT_EQ(device_->companion_payloads(), std::vector<Bytes>{Bytes{kIdentify}});
  EXPECT_EQ(device_->bad_reports(), 0);
}

// Written and restarted, the module programs itself while the host stays on the bus: its status
// replies move on from one to the next, then settle at the done state with the version it was
// given; it is in its bootloader again after that.
TEST_F(UsbDeviceTest, AWrittenModuleProgramsItselfBehindTheHostAndTellsHowFarItIs) {
  UsbDeviceSetup setup = HostWithModule(kHost, kModule, "1.02");
  setup.companion->self_programming_ms = 8000;
  const int profile = setup.companion->bootloader.profile;
  Start(kHost, setup);
  ToModule();
  const Bytes before = {'W', '1', '.', '0', '2', kModule, kHidStatusDone};
  EXPECT_EQ(StatusExchange(), before);
  EXPECT_EQ(Exchange(Erase(*device_->companion())), Bytes{'+'});
  EXPECT_EQ(
      Exchange(PageWrite(*device_->companion(), profile, kHeaderPage, HeaderPage(kModule, "1.06"))),
      Bytes{'+'});
  EXPECT_EQ(Exchange({kRestart}, 100), Bytes{'+'});
  EXPECT_TRUE(device_->companion_programming());

  std::vector<Bytes> replies;
  for (int i = 0; i < 5; ++i) {
    for (int t = 0; t < 3000; t += 10) Step();
    replies.push_back(StatusExchange());
  }
  const Bytes done = {'W', '1', '.', '0', '6', kModule, kHidStatusDone};
  ASSERT_EQ(replies.size(), 5u);
  EXPECT_EQ(replies[3], done);
  EXPECT_EQ(replies[4], done);
  for (size_t i = 0; i < 2; ++i) {  // 3.3 s and 6.5 s into the 8 s of programming: moving on
    ASSERT_EQ(replies[i].size(), 7u);
    EXPECT_EQ(Bytes(replies[i].begin(), replies[i].end() - 1), Bytes(done.begin(), done.end() - 1));
    EXPECT_NE(replies[i].back(), kHidStatusDone);
  }
  EXPECT_NE(replies[0], replies[1]);
  EXPECT_EQ(device_->status_requests(), 6);
  EXPECT_EQ(device_->self_programmings(), 1);

  // The host never left; the module answers from what was written.
  EXPECT_EQ(device_->departures(), 0);
  EXPECT_TRUE(hid_link_.device());
  EXPECT_FALSE(hid_link_.device_lost());
  EXPECT_EQ(Exchange({kIdentify}),
            IdentificationAnswer(CompanionSetup::ForCode(kModule).bootloader.identity));
  EXPECT_EQ(HeldVersion(*device_->companion()), "1.06");
}

// The reply's form follows the module's code: 'W' and the low byte for 100 and 39, 'Y' and both
// bytes for 308. A 'Y' without the status request before it is the bootloader's identification,
// and a restart without a write leaves the module answering, with nothing to program.
TEST_F(UsbDeviceTest, TheStatusReplyTakesTheFormOfTheModulesCode) {
  struct Case {
    uint16_t host, module;
    Bytes reply;
  };
  for (const Case& c : {Case{105, 100, {'W', '2', '.', '1', '0', 100, 'R'}},
                        Case{41, 39, {'W', '2', '.', '1', '0', 39, 'R'}},
                        Case{307, 308, {'Y', '2', '.', '1', '0', 0x01, 0x34, 'R'}}}) {
    SCOPED_TRACE(c.module);
    Start(c.host, HostWithModule(c.host, c.module, "2.10"));
    ToModule(c.module);
    EXPECT_EQ(StatusExchange(c.module), c.reply);
    const Bytes identity =
        IdentificationAnswer(CompanionSetup::ForCode(c.module).bootloader.identity);
    EXPECT_EQ(Exchange({kIdentify}), identity);
    EXPECT_EQ(Exchange({kRestart}, 100), Bytes{'+'});
    EXPECT_FALSE(device_->companion_programming());
    EXPECT_EQ(Exchange({kIdentify}), identity);
    EXPECT_EQ(StatusExchange(c.module), c.reply);
    EXPECT_EQ(device_->departures(), 0);
    hid_.Unplug(*attachment_->id());
    hid_link_.Poll();
  }
}

// The host's own restart still takes it off the bus and brings it back, module and all.
TEST_F(UsbDeviceTest, TheHostsOwnRestartTakesItAwayAndBack) {
  Start(kHost, HostWithModule(kHost, kModule, "1.02"));
  ToHost();
  EXPECT_EQ(Exchange({kRestart}, 100), Bytes{'+'});
  hid_link_.Release();
  hid_link_.set_await_return(true);
  for (int i = 0; i < 400 && !hid_link_.device(); ++i) Step();
  ASSERT_TRUE(hid_link_.device());
  EXPECT_EQ(device_->departures(), 1);
  EXPECT_EQ(Exchange({kIdentify}), IdentityAnswer());
  ToModule();
  EXPECT_EQ(StatusExchange(), Bytes({'W', '1', '.', '0', '2', kModule, kHidStatusDone}));
}

// Pulled off the bus during the write: the page writes to the host or its module count alike; the
// device goes at once, without the answer to the last page, and never comes back.
TEST_F(UsbDeviceTest, ADeviceUnpluggedDuringTheWriteStaysAway) {
  for (const bool to_module : {false, true}) {
    SCOPED_TRACE(to_module ? "module" : "host");
    UsbDeviceSetup setup = HostWithModule(kHost, kModule, "1.02");
    setup.unplug_after_writes = 2;
    Start(kHost, setup);
    state_.AbortFlag = false;
    hid_link_.clear_device_lost();
    SerialBootloader& target = to_module ? *device_->companion() : device_->bootloader();
    const int profile = to_module ? setup.companion->bootloader.profile : setup.bootloader.profile;
    if (to_module) {
      ToModule();
    } else {
      ToHost();
    }
    EXPECT_EQ(Exchange(PageWrite(target, profile, 0, Bytes(kPageSize, 0x11))), Bytes{'+'});
    EXPECT_FALSE(hid_link_.device_lost());
    EXPECT_TRUE(Exchange(PageWrite(target, profile, 1, Bytes(kPageSize, 0x22))).empty());
    EXPECT_TRUE(hid_link_.device_lost());
    EXPECT_TRUE(state_.AbortFlag);
    EXPECT_TRUE(hid_.Enumerate().empty());
    for (int i = 0; i < 1000; ++i) Step();
    EXPECT_TRUE(hid_.Enumerate().empty());
    EXPECT_EQ(device_->returns(), 0);
    EXPECT_EQ(target.pages_written(), 2);
  }
}

}  // namespace
}  // namespace isp::sim
