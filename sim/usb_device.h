// A simulated USB HID device of one type, as the tool meets it on the bus: its identifiers and
// strings, its report lengths, and the bootloader it runs, whose dialogue travels in report
// streams (64-byte reports) or, for the single-report types, in one report per message. The
// restart command sends it away; a self-programming device comes back with the same strings,
// in its bootloader again, and may announce the end of its programming with a text.
//
// A host of 41, 105, 261 or 307 may carry a communication module (100, 308 or 39) behind it: the
// stuffed streams behind the E1 prefix are the module's, everything else is the host's. The
// module is a bootloader of its own with its own flash; restarted after a write, it programs
// itself for a while without leaving the bus, and tells how far it is when the host's status
// request comes right before a 'Y' for it.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/serial_bootloader.h"
#include "transport/hid_backend.h"

namespace isp::sim {

using Report = std::vector<uint8_t>;

// Report-stream reports: the report ID, a sequence byte and this many stream bytes.
inline constexpr size_t kStreamReportData = 62;
inline constexpr size_t kStreamReportLength = 2 + kStreamReportData;
inline constexpr uint8_t kLastReportBit = 0x80;
// Single reports: ID 1 carries 32 payload bytes, ID 2 carries 132.
inline constexpr size_t kShortReportData = 32;
inline constexpr size_t kLongReportData = 132;

// The reports that carry `payload` as a stream: the count, high byte first, then the payload;
// the report that holds the last stream byte carries the last-report bit.
std::vector<Report> EncodeStream(std::span<const uint8_t> payload);
// The one input report that carries `payload` (cut to 132 bytes) on a single-report device.
Report EncodeSingleInput(std::span<const uint8_t> payload);

// A bootloader whose memory was written restarts into a new stay in its bootloader, keeping it.
std::unique_ptr<SerialBootloader> RestartedBootloader(BootloaderSetup setup,
                                                      SerialBootloader* before);
// The version ("d.dd") of the firmware `bootloader` holds, by the identification header in its
// flash; nothing when the header there is not a valid one.
std::optional<std::string> HeldVersion(SerialBootloader& bootloader);

// The device types a simulated USB device can be, and those of them that carry a communication
// module behind them.
bool IsUsbDeviceType(uint16_t type);
bool CarriesModule(uint16_t type);

// The communication module behind a host.
struct CompanionSetup {
  uint16_t type = 0;
  BootloaderSetup bootloader{};
  // After the restart command that follows a write: how long it programs itself from what was
  // written. It hears nothing but the status query meanwhile.
  uint32_t self_programming_ms = 4000;

  // The module of `type` with its family's bootloader.
  static CompanionSetup ForCode(uint16_t type);
};

struct UsbDeviceSetup {
  uint16_t type = 0;
  uint16_t product_id = 0;  // as enumerated; the type itself for every USB type
  std::string product = "Unit";
  std::string serial = "0001";
  std::string manufacturer = "Works";
  BootloaderSetup bootloader{};
  // After the restart command: how long until it leaves the bus, and how long it stays away.
  uint32_t gone_after_ms = 300;
  uint32_t back_after_ms = 2500;
  bool comes_back = true;  // false: a device that never returns
  // Sent as a report stream once it is back (a self-programming device's "OK:…"); empty: none.
  std::string programmed_text{};
  uint32_t text_after_ms = 200;  // after it is back
  // The module behind the host, if any.
  std::optional<CompanionSetup> companion{};
  // Pulled off the bus for good once this many pages have been written to it or its module
  // (0: never).
  int unplug_after_writes = 0;

  // The device of `type` with its family's bootloader.
  static UsbDeviceSetup ForCode(uint16_t type);
};

class UsbDevice {
 public:
  explicit UsbDevice(UsbDeviceSetup setup);

  // What enumeration shows (the vendor ID in force for the product line).
  HidDeviceInfo Info() const;
  bool report_stream() const { return report_stream_; }
  bool attached() const { return attached_; }
  // It was pulled off the bus (unplug_after_writes).
  bool unplugged() const { return unplugged_; }
  SerialBootloader& bootloader() { return *bootloader_; }
  const UsbDeviceSetup& setup() const { return setup_; }
  // The module behind the host; null without one.
  SerialBootloader* companion() { return module_.get(); }
  // The module is programming itself from what was written to it.
  bool companion_programming() const { return module_ready_at_.has_value(); }

