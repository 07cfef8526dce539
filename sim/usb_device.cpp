#include "sim/usb_device.h"

#include <algorithm>
#include <utility>

#include "firmware/code_set.h"
#include "firmware/memory_profiles.h"
#include "firmware/version_header.h"
#include "link/entry_data.h"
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
// The page check: 'L' and a three-byte address.
constexpr uint8_t kComparePage = 'L';
constexpr int kComparePageLength = 4;
constexpr int kStuffedStart = StuffedDecoder::kStartZeros;
constexpr uint8_t kModulePrefix = 0xE1;
// How soon the module answers the status query.
constexpr uint32_t kStatusReplyMs = 20;
// The states a module's status reply runs through while it programs itself.
constexpr int kProgrammingStates = 10;

constexpr CodeSet kUsbDeviceTypes{{39, 39},   {41, 41},   {100, 100}, {105, 105}, {131, 131},
                                  {138, 138}, {141, 142}, {144, 144}, {154, 154}, {159, 159},
                                  {165, 165}, {189, 189}, {191, 191}, {261, 262}, {307, 308}};
constexpr CodeSet kModuleCarriers{{41, 41}, {105, 105}, {261, 261}, {307, 307}};
// The devices whose bootloader streams its answers over reports of its own; the others answer in
// single reports.
constexpr CodeSet kReportStream{{39, 39},   {41, 41},   {100, 100}, {105, 105},
                                {131, 131}, {141, 142}, {144, 144}, {154, 154},
                                {165, 165}, {191, 191}, {261, 262}, {307, 308}};
// The devices of the Ethernet-module row announce the end of their programming with a text.
constexpr CodeSet kTextAnnouncing{{131, 131}, {144, 144}, {154, 154}, {191, 191}};
constexpr char kProgrammedText[] = "OK:ETH";

bool LooksStuffed(std::span<const uint8_t> data) {
  // A stuffed frame opens with three zeros, after the module's prefix for some types; no command
  // payload of ours starts with a zero (a page write's address may follow its first byte with
  // zeros, so only the prefix may stand before them).
  const size_t skip = !data.empty() && data[0] == kModulePrefix ? 1 : 0;
  return data.size() >= skip + kStuffedStart &&
         std::all_of(data.begin() + skip, data.begin() + skip + kStuffedStart,
                     [](uint8_t b) { return b == 0; });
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

std::unique_ptr<SerialBootloader> RestartedBootloader(BootloaderSetup setup,
                                                      SerialBootloader* before) {
  if (before) setup.flash = before->flash();
  auto bootloader = std::make_unique<SerialBootloader>(std::move(setup));
  bootloader->set_reply_kind(FrameKind::kRaw);
  return bootloader;
}

std::optional<std::string> HeldVersion(SerialBootloader& bootloader) {
  const std::vector<uint8_t>& flash = bootloader.flash();
  const size_t at = bootloader.memory().header_offset();
  if (at + kHeaderSize > flash.size()) return std::nullopt;
  const DecodedHeader header =
      DecodeHeader(std::span<const uint8_t, kHeaderSize>(flash.data() + at, kHeaderSize));
  const std::string_view text = header.version.text();
  const auto digit = [&](size_t i) { return text[i] >= '0' && text[i] <= '9'; };
  if (header.version.status() != HeaderStatus::kValid || text.size() < 4 || !digit(0) ||
      text[1] != '.' || !digit(2) || !digit(3)) {
    return std::nullopt;
  }
  return std::string(text.substr(0, 4));
}

bool IsUsbDeviceType(uint16_t type) { return kUsbDeviceTypes.has(type); }
bool CarriesModule(uint16_t type) { return kModuleCarriers.has(type); }

CompanionSetup CompanionSetup::ForCode(uint16_t type) {
  return CompanionSetup{.type = type, .bootloader = FamilySetup::ForCode(type).bootloader};
}

UsbDeviceSetup UsbDeviceSetup::ForCode(uint16_t type) {
  UsbDeviceSetup setup;
  setup.type = type;
  setup.product_id = type;
  setup.bootloader = FamilySetup::ForCode(type).bootloader;
  // A single report comes padded to 32 bytes; the answer that carries its own length in a report
  // is the 'W' form (seven bytes), which is what these devices give.
  if (!kReportStream.has(type)) setup.bootloader.identity.form = IdentForm::kW;
  if (kTextAnnouncing.has(type)) setup.programmed_text = kProgrammedText;
  return setup;
}

UsbDevice::UsbDevice(UsbDeviceSetup setup)
    : setup_(std::move(setup)), report_stream_(kReportStream.has(setup_.type)) {
  if (setup_.product_id == 0) setup_.product_id = setup_.type;
  NewBootloader();
  if (setup_.companion) module_ = RestartedBootloader(setup_.companion->bootloader, nullptr);
}

void UsbDevice::NewBootloader() {
  // The memory outlives a restart; a bootloader that comes back starts from what it holds.
  bootloader_ = RestartedBootloader(setup_.bootloader, bootloader_.get());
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
  if (module_ && data.size() > 1 && data[0] == kModulePrefix && LooksStuffed(data.subspan(1))) {
    if (std::optional<std::vector<uint8_t>> payload = Unstuffed(data.subspan(1))) {
      ModuleCommand(std::move(*payload), now_ms);
    }
    return;
  }
  if (LooksStuffed(data)) {
    if (std::optional<std::vector<uint8_t>> payload = Unstuffed(data)) {
      Command(std::move(*payload), now_ms);
    }
    return;
  }
  if (module_ && std::ranges::equal(data, kHidStatusRequest)) {
    // For the module: the host passes the next 'Y' on as a status query.
    ++status_requests_;
    status_asked_ = true;
    return;
  }
  Command({data.begin(), data.end()}, now_ms);
}

std::optional<std::vector<uint8_t>> UsbDevice::Unstuffed(std::span<const uint8_t> data) {
  StuffedDecoder decoder;
  for (uint8_t b : data) {
    switch (decoder.Push(b)) {
      case DecodeStatus::kGood:
        return decoder.frame().payload;
      case DecodeStatus::kBad:
        ++bad_reports_;
        return std::nullopt;
      case DecodeStatus::kPending:
        break;
    }
  }
  ++bad_reports_;  // the frame never ended
  return std::nullopt;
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
  } else if (data[0] == kComparePage) {
    n = std::min(n, size_t(kComparePageLength));  // its address may end in zeros
  } else {
    while (n > 1 && data[n - 1] == 0) --n;
  }
  Command({data.begin(), data.begin() + std::ptrdiff_t(n)}, now_ms);
}

