#include "sim/usb_device.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "link/exchange.h"
#include "link/hid_link.h"
#include "link/product_vendor_id.h"
#include "link/testing/fake_line.h"
#include "sim/sim_hid_backend.h"
#include "sim/usb_attachment.h"
#include "transport/clock.h"
#include "transport/serial_port.h"
#include "ui/scripted_operator.h"
#include "ui/status_display.h"

namespace isp::sim {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kIdentify = 'Y';
constexpr uint8_t kRestart = 0xF4;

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

}  // namespace
}  // namespace isp::sim
