// isp-sim's USB mode: simulated USB HID devices played to the program over the emulation socket
// (JSON Lines, see the README's "USB device emulation"). It takes one connection, waits for the
// program's "hello", announces its devices (ids 1..N), hands each "output" report to its device
// and sends the device's input reports, its leaving and its coming back after a restart.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/usb_device.h"

namespace isp::sim {

// What the emulator plays: `count` identical devices, and what their summary compares them with.
struct UsbPlay {
  UsbDeviceSetup device;  // a type of the HID set, with its module behind it if any
  int count = 1;
  int lose_report = 0;  // each device loses its Nth input report (counted from 1; 0: none)
  std::optional<std::vector<uint8_t>> expect;            // the image the devices should hold
  std::optional<std::vector<uint8_t>> expect_companion;  // the image their modules should hold
};

class UsbEmulator {
 public:
  // `log` (may be null) gets every line each way with its time.
  UsbEmulator(UsbPlay play, FILE* log);
  ~UsbEmulator();
  UsbEmulator(const UsbEmulator&) = delete;
  UsbEmulator& operator=(const UsbEmulator&) = delete;

  // Listens on the Unix socket `path`, replacing a stale one; the socket file goes with this
  // object. False with `error` filled when it cannot.
  bool Listen(const std::string& path, std::string* error);
  // Serves one program until it closes the connection (0) or `stop` is set (0); 1 when the
  // socket fails.
  int Run(const volatile std::sig_atomic_t& stop);
  // One line per device on `out`, and one for its module: its state and what its flash holds
  // (sim/usb_device_text.h).
  void PrintSummary(FILE* out);

 private:
  struct Device {
    std::unique_ptr<UsbDevice> device;
    bool announced = false;  // the program was told it is attached
    int departures = 0;      // departures and returns already told
    int returns = 0;
  };

  uint32_t Now() const;
  int WaitMs() const;
  // Reads what the program sent and acts on its whole lines; false when it closed the socket.
  bool ReadFromProgram();
  void HandleLine(std::string_view line);
  // Moves every device on to now and tells the program what changed.
  void StepDevices();
  void Arrive(uint64_t id);
  void Send(const std::string& line);
  void Log(const char* direction, std::string_view line);

  UsbPlay play_;
  std::vector<Device> devices_;  // device id k is devices_[k - 1]
  FILE* log_;
  std::string path_;
  int listener_ = -1;
  int socket_ = -1;
  bool greeted_ = false;   // the program's hello came
  bool skipping_ = false;  // dropping the rest of an overlong line
  std::string pending_;    // the start of a line not yet ended
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace isp::sim
