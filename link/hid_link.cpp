/*
 * Tracks the HID devices the backend reports and feeds the replies of the attached one into the
 * link state. Poll drains backend events: arrivals and removals go to their handlers and then
 * rebuild the offered list once, while input of the attached device passes through HIDData into
 * HidInput, HidReadPos and HidUnread. Choose attaches a listed entry and keeps its name line,
 * which HIDArrival compares to reattach a returning device while await_return_ is set. Listing,
 * choosing, arrival, removal and input handling return at once unless Active finds the HID link in
 * use for the current code.
 */
#include "link/hid_link.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "firmware/device_sets.h"
#include "link/device_record.h"
#include "link/frame_kinds.h"
#include "link/hid_reports.h"
#include "link/product_vendor_id.h"

namespace isp {

namespace {

// Reports after the third restart the count: a stream holds at most three.
constexpr uint32_t kLastSegment = 2;

// Cuts a UTF-8 text to at most `max` bytes without leaving half a character.
void CutUtf8(std::string& text, size_t max) {
  // Backs off over continuation bytes so the cut falls before a lead byte; with C3 A9 at max-1 and
  // max, end stops at max-1 and both bytes go.
  if (text.size() <= max) return;
  size_t end = max;
  while (end > 0 && (uint8_t(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
}

}  // namespace

std::string DeviceName(const HidDeviceInfo& device) {
  // Builds "V/I/N/S/M = vvvv pppp product serial manufacturer", giving a tag and value only for
  // each non-empty string.
  std::string tags = "V/I";
  char ids[16];
  std::snprintf(ids, sizeof ids, "%.4x %.4x", device.vendor_id, device.product_id);
  std::string values = ids;
  const std::pair<const char*, const std::string*> strings[] = {
      {"/N", &device.product}, {"/S", &device.serial}, {"/M", &device.manufacturer}};
  for (const auto& [tag, text] : strings) {
    if (text->empty()) continue;
    tags += tag;
    values += ' ';
    values += *text;
  }
  std::string line = tags + " = " + values;
  // This cut line is also the identity HIDArrival matches, so both sides are built the same way.
  CutUtf8(line, kHidNameMax);
  return line;
}

HidLink::HidLink(LinkState& state, const LinkOptions& options, HidBackend& backend,
                 std::function<bool(uint16_t)> package_has_type)
    : state_(state),
      options_(options),
      backend_(backend),
      package_has_type_(std::move(package_has_type)) {}

bool HidLink::Active() const { return HidLinkActive(state_.DeviceTypeCode, options_); }

bool HidLink::Offered(const HidDeviceInfo& device) const {
  if (device.vendor_id != ProductVendorId()) return false;
  const uint16_t product = device.product_id;
  bool panel_in_package = false;
  // Scans every type code for a panel product the package holds; if any is found, only panel
  // products in the package are offered.
  for (uint16_t t = 0; t <= kHighestDeviceTypeCode; ++t) {
    if (DeviceRecordFor(t).usb.panel_product) panel_in_package |= package_has_type_(t);
  }
  const DeviceRecord& offered = DeviceRecordFor(product);
  if (panel_in_package) return offered.usb.panel_product && package_has_type_(product);
  // The hosts of the companions are reached through them only: their own ID is not offered.
  const bool host = DeviceRecordFor(state_.DeviceTypeCode).usb.companion_host;
  if (offered.usb.companion_product && (host || package_has_type_(product))) return true;
  // Otherwise companion products are offered when the current code is a host or the package holds
  // them, and the current code's own product only when it is not a host.
  return !host && product == state_.DeviceTypeCode;
}

void HidLink::HIDChange() {
  if (!Active()) return;
  // The list is rebuilt from scratch; the status panel shows product and serial only when exactly
  // one device is offered, else a single space.
  devices_.clear();
  for (const HidDeviceInfo& device : backend_.Enumerate()) {
    if (Offered(device)) devices_.push_back({device, DeviceName(device)});
  }
  std::string panel(1, ' ');
  if (devices_.size() == 1) panel += devices_[0].device.product + "  " + devices_[0].device.serial;
  status_panel_ = std::move(panel);
  if (on_list_changed_) on_list_changed_();
}

bool HidLink::Attach(const HidDeviceInfo& device) {
  // Releasing first keeps at most one device open; on a failed open device_ stays empty while
  // last_device_ keeps the earlier one.
  Release();
  if (!backend_.Open(device.id)) return false;
  device_ = device.id;
  last_device_ = device.id;
  return true;
}

bool HidLink::Listed(uint64_t id) const {
  return std::any_of(devices_.begin(), devices_.end(),
                     [id](const HidListEntry& entry) { return entry.device.id == id; });
}

void HidLink::Release() {
  // The backend is closed only when a device is open; device_ is emptied either way.
  if (device_) backend_.Close();
  device_.reset();
}

bool HidLink::Choose(size_t index) {
  if (!Active() || index >= devices_.size()) return false;
  const HidListEntry& entry = devices_[index];
  if (!Attach(entry.device)) return false;
  chosen_name_ = entry.line;
  return true;
}

void HidLink::HIDArrival(const HidDeviceInfo& device) {
  if (!Active() || !await_return_) return;
  // A returning device is matched by its name line, not its id.
  if (DeviceName(device) != chosen_name_) return;
  // A device gone again before its arrival is handled leaves the wait to the next one.
  if (Attach(device)) await_return_ = false;
}

void HidLink::HIDRemoval(uint64_t id) {
  if (!Active() || device_ != id) return;
  Release();
  // Only the removal of the attached device counts; it ends the exchange and marks the device
  // lost.
  state_.AbortFlag = true;
  device_lost_ = true;
}

void HidLink::HIDData(uint8_t report_id, std::span<const uint8_t> data) {
  if (!Active()) return;
  if (DeviceRecordFor(state_.DeviceTypeCode).link.hid_report_stream) {
    // Stream reports need the stream id and exactly 1 + kHidReportData bytes; anything else is
    // dropped.
    if (report_id == kHidStreamReportId && data.size() == 1 + kHidReportData) StreamReport(data);
  } else {
    SingleReport(report_id, data);
  }
}

void HidLink::StreamReport(std::span<const uint8_t> data) {
  const uint8_t sequence = data[0];
  const uint32_t number = sequence & kHidReportNumberMask;
  // Number 0 always restarts a stream, as does a segment past the last; a report out of turn is
  // dropped until the next number 0.
  if (segment_ > kLastSegment || number == 0) segment_ = 0;
  if (number != segment_) return;
  auto& buffer = state_.HidInput;
  std::memcpy(&buffer[kHidReportData * segment_], &data[1], kHidReportData);
  if ((sequence & kHidLastReportBit) == 0) {
    ++segment_;
    return;
  }
  // The first two bytes hold the count high byte first, so 00 05 gives 5; the memmove then drops
  // them.
  const int32_t count = buffer[0] << 8 | buffer[1];
  // A count beyond the bytes this stream brought would hand out stale bytes of an older one.
  const int32_t received = int32_t(kHidReportData * (segment_ + 1) - 2);
  std::memmove(&buffer[0], &buffer[2], buffer.size() - 2);
  state_.HidReadPos = 0;
  state_.HidUnread = std::min(count, received);
  segment_ = 0;
}

void HidLink::SingleReport(uint8_t report_id, std::span<const uint8_t> data) {
  // At most HidInput's size is copied; the short and long report ids set fixed unread counts
  // whatever the size.
  const size_t size = std::min(data.size(), state_.HidInput.size());
  std::copy_n(data.begin(), size, state_.HidInput.begin());
  state_.HidReadPos = 0;
  if (report_id == kHidShortReportId) {
    state_.HidUnread = int32_t(kHidShortReportPayload);
  } else if (report_id == kHidLongReportId) {
    state_.HidUnread = int32_t(kHidLongReportPayload);
  } else {
    state_.HidUnread = int32_t(size);
  }
}

void HidLink::Poll() {
  bool plugged = false;
  // Any arrival or removal in the batch rebuilds the list once, after all events are handled.
  for (HidEvent& event : backend_.TakeEvents()) {
    switch (event.kind) {
      case HidEvent::Kind::kArrival:
        HIDArrival(event.info);
        plugged = true;
        break;
      case HidEvent::Kind::kRemoval:
        HIDRemoval(event.id);
        plugged = true;
        break;
      case HidEvent::Kind::kInput:
        // Reports still queued from a device no longer in use are not its replies.
        if (event.id == device_ && !event.report.empty()) {
          HIDData(event.report[0], std::span(event.report).subspan(1));
        }
        break;
      case HidEvent::Kind::kReadError:
        HIDDataError(event.id);
        break;
    }
  }
  if (plugged) HIDChange();
}

}  // namespace isp
