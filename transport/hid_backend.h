// USB HID devices behind one small interface: hidapi later, a simulated backend for tests.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace isp {

// One attached HID device as enumeration and arrival tell it.
struct HidDeviceInfo {
  uint64_t id = 0;  // the backend's handle, stable while the device stays attached
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  std::string product;
  std::string serial;  // already empty when the device's serial string is its language-ID string
  std::string manufacturer;
  uint16_t input_length = 0;   // input-report length, report ID included
  uint16_t output_length = 0;  // output-report length, report ID included
};

// What happened on the bus or on the device in use since the last look.
struct HidEvent {
  enum class Kind { kArrival, kRemoval, kInput, kReadError };
  Kind kind = Kind::kArrival;
  uint64_t id = 0;
  HidDeviceInfo info;           // kArrival only
  std::vector<uint8_t> report;  // kInput only: the whole input report, report ID first

  static HidEvent Arrival(HidDeviceInfo info) {
    HidEvent e;
    e.id = info.id;
    e.info = std::move(info);
    return e;
  }
  static HidEvent Removal(uint64_t id) { return Of(Kind::kRemoval, id); }
  static HidEvent Input(uint64_t id, std::vector<uint8_t> report) {
    HidEvent e = Of(Kind::kInput, id);
    e.report = std::move(report);
    return e;
  }
  static HidEvent ReadError(uint64_t id) { return Of(Kind::kReadError, id); }

 private:
  static HidEvent Of(Kind kind, uint64_t id) {
    HidEvent e;
    e.kind = kind;
    e.id = id;
    return e;
  }
};

class HidBackend {
 public:
  virtual ~HidBackend() = default;
  // True when a device is in use.
  virtual bool HasDevice() const = 0;
  // The device's output-report length in bytes (report ID included).
  virtual int OutputReportLength() const = 0;
  // Writes one output report (byte 0 is the report ID). False with `error` filled on failure:
  // the system's message text and code.
  virtual bool WriteReport(std::span<const uint8_t> report, std::string* error_text,
                           uint32_t* error_code) = 0;

  // The rest serves the device list and the reader. A backend that only writes (the sending
  // side's tests) keeps these defaults: no devices, no events.

  // The HID devices attached now, of every vendor.
  virtual std::vector<HidDeviceInfo> Enumerate() { return {}; }
  // Makes the device the one in use: reports are written to it and its reader starts (with room
  // for 128 input reports). A device already in use is closed first. False when it is gone.
  virtual bool Open(uint64_t id) { return false; }
  // Stops the reader of the device in use and waits for it; no device is in use afterwards.
  virtual void Close() {}
  // The events since the last call, oldest first. Called on the procedure's thread only.
  virtual std::vector<HidEvent> TakeEvents() { return {}; }
  // Blocks until events wait or `timeout_ms` pass, for the idle step; false at once where the
  // backend cannot block (a simulated backend on a virtual clock): the caller lets the time pass
  // itself. With `reply_due` a reply to a report just written is on its way: the wait looks for
  // it a little while before it sleeps, so that a firmware write does not pay a sleep and a
  // wake-up for every reply.
  virtual bool WaitForEvents(uint32_t timeout_ms, bool reply_due) { return false; }
  // A descriptor that is readable while events wait, for the idle step to wait on; -1 when the
  // backend has none.
  virtual int EventFd() const { return -1; }
  // Why no USB device can be reached at all; empty when they can.
  virtual std::string Unavailable() const { return {}; }
};

// Stands in for the HID devices where they cannot be reached (no udev, an emulator that is not
// there): nothing attached, and the reason said when a run needs a device.
class UnavailableHidBackend : public HidBackend {
 public:
  explicit UnavailableHidBackend(std::string reason) : reason_(std::move(reason)) {}
  bool HasDevice() const override { return false; }
  int OutputReportLength() const override { return 0; }
  bool WriteReport(std::span<const uint8_t>, std::string* error_text,
                   uint32_t* error_code) override {
    *error_text = reason_;
    *error_code = 0;
    return false;
  }
  std::string Unavailable() const override { return reason_; }

 private:
  std::string reason_;
};

}  // namespace isp