  // One output report the tool wrote, report ID first.
  void OnOutputReport(std::span<const uint8_t> report, uint32_t now_ms);
  // Moves the device on to `now_ms` (leaving, coming back) and gives the input reports due by
  // then, oldest first. Reports due while it is away are lost.
  std::vector<Report> TakeInputReports(uint32_t now_ms);
  // When TakeInputReports next has something to do (a report due, leaving, coming back).
  std::optional<uint32_t> NextDueMs() const;

  // A message the device sends unasked at `due_ms` (a text, or a reply a test makes up).
  void SendUnasked(std::vector<uint8_t> payload, uint32_t due_ms) {
    Queue(due_ms, std::move(payload));
  }

  // The `n`th input report from now on (counted from 1) is lost on the way.
  void LoseInputReport(int n) { lose_at_ = reports_sent_ + n; }

  // The payloads the host took from the tool, in order (stuffed ones unwrapped).
  const std::vector<std::vector<uint8_t>>& payloads() const { return payloads_; }
  // The payloads that went to the module, unwrapped, in order (status queries among them).
  const std::vector<std::vector<uint8_t>>& companion_payloads() const {
    return companion_payloads_;
  }
  // Status requests the host took (for the module behind it).
  int status_requests() const { return status_requests_; }
  // Times the module finished programming itself.
  int self_programmings() const { return self_programmings_; }
  // Streams that carried the FF FF marker instead of a count.
  int marker_streams() const { return marker_streams_; }
  // Output reports it could not use: wrong ID or length, out of sequence, a broken stuffed frame.
  int bad_reports() const { return bad_reports_; }
  // Times it left the bus (restarts and the unplugging) and came back.
  int departures() const { return departures_; }
  int returns() const { return returns_; }

 private:
  struct Pending {
    uint32_t due_ms = 0;
    std::vector<uint8_t> payload;
  };
  void StreamReport(std::span<const uint8_t> report, uint32_t now_ms);
  void SingleReport(std::span<const uint8_t> report, uint32_t now_ms);
  // A finished stream's bytes after the count: a stuffed frame (with E1 in front for some
  // types) or the payload itself.
  void StreamData(std::span<const uint8_t> data, uint32_t now_ms);
  // The payload of the stuffed frame `data` holds; nothing (and a bad report) when it is broken.
  std::optional<std::vector<uint8_t>> Unstuffed(std::span<const uint8_t> data);
  void Command(std::vector<uint8_t> payload, uint32_t now_ms);
  void ModuleCommand(std::vector<uint8_t> payload, uint32_t now_ms);
  // Hands `payload` to `bootloader` and queues its answers.
  void Answer(SerialBootloader& bootloader, std::vector<uint8_t> payload, uint32_t now_ms);
  // The module's answer to the status query: its version, its code and how far it is.
  std::vector<uint8_t> StatusReply();
  void FinishSelfProgramming(uint32_t now_ms);
  void Queue(uint32_t due_ms, std::vector<uint8_t> payload);
  void NewBootloader();

  UsbDeviceSetup setup_;
  bool report_stream_;
  std::unique_ptr<SerialBootloader> bootloader_;
  std::unique_ptr<SerialBootloader> module_;
  std::optional<uint32_t> module_ready_at_;  // while it programs itself: when it is done
  bool status_asked_ = false;                // the last stream was the status request
  uint8_t status_step_ = 0;  // moves on with each status reply while it programs itself
  int pages_written_ = 0;    // to the host and the module together
  bool unplugged_ = false;
  bool attached_ = true;
  std::optional<uint32_t> leave_at_;
  std::optional<uint32_t> back_at_;

  std::vector<uint8_t> stream_;  // the stream bytes so far
  uint32_t next_segment_ = 0;
  std::deque<Pending> pending_;  // by due time
  int reports_sent_ = 0;
  int lose_at_ = 0;

  std::vector<std::vector<uint8_t>> payloads_;
  std::vector<std::vector<uint8_t>> companion_payloads_;
  int status_requests_ = 0;
  int self_programmings_ = 0;
  int marker_streams_ = 0;
  int bad_reports_ = 0;
  int departures_ = 0;
  int returns_ = 0;
};

}  // namespace isp::sim
