// Serial ports of a Windows machine through the communications API: "\\.\" and the port name as
// device path, the port list from HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "transport/serial_backend.h"

namespace isp {

class Win32SerialBackend : public SerialBackend {
 public:
  Win32SerialBackend() = default;
  ~Win32SerialBackend() override;
  Win32SerialBackend(const Win32SerialBackend&) = delete;
  Win32SerialBackend& operator=(const Win32SerialBackend&) = delete;

  // The data strings of the SERIALCOMM key's values; empty when the key cannot be opened.
  std::vector<std::string> ListPorts() override;
  bool Open(const std::string& name, uint32_t baud, Parity parity) override;
  void Close() override;
  bool IsOpen() const override { return handle_ != nullptr; }
  ReadResult ReadByte(uint8_t* byte) override;
  void Write(std::span<const uint8_t> bytes) override;
  void SetDtr(bool on) override;
  void SetRts(bool on) override;
  bool GetCts() override;
  // Polls the driver's input queue in 1 ms sleeps up to the bound.
  bool WaitReadable(uint32_t timeout_ms) override;
  uint32_t LastErrorCode() const override { return last_error_; }
  PortError LastPortError() const override;
  std::string DevicePath(const std::string& name) const override;

 private:
  bool Configure(uint32_t baud, Parity parity);
  void Escape(uint32_t function);

  void* handle_ = nullptr;  // the port's HANDLE; nullptr while closed
  uint32_t last_error_ = 0;
  bool opening_ = false;  // last_error_ came from opening the port, not from the open port
  std::string name_;      // the port opened or tried last
};

}  // namespace isp
