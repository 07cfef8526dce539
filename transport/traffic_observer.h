// Hears what passes through the serial port: the bytes each way, the line settings each time the
// port is opened or set anew, and the errors of the open and of the open port. The communication
// log and the run's record listen here.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "transport/port_error.h"

namespace isp {

enum class TrafficDirection { kSent, kReceived };

// The port as it was opened: its name, where it is, its speed and framing.
struct LineSettings {
  std::string port;  // "COM7"
  std::string path;  // "/dev/ttyUSB0"
  uint32_t baud = 0;
  char parity = 'N';  // 'N', 'E' or 'O'; always 8 data bits and 1 stop bit

  // "57600 bps, 8E1"
  std::string Text() const {
    return std::to_string(baud) + " bps, 8" + std::string(1, parity) + "1";
  }
};

class TrafficObserver {
 public:
  virtual ~TrafficObserver() = default;
  virtual void OnTraffic(TrafficDirection direction, std::span<const uint8_t> bytes) = 0;
  // The port was opened, or opened anew at another speed or parity.
  virtual void OnLineSettings(const LineSettings& settings) {}
  // The port could not be opened for a run, or the open port failed (the device went away).
  virtual void OnPortError(const std::string& port, const PortError& error) {}
};

}  // namespace isp
