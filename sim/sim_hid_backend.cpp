/*
 * Keeps the simulated HID devices in a map by id and pushes arrival, removal, input and read-error
 * events into the one event queue the link drains. Open picks the device in use and copies its
 * info, so its output length survives an unplug. Writes to an unplugged open device fail with the
 * gone text and code until Close.
 */
#include "sim/sim_hid_backend.h"

#include <utility>

namespace isp {

namespace {
// The message and code a write to a vanished device gives.
constexpr char kGoneText[] = "The device is not connected.";
constexpr uint32_t kGoneCode = 0x48F;
constexpr char kStalledText[] = "The I/O operation has been aborted.";
constexpr uint32_t kStalledCode = 0x3E3;
}  // namespace

uint64_t SimHidBackend::Plug(HidDeviceInfo info) {
  // Ids start at 1 and only grow, so an unplugged device's id is never reused.
  info.id = next_id_++;
  attached_[info.id] = info;
  queue_.Push(HidEvent::Arrival(info));
  return info.id;
}

void SimHidBackend::Unplug(uint64_t id) {
  // erase gives 0 for an unknown or already removed id, so a second Unplug announces nothing.
  if (attached_.erase(id) == 0) return;
  queue_.Push(HidEvent::Removal(id));
}

void SimHidBackend::Feed(uint64_t id, std::vector<uint8_t> report) {
  if (open_ != id || !attached_.contains(id)) return;
  queue_.Push(HidEvent::Input(id, std::move(report)));
}

void SimHidBackend::FailRead(uint64_t id) {
  if (open_ != id) return;
  queue_.Push(HidEvent::ReadError(id));
}

int SimHidBackend::OutputReportLength() const { return open_ ? open_info_.output_length : 0; }

bool SimHidBackend::WriteReport(std::span<const uint8_t> report, std::string* error_text,
                                uint32_t* error_code) {
  if (!open_) return false;
  // The open device may have been unplugged since Open; open_ stays set, so only writes notice.
  if (!attached_.contains(*open_)) {
    *error_text = kGoneText;
    *error_code = kGoneCode;
    return false;
  }
  if (fail_writes_) {
    *error_text = kStalledText;
    *error_code = kStalledCode;
    return false;
  }
  written_[*open_].emplace_back(report.begin(), report.end());
  return true;
}

std::vector<HidDeviceInfo> SimHidBackend::Enumerate() {
  std::vector<HidDeviceInfo> all;
  for (const auto& [id, info] : attached_) all.push_back(info);
  return all;
}

bool SimHidBackend::Open(uint64_t id) {
  Close();
  auto it = attached_.find(id);
  if (it == attached_.end()) return false;
  open_ = id;
  open_info_ = it->second;
  return true;
}

}  // namespace isp
