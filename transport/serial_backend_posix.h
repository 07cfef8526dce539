// Serial ports of a POSIX machine through termios. A port's device path is the device folder,
// "/" and its name; the folder is /dev unless ISP_DEVICE_DIR names another (tests use a folder of
// links to pseudo-terminals). Ports are opened exclusively and never block a read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "transport/serial_backend.h"

namespace isp {

class PosixSerialBackend : public SerialBackend {
 public:
  // The device folder from ISP_DEVICE_DIR, read now, or /dev.
  PosixSerialBackend();
  explicit PosixSerialBackend(std::string device_dir);
  ~PosixSerialBackend() override;
  PosixSerialBackend(const PosixSerialBackend&) = delete;
  PosixSerialBackend& operator=(const PosixSerialBackend&) = delete;

  // The serial ttys of the device folder that have a real device behind them (ttyS* only with a
  // UART, ttyUSB*, ttyACM*, ttyAMA*) and every COM<n> entry that leads to a character device.
  std::vector<std::string> ListPorts() override;
  bool Open(const std::string& name, uint32_t baud, Parity parity) override;
  void Close() override;
  bool IsOpen() const override { return fd_.get() >= 0; }
  ReadResult ReadByte(uint8_t* byte) override;
  // Gives up on an error (the port went away) or when the line takes nothing for 5 seconds.
  void Write(std::span<const uint8_t> bytes) override;
  void SetDtr(bool on) override;
  void SetRts(bool on) override;
  bool GetCts() override;
  // A line that hung up counts as silent: it sleeps out the bound and answers false, so that a
  // wait on a vanished device does not spin; the next read reports the failure.
  bool WaitReadable(uint32_t timeout_ms) override;
  uint32_t LastErrorCode() const override { return last_error_; }
  PortError LastPortError() const override { return last_port_error_; }
  // The device folder, "/" and the name, resolved where it is a link.
  std::string DevicePath(const std::string& name) const override;

  const std::string& device_dir() const { return device_dir_; }

 private:
  // Owns one file descriptor.
  class Fd {
   public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    int release() {
      int fd = fd_;
      fd_ = -1;
      return fd;
    }
    void reset(int fd = -1);

   private:
    int fd_ = -1;
  };

  bool Configure(int fd, uint32_t baud, Parity parity);
  void SetModemLine(int line, bool on);
  // Records `code` as the last error: an open's failure (`opening`) or the open port's.
  void Fail(uint32_t code, bool opening);

  std::string device_dir_;
  Fd fd_;
  uint32_t last_error_ = 0;
  PortError last_port_error_;
  std::string open_name_;  // the port open now, for what its errors say
};

// Lets the port that a backend of this process holds open go at once: clears its exclusive mark
// and closes it. Safe in a signal handler; for the way out of a program that is being killed.
void ReleaseOpenPortNow();

// The speed the terminal `fd` is set to, in baud (the exact rate where the kernel keeps one);
// 0 when it cannot be read. Useful on the far side of a pseudo-terminal.
uint32_t TerminalBaud(int fd);

}  // namespace isp
