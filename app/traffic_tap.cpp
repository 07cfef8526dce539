#include "app/traffic_tap.h"

namespace isp {

ReadResult TrafficTap::ReadByte(uint8_t* byte) {
  const ReadResult result = inner_.ReadByte(byte);
  if (result == ReadResult::kByte && observer_ != nullptr) {
    observer_->OnTraffic(TrafficDirection::kReceived, std::span<const uint8_t>(byte, 1));
  }
  return result;
}

void TrafficTap::Write(std::span<const uint8_t> bytes) {
  // Heard only while a port is open: a write to a closed port goes nowhere.
  if (observer_ != nullptr && inner_.IsOpen() && !bytes.empty()) {
    observer_->OnTraffic(TrafficDirection::kSent, bytes);
  }
  inner_.Write(bytes);
}

}  // namespace isp
