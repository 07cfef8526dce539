/*
 * Step hands the device newly written output reports and collects its due input reports. It then
 * unplugs a departed device, dropping those reports, or plugs a returned one under a fresh id.
 */
#include "sim/usb_attachment.h"

namespace isp::sim {

void UsbAttachment::Step(uint32_t now_ms) {
  if (id_) {
    const auto& written = backend_.Written(*id_);
    for (; taken_ < written.size(); ++taken_) device_.OnOutputReport(written[taken_], now_ms);
  }
  std::vector<Report> reports = device_.TakeInputReports(now_ms);
  if (id_ && !device_.attached()) {
    backend_.Unplug(*id_);
    id_.reset();
  }
  if (!id_ && device_.attached()) {
    id_ = backend_.Plug(device_.Info());
    taken_ = 0;
  }
  if (!id_) return;
  for (Report& r : reports) backend_.Feed(*id_, std::move(r));
}

}  // namespace isp::sim
