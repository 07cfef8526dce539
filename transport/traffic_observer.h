// Hears the bytes that pass through the serial port, for the communication log.
#pragma once

#include <cstdint>
#include <span>

namespace isp {

enum class TrafficDirection { kSent, kReceived };

class TrafficObserver {
 public:
  virtual ~TrafficObserver() = default;
  virtual void OnTraffic(TrafficDirection direction, std::span<const uint8_t> bytes) = 0;
};

}  // namespace isp
