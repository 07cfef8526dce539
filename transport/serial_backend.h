// The platform's serial ports behind one small interface: POSIX termios and Win32 backends, and
// an in-process loopback to a simulated device for tests.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "transport/port_error.h"

namespace isp {

enum class Parity : uint8_t { kNone, kEven, kOdd };

// 'E'/'e' even, 'O'/'o' odd, anything else none.
Parity ParityFromLetter(char letter);

enum class ReadResult : uint8_t {
  kByte,   // one byte was read
  kEmpty,  // nothing is waiting (never blocks)
  kError,  // the read failed; the port may have gone
};

class SerialBackend {
 public:
  virtual ~SerialBackend() = default;

  // The names of the machine's serial ports, in the system's order (not sorted).
  virtual std::vector<std::string> ListPorts() = 0;

  // Opens `name` exclusively at `baud` with 8 data bits, `parity`, 1 stop bit, raw, no flow
  // control, and drops DTR and RTS. False when it cannot be opened or set up (nothing stays open).
  // Opening while open closes the old port first.
  virtual bool Open(const std::string& name, uint32_t baud, Parity parity) = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;

  // One byte when the driver already holds one; kEmpty at once otherwise.
  virtual ReadResult ReadByte(uint8_t* byte) = 0;
  // Writes all bytes synchronously; failures are not reported (the caller cannot act on them).
  virtual void Write(std::span<const uint8_t> bytes) = 0;

  // Modem lines. Nothing when closed, or when the device has no such lines (a pseudo-terminal).
  virtual void SetDtr(bool on) = 0;
  virtual void SetRts(bool on) = 0;
  virtual bool GetCts() = 0;

  // Blocks until a byte is waiting or `timeout_ms` has passed; true when a byte is waiting. Used by
  // the idle step so that a wait costs no CPU. Returns at once when the port is closed.
  virtual bool WaitReadable(uint32_t timeout_ms) = 0;

  // The system's error code of the last operation (0 when it succeeded).
  virtual uint32_t LastErrorCode() const = 0;
  // Why the last operation failed, translated by the backend; kNone when it succeeded. A
  // backend that does not translate gives the bare code.
  virtual PortError LastPortError() const {
    PortError error;
    if (LastErrorCode() != 0) {
      error.fault = PortFault::kOther;
      error.os_code = LastErrorCode();
      error.os_text = "error " + std::to_string(error.os_code);
    }
    return error;
  }
  // Where the port of `name` is on this machine ("/dev/COM7", "\\.\COM7").
  virtual std::string DevicePath(const std::string& name) const { return name; }
};

// The machine's serial ports (termios on POSIX, the communications API on Windows).
std::unique_ptr<SerialBackend> MakePlatformSerialBackend();

}  // namespace isp
