#include "sim/usb_device.h"

#include <algorithm>
#include <utility>

#include "firmware/device_sets.h"
#include "firmware/memory_profiles.h"
#include "link/product_vendor_id.h"
#include "sim/device_frames.h"
#include "sim/family_setup.h"
#include "sim/sim_device.h"

namespace isp::sim {
namespace {

constexpr uint8_t kStreamId = 1;
constexpr uint8_t kShortId = 1;
constexpr uint8_t kLongId = 2;
constexpr uint8_t kMarker = 0xFF;
constexpr uint8_t kSequenceMask = 0x7F;
constexpr uint8_t kWriteNew = 0x83, kWriteOld = '#';
constexpr int kStuffedStart = StuffedDecoder::kStartZeros;

// The devices of the Ethernet-module row announce the end of their programming with a text.
constexpr CodeSet kTextAnnouncing{{131, 131}, {144, 144}, {154, 154}, {191, 191}};
constexpr char kProgrammedText[] = "OK:ETH";

bool LooksStuffed(std::span<const uint8_t> data) {
  // A stuffed frame opens with three zeros, after one prefix byte for some types; no command
  // payload of ours starts with a zero.
  for (size_t skip = 0; skip <= 1; ++skip) {
    if (data.size() < skip + kStuffedStart) continue;
    if (std::all_of(data.begin() + skip, data.begin() + skip + kStuffedStart,
                    [](uint8_t b) { return b == 0; }))
      return true;
  }
  return false;
}

// How many address bytes a page write of this bootloader carries.
size_t WriteAddressBytes(const BootloaderSetup& setup) {
  if (setup.block_kind != 0) return 3;
  const auto addressing = WriteAddressingOfProfile(setup.profile);
  if (!addressing) return 3;
  return addressing->form == AddressForm::kLe16 ? 2 : 3;
}

}  // namespace

std::vector<Report> EncodeStream(std::span<const uint8_t> payload) {
  std::vector<uint8_t> stream{uint8_t(payload.size() >> 8), uint8_t(payload.size())};
  stream.insert(stream.end(), payload.begin(), payload.end());
  std::vector<Report> reports;
  for (size_t k = 0; k * kStreamReportData < stream.size(); ++k) {
    Report report(kStreamReportLength, 0);
    report[0] = kStreamId;
    report[1] = uint8_t(k);
    const size_t from = k * kStreamReportData;
    const size_t n = std::min(kStreamReportData, stream.size() - from);
    std::copy_n(stream.begin() + std::ptrdiff_t(from), n, report.begin() + 2);
    reports.push_back(std::move(report));
  }
  reports.back()[1] |= kLastReportBit;
  return reports;
}

Report EncodeSingleInput(std::span<const uint8_t> payload) {
  const bool is_long = payload.size() > kShortReportData;
  Report report(1 + (is_long ? kLongReportData : kShortReportData), 0);
  report[0] = is_long ? kLongId : kShortId;
  std::copy_n(payload.begin(), std::min(payload.size(), report.size() - 1), report.begin() + 1);
  return report;
}

UsbDeviceSetup UsbDeviceSetup::ForCode(uint16_t type) {
  UsbDeviceSetup setup;
  setup.type = type;
  setup.product_id = type;
  setup.bootloader = FamilySetup::ForCode(type).bootloader;
  if (kTextAnnouncing.has(type)) setup.programmed_text = kProgrammedText;
  return setup;
}

UsbDevice::UsbDevice(UsbDeviceSetup setup)
    : setup_(std::move(setup)), report_stream_(kHidReportStream.has(setup_.type)) {
  if (setup_.product_id == 0) setup_.product_id = setup_.type;
  NewBootloader();
}

void UsbDevice::NewBootloader() {
  BootloaderSetup boot = setup_.bootloader;
  // The memory outlives a restart; a bootloader that comes back starts from what it holds.
  if (bootloader_) boot.flash = bootloader_->flash();
  bootloader_ = std::make_unique<SerialBootloader>(std::move(boot));
  bootloader_->set_reply_kind(FrameKind::kRaw);
}

HidDeviceInfo UsbDevice::Info() const {
  const uint16_t output_length =
      report_stream_ ? kStreamReportLength : uint16_t(1 + kLongReportData);
  return HidDeviceInfo{.vendor_id = ProductVendorId(),
                       .product_id = setup_.product_id,
                       .product = setup_.product,
                       .serial = setup_.serial,
                       .manufacturer = setup_.manufacturer,
                       .input_length = output_length,
                       .output_length = output_length};
}

void UsbDevice::OnOutputReport(std::span<const uint8_t> report, uint32_t now_ms) {
  if (!attached_ || leave_at_) return;  // a restarting device hears nothing
  if (report_stream_) {
    StreamReport(report, now_ms);
  } else {
    SingleReport(report, now_ms);
  }
}

void UsbDevice::StreamReport(std::span<const uint8_t> report, uint32_t now_ms) {
  if (report.size() != kStreamReportLength || report[0] != kStreamId) {
    ++bad_reports_;
    return;
  }
  const uint8_t sequence = report[1];
  const uint32_t k = sequence & kSequenceMask;
  if (k == 0) {
    stream_.clear();
    next_segment_ = 0;
  }
  if (k != next_segment_) {
    // A report went missing: the stream is lost; the next one starts at report 0.
    ++bad_reports_;
    stream_.clear();
    next_segment_ = 0;
    return;
  }
  stream_.insert(stream_.end(), report.begin() + 2, report.end());
  ++next_segment_;
  if ((sequence & kLastReportBit) == 0) return;
  next_segment_ = 0;
  std::vector<uint8_t> stream = std::move(stream_);
  stream_.clear();
  if (stream[0] == kMarker && stream[1] == kMarker) {
    ++marker_streams_;
    return;
  }
  const size_t count = size_t(stream[0]) << 8 | stream[1];
  if (count + 2 > stream.size()) {
    ++bad_reports_;
    return;
  }
  StreamData(std::span(stream).subspan(2, count), now_ms);
}

void UsbDevice::StreamData(std::span<const uint8_t> data, uint32_t now_ms) {
  if (!LooksStuffed(data)) {
    Command({data.begin(), data.end()}, now_ms);
    return;
  }
  StuffedDecoder decoder;
  for (uint8_t b : data) {
    switch (decoder.Push(b)) {
      case DecodeStatus::kGood:
        Command(decoder.frame().payload, now_ms);
        return;
      case DecodeStatus::kBad:
        ++bad_reports_;
        return;
      case DecodeStatus::kPending:
        break;
    }
  }
  ++bad_reports_;  // the frame never ended
}

void UsbDevice::SingleReport(std::span<const uint8_t> report, uint32_t now_ms) {
  if (report.size() < 2 || (report[0] != kShortId && report[0] != kLongId)) {
    ++bad_reports_;
    return;
  }
  // The report is padded to its length with zeros; the command's own length is known from its
  // first byte: a page write has its address and a page, the short commands end at the padding.
  std::span<const uint8_t> data = report.subspan(1);
  const bool write = data[0] == kWriteNew || data[0] == kWriteOld;
  size_t n = data.size();
  if (write) {
    n = std::min(n, 1 + WriteAddressBytes(setup_.bootloader) + size_t(kPageSize));
  } else {
    while (n > 1 && data[n - 1] == 0) --n;
  }
  Command({data.begin(), data.begin() + std::ptrdiff_t(n)}, now_ms);
}

void UsbDevice::Command(std::vector<uint8_t> payload, uint32_t now_ms) {
  payloads_.push_back(payload);
  ToolFrame frame;
  frame.kind = FrameKind::kRaw;
  frame.payload = std::move(payload);
  const size_t restarts = bootloader_->restarts().size();
  const DeviceReply reply = bootloader_->AnswerFrame(frame, now_ms, LineSettings{.open = true});
  if (!reply.bytes.empty()) Queue(now_ms + reply.delay_ms, reply.bytes);
  for (const LaterBytes& later : reply.later) Queue(now_ms + later.delay_ms, later.bytes);
  if (bootloader_->restarted() && bootloader_->restarts().size() > restarts) {
    leave_at_ = now_ms + setup_.gone_after_ms;
  }
}

void UsbDevice::Queue(uint32_t due_ms, std::vector<uint8_t> payload) {
  auto at = std::upper_bound(pending_.begin(), pending_.end(), due_ms,
                             [](uint32_t due, const Pending& p) { return due < p.due_ms; });
  pending_.insert(at, Pending{due_ms, std::move(payload)});
}

std::optional<uint32_t> UsbDevice::NextDueMs() const {
  std::optional<uint32_t> due = leave_at_ ? leave_at_ : back_at_;
  if (!pending_.empty() && (!due || pending_.front().due_ms < *due)) due = pending_.front().due_ms;
  return due;
}

std::vector<Report> UsbDevice::TakeInputReports(uint32_t now_ms) {
  std::vector<Report> out;
  auto send = [&](std::span<const uint8_t> payload) {
    std::vector<Report> reports;
    if (report_stream_) {
      reports = EncodeStream(payload);
    } else {
      reports.push_back(EncodeSingleInput(payload));
    }
    for (Report& r : reports) {
      if (++reports_sent_ == lose_at_) continue;
      out.push_back(std::move(r));
    }
  };
  while (!pending_.empty() && pending_.front().due_ms <= now_ms) {
    if (attached_) send(pending_.front().payload);
    pending_.pop_front();
  }
  if (leave_at_ && now_ms >= *leave_at_) {
    attached_ = false;
    ++departures_;
    if (setup_.comes_back) back_at_ = *leave_at_ + setup_.back_after_ms;
    leave_at_.reset();
    pending_.clear();
    stream_.clear();
    next_segment_ = 0;
  }
  if (back_at_ && now_ms >= *back_at_) {
    back_at_.reset();
    attached_ = true;
    ++returns_;
    NewBootloader();
    if (!setup_.programmed_text.empty()) {
      const std::string& text = setup_.programmed_text;
      Queue(now_ms + setup_.text_after_ms, {text.begin(), text.end()});
    }
  }
  return out;
}

}  // namespace isp::sim