void UsbDevice::Command(std::vector<uint8_t> payload, uint32_t now_ms) {
  status_asked_ = false;
  payloads_.push_back(payload);
  const size_t restarts = bootloader_->restarts().size();
  Answer(*bootloader_, std::move(payload), now_ms);
  if (bootloader_->restarted() && bootloader_->restarts().size() > restarts && !leave_at_) {
    leave_at_ = now_ms + setup_.gone_after_ms;
  }
}

void UsbDevice::ModuleCommand(std::vector<uint8_t> payload, uint32_t now_ms) {
  FinishSelfProgramming(now_ms);
  companion_payloads_.push_back(payload);
  if (std::exchange(status_asked_, false) && payload == std::vector<uint8_t>{kHidStatusQuery}) {
    Queue(now_ms + kStatusReplyMs, StatusReply());
    return;
  }
  if (module_ready_at_) return;  // busy programming itself
  const size_t restarts = module_->restarts().size();
  Answer(*module_, std::move(payload), now_ms);
  if (!module_->restarted() || module_->restarts().size() == restarts) return;
  if (module_->pages_written() > 0) {
    // It programs itself from what was written, behind the host, which stays on the bus.
    module_ready_at_ = now_ms + setup_.companion->self_programming_ms;
    status_step_ = 0;
  } else {
    // Back in its application with nothing to do; it still answers its bootloader's commands.
    module_ = RestartedBootloader(setup_.companion->bootloader, module_.get());
  }
}

void UsbDevice::Answer(SerialBootloader& bootloader, std::vector<uint8_t> payload,
                       uint32_t now_ms) {
  ToolFrame frame;
  frame.kind = FrameKind::kRaw;
  frame.payload = std::move(payload);
  const size_t writes = bootloader.writes().size();
  const DeviceReply reply = bootloader.AnswerFrame(frame, now_ms, LineSettings{.open = true});
  if (!reply.bytes.empty()) Queue(now_ms + reply.delay_ms, reply.bytes);
  for (const LaterBytes& later : reply.later) Queue(now_ms + later.delay_ms, later.bytes);
  pages_written_ += int(bootloader.writes().size() - writes);
  if (setup_.unplug_after_writes > 0 && pages_written_ >= setup_.unplug_after_writes &&
      !unplugged_) {
    // The cable is pulled as the page arrives: it leaves at once, without answering it, and
    // does not come back.
    unplugged_ = true;
    leave_at_ = now_ms;
    pending_.clear();
  }
}

std::vector<uint8_t> UsbDevice::StatusReply() {
  const std::string version = HeldVersion(*module_).value_or("0.00");
  const uint16_t type = setup_.companion->type;
  const bool wide = type > 0xFF;  // a 16-bit code: the 'Y' form with both bytes
  std::vector<uint8_t> reply{uint8_t(wide ? 'Y' : 'W'), uint8_t(version[0]), '.',
                             uint8_t(version[2]), uint8_t(version[3])};
  if (wide) reply.push_back(uint8_t(type >> 8));
  reply.push_back(uint8_t(type));
  if (module_ready_at_) {
    reply.push_back(uint8_t('0' + status_step_));
    status_step_ = uint8_t((status_step_ + 1) % kProgrammingStates);
  } else {
    reply.push_back(kHidStatusDone);
  }
  return reply;
}

void UsbDevice::FinishSelfProgramming(uint32_t now_ms) {
  if (!module_ready_at_ || now_ms < *module_ready_at_) return;
  module_ready_at_.reset();
  ++self_programmings_;
  module_ = RestartedBootloader(setup_.companion->bootloader, module_.get());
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
  FinishSelfProgramming(now_ms);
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
    if (setup_.comes_back && !unplugged_) back_at_ = *leave_at_ + setup_.back_after_ms;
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
