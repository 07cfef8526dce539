// A whole programming run of a USB device in-process: the package with its firmware, the HID
// link over the simulated backend, and simulated USB devices that come and go on the virtual
// clock as their restarts say. Every idle step moves the devices on and hands the link what they
// sent.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "link/hid_link.h"
#include "procedure/testing/run_rig.h"
#include "sim/usb_attachment.h"
#include "sim/usb_device.h"

namespace isp::sim::testing {

struct UsbRunRig : RunRig {
  // `count` identical devices of `type`, each holding `flash`; the package carries `images`.
  UsbRunRig(uint16_t type, const std::vector<std::vector<uint8_t>>& images,
            const std::vector<uint8_t>& flash, int profile, int count = 1)
      : RunRig(FamilySetup::ForCode(type), images, {}, profile) {
    for (int i = 0; i < count; ++i) {
      UsbDeviceSetup setup = UsbDeviceSetup::ForCode(type);
      setup.bootloader.profile = profile;
      setup.bootloader.flash = flash;
      Add(std::move(setup));
    }
    link.set_hid_link(&hid_link);
    on_pump = [this, base = on_pump] {
      if (base) base();
      for (size_t i = 0; i < attachments.size(); ++i) {
        if (!unplugged[i]) attachments[i]->Step(clock.NowMs());
      }
      if (on_usb_step) on_usb_step();
    };
  }

  // Plugs one more device; it appears at the next idle step.
  UsbDevice& Add(UsbDeviceSetup setup) {
    devices.push_back(std::make_unique<UsbDevice>(std::move(setup)));
    attachments.push_back(std::make_unique<UsbAttachment>(hid_backend, *devices.back()));
    unplugged.push_back(false);
    return *devices.back();
  }
  // Pulls device `i`'s cable for good: it leaves the bus and hears and says nothing more.
  void Unplug(size_t i) {
    if (unplugged[i]) return;
    unplugged[i] = true;
    if (auto id = attachments[i]->id()) hid_backend.Unplug(*id);
  }
  // Moves the devices onto the bus before a run starts.
  void Settle() {
    for (size_t i = 0; i < attachments.size(); ++i) {
      if (!unplugged[i]) attachments[i]->Step(clock.NowMs());
    }
  }
  // Whether the device's memory starts with the first `bytes` of `image` (the top of a memory is
  // left alone by some profiles).
  static bool FlashStartsWith(UsbDevice& device, const std::vector<uint8_t>& image, size_t bytes) {
    const auto& flash = device.bootloader().flash();
    return flash.size() >= bytes && image.size() >= bytes &&
           std::equal(image.begin(), image.begin() + std::ptrdiff_t(bytes), flash.begin());
  }

  HidLink hid_link{state, options, hid_backend, [this](uint16_t type) {
                     return std::any_of(
                         set.slots.begin(), set.slots.end(),
                         [type](const FirmwareSlot& slot) { return slot.type == type; });
                   }};
  std::vector<std::unique_ptr<UsbDevice>> devices;
  std::vector<std::unique_ptr<UsbAttachment>> attachments;
  std::vector<bool> unplugged;
  std::function<void()> on_usb_step;  // after the devices moved, at every idle step
};

}  // namespace isp::sim::testing
