// Whole runs of USB devices in-process: the USB wait, the bootloader dialogue in reports, the
// restart, the follow-up of the devices that program themselves, on the virtual clock.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>

#include "link/product_vendor_id.h"
#include "procedure/programming.h"
#include "procedure/testing/usb_run_rig.h"

namespace isp {
namespace {

using sim::testing::FirmwareImage;
using sim::testing::Joined;
using sim::testing::UsbRunRig;
using Bytes = std::vector<uint8_t>;

// The start of the memory that every profile here writes.
constexpr size_t kCheckedBytes = 64 * 1024;

int ProfileOf(uint16_t type) { return sim::FamilySetup::ForCode(type).bootloader.profile; }

struct UsbFixture : UsbRunRig {
  UsbFixture(uint16_t type, const std::string& file_version, const std::string& device_version,
             int count = 1)
      : UsbRunRig(type, {FirmwareImage(type, ProfileOf(type), file_version, 31)},
                  FirmwareImage(type, ProfileOf(type), device_version, 32), ProfileOf(type), count),
        image(FirmwareImage(type, ProfileOf(type), file_version, 31)) {
    unsetenv(kVendorIdVariable);
    automation.AutoMode = true;
    automation.FullAutoMode = true;
    Settle();
  }
  Bytes image;
  UnavailableHidBackend unreachable{"no udev"};
  HidLink unreachable_link{state, options, unreachable, [](uint16_t) { return true; }};
};

TEST(UsbRun, ReportStreamDeviceIsUpdatedThroughItsOwnProgramming) {
  UsbFixture f(131, "1.12", "1.09");
  IprogramClick(f.pctx);
  EXPECT_EQ(f.proc.ExitCode, 6) << Joined(f.Lines());
  EXPECT_TRUE(f.FlashStartsWith(*f.devices[0], f.image, kCheckedBytes));
  for (const char* line :
       {"Starting ISP mode", "Writing to memory", "Restarting", "Waiting for end of programming",
        "ETH updated", "firmware successfully updated"}) {
    EXPECT_TRUE(f.Shows(line)) << line << ": " << Joined(f.Lines());
  }
  EXPECT_EQ(f.devices[0]->departures(), 1);
  EXPECT_GE(f.devices[0]->marker_streams(), 1) << "the marked empty command goes first";
  EXPECT_EQ(f.devices[0]->bad_reports(), 0);
  // Back in its bootloader after its own programming, it is found the same.
  EXPECT_TRUE(f.Shows("the same")) << Joined(f.Lines());
}

// The module that can go either way, on USB: single reports, and after its restart the wait for
// it to leave and to come back from its own programming.
TEST(UsbRun, SingleReportModuleOnUsbWaitsForItsSelfProgramming) {
  UsbFixture f(159, "1.12", "1.09");
  f.automation.UsbLink = true;
  IprogramClick(f.pctx);
  EXPECT_EQ(f.proc.ExitCode, 6) << Joined(f.Lines());
  EXPECT_TRUE(f.FlashStartsWith(*f.devices[0], f.image, kCheckedBytes));
  for (const char* line : {"Waiting for USB self down", "Waiting for end of programming",
                           "firmware successfully updated"}) {
    EXPECT_TRUE(f.Shows(line)) << line << ": " << Joined(f.Lines());
  }
  EXPECT_EQ(f.proc.SerialChosen, 0);
  EXPECT_TRUE(f.backend.opens().empty()) << "no serial port is opened for a device on USB";
}

TEST(UsbRun, SameVersionWritesNothing) {
  UsbFixture f(131, "1.12", "1.12");
  f.devices[0]->bootloader().flash() = f.image;
  IprogramClick(f.pctx);
  EXPECT_EQ(f.proc.ExitCode, 5) << Joined(f.Lines());
  EXPECT_FALSE(f.Shows("Erasing"));
  EXPECT_FALSE(f.Shows("firmware successfully updated"));
}

// Two identical devices: the operator's choice decides, and after its restart the chosen device
// is followed, not chosen again (the list would show the other one alone once it has left);
// unattended, no one chooses and the run ends at the wait limit saying why.
TEST(UsbRun, TwoIdenticalDevicesWaitForTheOperatorsChoice) {
  for (uint16_t type : {131, 159}) {
    SCOPED_TRACE(type);
    UsbFixture f(type, "1.12", "1.09", 2);
    f.automation.AutoMode = false;
    f.automation.FullAutoMode = false;
    f.automation.UsbLink = type == 159;
    f.op.yes_no_answers = {true};  // "Continue ?"
    // The operator double-clicks the second line a second after the list is shown: long enough
    // for a restarted device to have left the bus.
    std::optional<uint32_t> shown_at;
    f.on_usb_step = [&f, &shown_at] {
      if (!f.op.usb_list_visible) {
        shown_at.reset();
        return;
      }
      if (!shown_at) shown_at = f.clock.NowMs();
      if (f.clock.NowMs() - *shown_at >= 1000 && !f.hid_link.device() &&
          f.hid_link.devices().size() == 2) {
        f.hid_link.Choose(1);
      }
    };
    IprogramClick(f.pctx);
    EXPECT_EQ(f.op.usb_list_shown, 1);
    EXPECT_EQ(f.proc.ExitCode, 6) << Joined(f.Lines());
    EXPECT_TRUE(f.FlashStartsWith(*f.devices[1], f.image, kCheckedBytes));
    EXPECT_FALSE(f.FlashStartsWith(*f.devices[0], f.image, kCheckedBytes));
    EXPECT_EQ(f.devices[0]->departures(), 0) << "the other device is never restarted";
  }
  {
    UsbFixture f(131, "1.12", "1.09", 2);
    IprogramClick(f.pctx);
    EXPECT_EQ(f.proc.ExitCode, 3) << Joined(f.Lines());
    EXPECT_TRUE(f.Shows("Select USB device"));
    EXPECT_NE(f.run.FailureReason.find("2 USB devices of the family stayed attached within 120 s"),
              std::string::npos)
        << f.run.FailureReason;
    EXPECT_TRUE(f.devices[0]->payloads().empty());
  }
}

// What ends a USB run without success; none of them may hang or claim an update.
TEST(UsbRun, FailuresEndTheRunWithoutSuccess) {
  struct Case {
    const char* name;
    void (*arrange)(UsbFixture&);
    const char* line;    // a line the run shows
    const char* reason;  // part of the reason it gives; empty: none asked for
  };
  const Case cases[] = {
      {"no device is attached", [](UsbFixture& f) { f.Unplug(0); }, "Plug the USB cable",
       "no USB device of the family was attached within 120 s"},
      {"the device is unplugged during the write",
       [](UsbFixture& f) {
         f.on_usb_step = [&f] {
           if (f.devices[0]->payloads().size() == 40) f.Unplug(0);
         };
       },
       "Writing to memory", ""},
      {"the device never comes back from its own programming",
       [](UsbFixture& f) {
         f.on_usb_step = [&f] {
           if (f.devices[0]->departures() == 1) f.Unplug(0);
         };
       },
       "Waiting for end of programming", ""},
      {"the device comes back with another serial string",
       [](UsbFixture& f) {
         f.on_usb_step = [&f] {
           if (f.devices[0]->departures() != 1 || f.devices.size() != 1) return;
           f.Unplug(0);
           sim::UsbDeviceSetup other = sim::UsbDeviceSetup::ForCode(131);
           other.serial = "0002";
           f.Add(other);
         };
       },
       "Waiting for end of programming", ""},
      {"the machine's USB devices cannot be reached",
       [](UsbFixture& f) { f.link.set_hid_link(&f.unreachable_link); },
       "USB devices cannot be reached: no udev", "USB devices cannot be reached"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UsbFixture f(131, "1.12", "1.09");
    c.arrange(f);
    IprogramClick(f.pctx);
    EXPECT_NE(f.proc.ExitCode & 0xFF, 6) << Joined(f.Lines());
    EXPECT_NE(f.proc.ExitCode & 0xFF, 0);
    EXPECT_FALSE(f.Shows("firmware successfully updated")) << Joined(f.Lines());
    EXPECT_TRUE(f.Shows(c.line)) << Joined(f.Lines());
    EXPECT_EQ(f.LastMark(), "?");
    if (*c.reason != '\0') {
      EXPECT_NE(f.run.FailureReason.find(c.reason), std::string::npos) << f.run.FailureReason;
    }
  }
}

// A host found the same is followed by its module's firmware: the module, reached through the
// host in stuffed streams, is written, programs itself while the host stays, is watched by its
// status replies until they settle, and is found the same; then module and host are restarted.
TEST(UsbRun, CompanionFirmwareFollowsAHostFoundTheSame) {
  constexpr uint16_t kHost = 105, kModule = 100;
  const Bytes host = FirmwareImage(kHost, ProfileOf(kHost), "1.20", 41);
  const Bytes module_new = FirmwareImage(kModule, ProfileOf(kModule), "2.05", 42);
  UsbRunRig f(kHost, {host, module_new}, host, ProfileOf(kHost), 0);
  sim::UsbDeviceSetup setup = sim::UsbDeviceSetup::ForCode(kHost);
  setup.bootloader.profile = ProfileOf(kHost);
  setup.bootloader.flash = host;
  sim::CompanionSetup module = sim::CompanionSetup::ForCode(kModule);
  module.bootloader.profile = ProfileOf(kModule);
  module.bootloader.flash = FirmwareImage(kModule, ProfileOf(kModule), "2.01", 43);
  setup.companion = module;
  sim::UsbDevice& device = f.Add(setup);
  f.automation.AutoMode = true;
  f.automation.FullAutoMode = true;
  f.Settle();

  IprogramClick(f.pctx);
  EXPECT_EQ(f.proc.ExitCode, 6) << Joined(f.Lines());
  ASSERT_NE(device.companion(), nullptr);
  const Bytes& written = device.companion()->flash();
  EXPECT_TRUE(std::equal(module_new.begin(), module_new.begin() + kCheckedBytes, written.begin()));
  EXPECT_TRUE(f.FlashStartsWith(device, host, kCheckedBytes)) << "the host is left as it was";
  for (const char* line : {"TELVARO-ETH/PSTN checking", "Waiting for end of programming",
                           "firmware successfully updated"}) {
    EXPECT_TRUE(f.Shows(line)) << line << ": " << Joined(f.Lines());
  }
  EXPECT_GE(device.status_requests(), 3) << "three equal replies end the wait";
  EXPECT_EQ(device.self_programmings(), 1);
  const Bytes restart{0xF4};
  EXPECT_EQ(std::count(device.payloads().begin(), device.payloads().end(), restart), 1)
      << "the host is restarted last, once";
  EXPECT_EQ(device.bad_reports(), 0);
}

}  // namespace
}  // namespace isp
