// USB HID devices played by an emulator on a Unix socket instead of the machine's own devices.
// Both sides speak JSON Lines, one object per line. The emulator announces devices ("arrive",
// "remove") and sends the input reports and read errors of each ("input", "read_error"); the
// program says "hello" once after connecting and sends every output report it writes ("output").
// Device ids are the emulator's. A reader thread turns the emulator's lines into the seam's events;
// the procedure's thread takes them as from any other backend.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "transport/hid_backend.h"
#include "transport/hid_event_queue.h"

namespace isp {

// Names the emulator's socket; when it is set, the program uses no other HID devices.
inline constexpr char kUsbEmulationVariable[] = "ISP_USB_EMULATION";

class EmulatedHidBackend : public QueuedHidBackend {
 public:
  // Receives one text per line from the emulator that was ignored as malformed (called on the
  // reader thread).
  using LogFn = std::function<void(std::string_view)>;

  // Takes over `socket_fd`, a connected stream socket, sends the hello line with `version` and
  // starts the reader. `log` defaults to stderr.
  EmulatedHidBackend(int socket_fd, std::string version, LogFn log = nullptr);
  // Stops the reader and waits for it, then closes the socket.
  ~EmulatedHidBackend() override;
  EmulatedHidBackend(const EmulatedHidBackend&) = delete;
  EmulatedHidBackend& operator=(const EmulatedHidBackend&) = delete;

  bool HasDevice() const override;
  int OutputReportLength() const override;
  // Sends the report to the emulator as an "output" line. Fails when no device is in use, when
  // the device in use was removed and when the emulator has gone.
  bool WriteReport(std::span<const uint8_t> report, std::string* error_text,
                   uint32_t* error_code) override;
  std::vector<HidDeviceInfo> Enumerate() override;
  bool Open(uint64_t id) override;
  void Close() override;

 private:
  void ReadLines();
  // Acts on one line from the emulator; false with `why` filled when the line is malformed.
  bool HandleLine(std::string_view line, std::string* why);
  // One input report of device `id` for the reader of the device in use; false with `why` filled
  // when it is longer than the device's input reports.
  bool TakeInput(uint64_t id, std::vector<uint8_t> report, std::string* why);
  // The emulator has gone: every attached device is removed.
  void Disconnected();
  // Sends one line (a newline is added); false with errno's value when the socket fails.
  bool SendLine(const std::string& line, int* error);

  int socket_fd_;
  int stop_read_ = -1;  // the reader's stop pipe
  int stop_write_ = -1;
  LogFn log_;

  mutable std::mutex mutex_;  // guards what both threads see, below
  std::map<uint64_t, HidDeviceInfo> attached_;
  std::optional<uint64_t> open_;
  HidDeviceInfo open_info_;  // kept after a removal, as a real handle keeps its capabilities
  bool connected_ = true;

  std::mutex send_mutex_;  // one line at a time on the socket
  std::thread reader_;
};

// Connects to the emulator's socket at `path`. Null with `error_text` filled when it cannot.
std::unique_ptr<EmulatedHidBackend> MakeEmulatedHidBackend(const std::string& path,
                                                           std::string version,
                                                           std::string* error_text,
                                                           EmulatedHidBackend::LogFn log = nullptr);

}  // namespace isp
