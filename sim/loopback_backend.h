// A SerialBackend whose far end is a simulated device in the same process, through a BytePipe.
// Waiting for a byte advances the pipe's VirtualClock instead of sleeping.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/byte_pipe.h"
#include "transport/serial_backend.h"

namespace isp::sim {

class LoopbackSerialBackend : public SerialBackend {
 public:
  // The system error codes this backend reports (the POSIX values).
  static constexpr uint32_t kNoSuchPort = 2;  // ENOENT
  static constexpr uint32_t kLineGone = 5;    // EIO

  struct OpenRecord {
    std::string name;
    uint32_t baud;
    Parity parity;
  };

  // `pipe` must outlive the backend. The device answers on `port_name`.
  explicit LoopbackSerialBackend(BytePipe& pipe, std::string port_name = "COM7");
  ~LoopbackSerialBackend() override;

  // What ListPorts reports; by default just the device's port.
  void set_listed_ports(std::vector<std::string> names) { listed_ = std::move(names); }
  // The port belongs to the device itself (a USB serial port): while the line is hung up the
  // port is not listed and cannot be opened, and a port opened before a hang-up stays dead, also
  // once the line is back, until it is opened again.
  void set_vanishes_with_line(bool on) { vanishes_with_line_ = on; }
  // Every successful Open, in order.
  const std::vector<OpenRecord>& opens() const { return opens_; }

  std::vector<std::string> ListPorts() override;
  bool Open(const std::string& name, uint32_t baud, Parity parity) override;
  void Close() override;
  bool IsOpen() const override { return line_.open; }
  ReadResult ReadByte(uint8_t* byte) override;
  void Write(std::span<const uint8_t> bytes) override;
  void SetDtr(bool on) override;
  void SetRts(bool on) override;
  bool GetCts() override;
  bool WaitReadable(uint32_t timeout_ms) override;
  uint32_t LastErrorCode() const override { return last_error_; }

 private:
  void UpdateLine();
  // The open port no longer reaches the device.
  bool Dead() const;

  BytePipe& pipe_;
  std::string port_name_;
  std::vector<std::string> listed_;
  std::vector<OpenRecord> opens_;
  LineSettings line_;
  uint32_t last_error_ = 0;
  bool vanishes_with_line_ = false;
  uint32_t hang_ups_at_open_ = 0;
};

}  // namespace isp::sim
