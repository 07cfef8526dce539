// USB HID devices in-process: a test plugs and unplugs devices, feeds input reports to the one in
// use and reads back the output reports written to each. Events reach the link through the same
// queue a real backend's threads push into.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "transport/hid_backend.h"
#include "transport/hid_event_queue.h"

namespace isp {

class SimHidBackend : public HidBackend {
 public:
  // Attaches a device (its id is chosen here and returned) and announces its arrival.
  uint64_t Plug(HidDeviceInfo info);
  // Detaches a device and announces its removal. A device in use stays in use until Close, but
  // writes to it fail.
  void Unplug(uint64_t id);
  // One input report (report ID first) from the device; only the device in use has a reader,
  // so the reports of any other device are lost.
  void Feed(uint64_t id, std::vector<uint8_t> report);
  // A read error of the device in use.
  void FailRead(uint64_t id);

  // The output reports written to a device, in order.
  const std::vector<std::vector<uint8_t>>& Written(uint64_t id) { return written_[id]; }
  std::optional<uint64_t> open_device() const { return open_; }
  // Makes every write fail, as a device that stalls would.
  void set_fail_writes(bool fail) { fail_writes_ = fail; }

  bool HasDevice() const override { return open_.has_value(); }
  int OutputReportLength() const override;
  bool WriteReport(std::span<const uint8_t> report, std::string* error_text,
                   uint32_t* error_code) override;
  std::vector<HidDeviceInfo> Enumerate() override;
  bool Open(uint64_t id) override;
  void Close() override { open_.reset(); }
  std::vector<HidEvent> TakeEvents() override { return queue_.TakeAll(); }
  int EventFd() const override { return queue_.Fd(); }

 private:
  std::map<uint64_t, HidDeviceInfo> attached_;  // by id, which is the plug order
  std::map<uint64_t, std::vector<std::vector<uint8_t>>> written_;
  std::optional<uint64_t> open_;
  HidDeviceInfo open_info_;  // kept after an unplug, as a real handle keeps its capabilities
  uint64_t next_id_ = 1;
  bool fail_writes_ = false;
  HidEventQueue queue_;
};

}  // namespace isp
