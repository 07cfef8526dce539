// A simulated USB device plugged into the in-process HID backend: each step hands it the
// reports the tool wrote since the last one, feeds its input reports to the backend, and plugs
// or unplugs it as it comes and goes.
#pragma once

#include <cstdint>
#include <optional>

#include "sim/sim_hid_backend.h"
#include "sim/usb_device.h"

namespace isp::sim {

class UsbAttachment {
 public:
  UsbAttachment(SimHidBackend& backend, UsbDevice& device) : backend_(backend), device_(device) {}

  // Brings the device and the backend up to `now_ms`.
  void Step(uint32_t now_ms);
  // The backend's id for the device while it is plugged.
  std::optional<uint64_t> id() const { return id_; }

 private:
  SimHidBackend& backend_;
  UsbDevice& device_;
  std::optional<uint64_t> id_;
  size_t taken_ = 0;  // output reports of this plugging already handed over
};

}  // namespace isp::sim
