// USB HID devices through hidapi's hidraw flavour, with a udev monitor for plug events.
//
// Devices are known by their hidraw node (/dev/hidrawN) and get an id of ours the first time they
// are seen; the id holds while the node stays attached. Lengths come from the report descriptor
// that sysfs publishes beside the node, so enumeration opens no device; when it cannot be read,
// 64 bytes each way are assumed, the report size of every report-stream device. The serial string
// is taken as the kernel publishes it: the kernel reads a serial string only when the device
// declares one, and the hidraw flavour cannot read string descriptor 0 (its indexed-string call
// always fails), so a language-ID string never stands in for a serial here and none is compared.
//
// Threads: a monitor thread sleeps on the udev monitor's descriptor and a stop pipe and turns
// "add" and "remove" of hidraw nodes into arrival and removal events. The device in use has two
// handles, as the HID class API has: the reader thread's, read in slices of kReadSliceMs so that
// Close can stop it, and the writer's, used only by the procedure's thread (hidapi keeps an
// unlocked error text per handle, so one handle must not serve two threads).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "transport/hid_backend.h"
#include "transport/hid_event_queue.h"

struct hid_device_;
struct udev;
struct udev_monitor;

namespace isp {

class HidapiBackend : public QueuedHidBackend {
 public:
  // How long one read of the reader waits before it looks whether it must stop.
  static constexpr int kReadSliceMs = 50;
  // The lengths assumed when a device's report descriptor cannot be read.
  static constexpr uint16_t kDefaultReportLength = 64;

  // Null with `error_text` filled when hidapi or the udev monitor cannot be set up.
  static std::unique_ptr<HidapiBackend> Make(std::string* error_text);
  // Closes the device in use and stops the monitor, waiting for both threads.
  ~HidapiBackend() override;
  HidapiBackend(const HidapiBackend&) = delete;
  HidapiBackend& operator=(const HidapiBackend&) = delete;

  bool HasDevice() const override { return write_handle_ != nullptr; }
  int OutputReportLength() const override { return open_info_.output_length; }
  bool WriteReport(std::span<const uint8_t> report, std::string* error_text,
                   uint32_t* error_code) override;
  std::vector<HidDeviceInfo> Enumerate() override;
  bool Open(uint64_t id) override;
  void Close() override;

 private:
  struct Attached {
    HidDeviceInfo info;
    bool numbered = false;  // its reports carry an ID byte on the wire
  };

  HidapiBackend(udev* context, udev_monitor* monitor, int stop_read, int stop_write);
  // hidapi's view of the nodes now attached, keyed by node; ids are given to new nodes and the
  // nodes that have gone are told as removed.
  std::map<std::string, Attached> Scan();
  void WatchPlugs();
  // `length`: the input-report length, report ID included.
  void ReadReports(hid_device_* handle, uint64_t id, bool numbered, size_t length);

  udev* udev_;
  udev_monitor* monitor_;
  int stop_read_;  // the monitor thread's stop pipe
  int stop_write_;

  std::mutex mutex_;  // guards the nodes and the next id, shared with the monitor thread
  std::map<std::string, uint64_t> ids_by_node_;
  uint64_t next_id_ = 1;

  // The device in use; the procedure's thread alone touches these.
  hid_device_* write_handle_ = nullptr;
  hid_device_* read_handle_ = nullptr;
  HidDeviceInfo open_info_;
  std::atomic<bool> stop_reader_{false};
  std::thread reader_;

  std::thread monitor_thread_;
};

}  // namespace isp
