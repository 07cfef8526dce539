// A simulated USB HID device of one type, as the tool meets it on the bus: its identifiers and
// strings, its report lengths, and the bootloader it runs, whose dialogue travels in report
// streams (64-byte reports) or, for the single-report types, in one report per message. The
// restart command sends it away; a self-programming device comes back with the same strings,
// in its bootloader again, and may announce the end of its programming with a text.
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
  SerialBootloader& bootloader() { return *bootloader_; }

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

  // The payloads the device took from the tool, in order (stuffed ones unwrapped).
  const std::vector<std::vector<uint8_t>>& payloads() const { return payloads_; }
  // Streams that carried the FF FF marker instead of a count.
  int marker_streams() const { return marker_streams_; }
  // Output reports it could not use: wrong ID or length, out of sequence, a broken stuffed frame.
  int bad_reports() const { return bad_reports_; }
  // Times it left the bus and came back.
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
  void Command(std::vector<uint8_t> payload, uint32_t now_ms);
  void Queue(uint32_t due_ms, std::vector<uint8_t> payload);
  void NewBootloader();

  UsbDeviceSetup setup_;
  bool report_stream_;
  std::unique_ptr<SerialBootloader> bootloader_;
  bool attached_ = true;
  std::optional<uint32_t> leave_at_;
  std::optional<uint32_t> back_at_;

  std::vector<uint8_t> stream_;  // the stream bytes so far
  uint32_t next_segment_ = 0;
  std::deque<Pending> pending_;  // by due time
  int reports_sent_ = 0;
  int lose_at_ = 0;

  std::vector<std::vector<uint8_t>> payloads_;
  int marker_streams_ = 0;
  int bad_reports_ = 0;
  int departures_ = 0;
  int returns_ = 0;
};

}  // namespace isp::sim
