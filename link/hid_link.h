// The USB HID link between the device-type code and the reports: which attached devices are
// offered, the device in use and following it through a restart, and turning input reports into
// the HID input buffer that LinkReadByte consumes. Everything runs on the procedure's thread; the
// handlers do nothing unless the HID link is active.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "link/link_state.h"
#include "transport/hid_backend.h"

namespace isp {

// The longest description line.
inline constexpr size_t kHidNameMax = 255;

// One line of the device list with the device it stands for.
struct HidListEntry {
  HidDeviceInfo device;
  std::string line;
};

// The description line: "V/I/N/S/M = vvvv pppp Product Serial Manufacturer", each string and its
// tag only when the string is not empty, cut to 255 bytes (never inside a UTF-8 character).
std::string DeviceName(const HidDeviceInfo& device);

class HidLink {
 public:
  // `package_has_type` tells whether the package holds a firmware of a device type.
  HidLink(LinkState& state, const LinkOptions& options, HidBackend& backend,
          std::function<bool(uint16_t)> package_has_type);

  // Why no USB device can be reached at all; empty when they can.
  std::string Unavailable() const { return backend_.Unavailable(); }

  // The device type and the operator's link choice make the HID link active.
  bool Active() const;

  // Rebuilds the device list from the attached devices (on every plug event).
  void HIDChange();
  // The operator's choice of a line (double click or Enter): it becomes the device in use.
  // False when the link is inactive, the line does not exist or the device cannot be opened.
  bool Choose(size_t index);
  void HIDArrival(const HidDeviceInfo& device);
  void HIDRemoval(uint64_t id);
  // One input report of the device in use: its report ID and the bytes after it.
  void HIDData(uint8_t report_id, std::span<const uint8_t> data);
  void HIDDataError(uint64_t id) {}

  // Takes the backend's events and runs their handlers; the list is rebuilt once after any plug
  // event. What an idle step calls.
  void Poll();

  // Detaches the device in use and forgets it (before a choice, or before a restart).
  void Release();
  // Set while the procedure waits for the device in use to come back after a restart.
  void set_await_return(bool await) { await_return_ = await; }
  bool await_return() const { return await_return_; }

  const std::vector<HidListEntry>& devices() const { return devices_; }
  // The second panel of the status bar: " Product  Serial" for exactly one listed device, else
  // a single space.
  const std::string& status_panel() const { return status_panel_; }
  // Called after each rebuild of the list.
  void set_on_list_changed(std::function<void()> f) { on_list_changed_ = std::move(f); }

  std::optional<uint64_t> device() const { return device_; }
  // The device last taken into use, kept after it is released: the one a run follows through
  // its restart.
  std::optional<uint64_t> last_device() const { return last_device_; }
  // Whether the backend's device `id` is in the list now.
  bool Listed(uint64_t id) const;
  const std::string& chosen_name() const { return chosen_name_; }
  uint32_t segment() const { return segment_; }
  // The device in use was unplugged: the run has failed. Cleared by the procedure.
  bool device_lost() const { return device_lost_; }
  void clear_device_lost() { device_lost_ = false; }

 private:
  bool Offered(const HidDeviceInfo& device) const;
  bool Attach(const HidDeviceInfo& device);
  void StreamReport(std::span<const uint8_t> data);
  void SingleReport(uint8_t report_id, std::span<const uint8_t> data);

  LinkState& state_;
  const LinkOptions& options_;
  HidBackend& backend_;
  std::function<bool(uint16_t)> package_has_type_;
  std::function<void()> on_list_changed_;

  std::vector<HidListEntry> devices_;
  std::string status_panel_ = " ";
  std::optional<uint64_t> device_;  // HidDevice
  std::optional<uint64_t> last_device_;
  std::string chosen_name_;         // HidChosenName
  bool await_return_ = false;       // HidAwaitReturn
  uint32_t segment_ = 0;            // HidSegment
  bool device_lost_ = false;
};

}  // namespace isp
