/*
 * Implements SerialBackend with the Windows communications API. Open turns a port name into a
 * "\\.\" device path, opens it for the caller alone, lets Configure set the queues, timeouts and
 * line settings, then clears DTR and RTS. Reads never block: ReadByte and WaitReadable check the
 * driver's input queue through ClearCommError before ReadFile is called. Each call stores its
 * system code in last_error_, and LastPortError turns that into a PortError, with opening_
 * separating failures to open from failures of a port that is open. ListPorts reads the port names
 * from the SERIALCOMM registry key.
 */
#include "transport/serial_backend_win32.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace isp {

namespace {

// Passed to SetupComm as the suggested size of both queues.
constexpr DWORD kQueueSize = 1024;  // the driver's input and output queues
constexpr const char* kPortListKey = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
// The device namespace prefix, which also reaches names such as COM10 that the plain name cannot.
constexpr const char* kDevicePrefix = "\\\\.\\";
constexpr DWORD kPollStepMs = 1;

// Owns one open registry key.
class RegistryKey {
 public:
  explicit RegistryKey(HKEY key) : key_(key) {}
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  ~RegistryKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  HKEY get() const { return key_; }

 private:
  HKEY key_;
};

HANDLE AsHandle(void* handle) { return static_cast<HANDLE>(handle); }

// The fault of a system error code; `opening`: the code came from opening the port.
PortFault FaultOf(DWORD code, bool opening) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return opening ? PortFault::kNoSuchPort : PortFault::kGone;
    // A port that another program holds answers "access denied" to every other opener.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return PortFault::kBusy;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
      return PortFault::kNotSerial;
    case ERROR_GEN_FAILURE:
    case ERROR_BAD_COMMAND:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_OPERATION_ABORTED:
      return opening ? PortFault::kOther : PortFault::kGone;
    default:
      return PortFault::kOther;
  }
}

// The system's words for `code`, without the line break it ends with.
std::string SystemText(DWORD code) {
  // FormatMessageA returns 0 when it has no text, so n is 0 and the fallback "error <code>" is
  // used.
  char buffer[256] = {};
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           code, 0, buffer, sizeof buffer, nullptr);
  std::string text(buffer, n);
  // Trailing CR, LF and full stops are trimmed, so a message ending ".\r\n" keeps only its words.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) {
    text.pop_back();
  }
  return text.empty() ? "error " + std::to_string(code) : text;
}

}  // namespace

Win32SerialBackend::~Win32SerialBackend() { Close(); }

PortError Win32SerialBackend::LastPortError() const {
  PortError error;
  // Code 0 returns a default PortError, which SerialPort treats as no error.
  if (last_error_ == 0) return error;
  error.fault = FaultOf(last_error_, opening_);
  error.os_code = last_error_;
  error.os_text = SystemText(last_error_);
  // The path names the last port tried, even when the open failed.
  error.path = DevicePath(name_);
  return error;
}

std::string Win32SerialBackend::DevicePath(const std::string& name) const {
  return kDevicePrefix + name;
}

std::vector<std::string> Win32SerialBackend::ListPorts() {
  std::vector<std::string> names;
  HKEY opened = nullptr;
  // Without the key (for example when there are no ports) the list is empty.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPortListKey, 0, KEY_READ, &opened) != ERROR_SUCCESS) {
    return names;
  }
  RegistryKey key(opened);
  DWORD max_name = 0;
  DWORD max_data = 0;
  if (RegQueryInfoKeyA(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       &max_name, &max_data, nullptr, nullptr) != ERROR_SUCCESS) {
    return names;
  }
  // The queried maximums are sizes without a terminator, so one extra element leaves room for it.
  std::vector<char> value_name(max_name + 1);
  std::vector<BYTE> data(max_data + 1);
  for (DWORD index = 0;; ++index) {
    // RegEnumValueA overwrites both lengths with what it copied, so they are reset to the buffer
    // sizes on every pass.
    DWORD name_length = DWORD(value_name.size());
    DWORD data_length = DWORD(data.size());
    DWORD type = 0;
    LONG result = RegEnumValueA(key.get(), index, value_name.data(), &name_length, nullptr, &type,
                                data.data(), &data_length);
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (result != ERROR_SUCCESS) continue;  // a value that changed size meanwhile: skip it
    if (type != REG_SZ) continue;
    // data_length counts the stored terminator, which the next line removes along with any further
    // NULs.
    std::string port(reinterpret_cast<const char*>(data.data()), data_length);
    while (!port.empty() && port.back() == '\0') port.pop_back();
    if (!port.empty()) names.push_back(std::move(port));
  }
  return names;
}

bool Win32SerialBackend::Open(const std::string& name, uint32_t baud, Parity parity) {
  // Opening again always closes the previous handle first.
  Close();
  last_error_ = 0;
  // Set before any failure can occur, so every error from here on is classed as an open failure.
  opening_ = true;
  name_ = name;
  // An empty name or zero speed fails without calling the system; FaultOf maps
  // ERROR_INVALID_PARAMETER to kOther.
  if (name.empty() || baud == 0) {
    last_error_ = ERROR_INVALID_PARAMETER;
    return false;
  }
  const std::string path = kDevicePrefix + name;
  // Share mode 0 keeps other openers out; they get ERROR_ACCESS_DENIED, which FaultOf maps to
  // kBusy.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_WRITE_THROUGH | FILE_FLAG_NO_BUFFERING, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    last_error_ = GetLastError();
    return false;
  }
  handle_ = h;
  if (!Configure(baud, parity)) {
    // The code from Configure is kept across Close so LastPortError still reports why configuring
    // failed.
    uint32_t error = last_error_;
    Close();
    last_error_ = error;
    return false;
  }
  // Both lines start low; Escape writes last_error_, and the reset below means a failing escape
  // does not fail the open.
  Escape(CLRDTR);
  Escape(CLRRTS);
  last_error_ = 0;
  // Only a successful open clears opening_; after a failed one it stays set.
  opening_ = false;
  return true;
}

bool Win32SerialBackend::Configure(uint32_t baud, Parity parity) {
  HANDLE h = AsHandle(handle_);
  if (!SetupComm(h, kQueueSize, kQueueSize)) {
    last_error_ = GetLastError();
    return false;
  }
  COMMTIMEOUTS timeouts{};  // all five 0: a read waits for its bytes, a write has no limit
  if (!SetCommTimeouts(h, &timeouts)) {
    last_error_ = GetLastError();
    return false;
  }
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  GetCommState(h, &dcb);  // keeps the driver's own fields; every line setting is set below
  // Set again after GetCommState filled the structure.
  dcb.DCBlength = sizeof dcb;
  dcb.BaudRate = baud;
  dcb.fBinary = TRUE;
  // Parity below sets the kind of parity bit; fParity FALSE means incoming parity is not checked.
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  // With DTR and RTS control disabled, the lines change only through SetDtr and SetRts.
  dcb.fDtrControl = DTR_CONTROL_DISABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fTXContinueOnXoff = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fRtsControl = RTS_CONTROL_DISABLE;
  dcb.fAbortOnError = FALSE;
  dcb.XonLim = 0;
  dcb.XoffLim = 0;
  dcb.ByteSize = 8;
  dcb.Parity = parity == Parity::kEven ? EVENPARITY : parity == Parity::kOdd ? ODDPARITY : NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.XonChar = 0;
  dcb.XoffChar = 0;
  dcb.ErrorChar = 0;
  dcb.EofChar = 0;
  dcb.EvtChar = 0;
  if (!SetCommState(h, &dcb)) {
    // Some drivers refuse equal XON and XOFF characters even with XON/XOFF off; the usual pair
    // changes nothing while that flow control stays off.
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    if (!SetCommState(h, &dcb)) {
      last_error_ = GetLastError();
      return false;
    }
  }
  // A mask of 0 leaves no communication events selected.
  if (!SetCommMask(h, 0)) {
    last_error_ = GetLastError();
    return false;
  }
  return true;
}

void Win32SerialBackend::Close() {
  if (handle_ == nullptr) return;
  CloseHandle(AsHandle(handle_));
  handle_ = nullptr;
}

ReadResult Win32SerialBackend::ReadByte(uint8_t* byte) {
  if (handle_ == nullptr) {
    last_error_ = ERROR_INVALID_HANDLE;
    return ReadResult::kError;
  }
  DWORD errors = 0;
  COMSTAT status{};
  // Also clears a pending framing, parity or overrun error, which would stop the driver.
  if (!ClearCommError(AsHandle(handle_), &errors, &status)) {
    last_error_ = GetLastError();
    return ReadResult::kError;
  }
  // With all timeouts 0 ReadFile would wait for its byte, so an empty queue returns kEmpty without
  // calling it.
  if (status.cbInQue == 0) {
    last_error_ = 0;
    return ReadResult::kEmpty;
  }
  DWORD read = 0;
  if (!ReadFile(AsHandle(handle_), byte, 1, &read, nullptr)) {
    last_error_ = GetLastError();
    return ReadResult::kError;
  }
  last_error_ = 0;
  // A successful ReadFile that delivered nothing still counts as kEmpty.
  return read == 1 ? ReadResult::kByte : ReadResult::kEmpty;
}

void Win32SerialBackend::Write(std::span<const uint8_t> bytes) {
  if (handle_ == nullptr) {
    last_error_ = ERROR_INVALID_HANDLE;
    return;
  }
  last_error_ = 0;
  size_t done = 0;
  // WriteFile may take only part of the bytes, so the loop sends the rest; a write that moves
  // nothing ends with ERROR_WRITE_FAULT instead of looping forever.
  while (done < bytes.size()) {
    DWORD written = 0;
    DWORD chunk = DWORD(bytes.size() - done);
    if (!WriteFile(AsHandle(handle_), bytes.data() + done, chunk, &written, nullptr)) {
      last_error_ = GetLastError();
      return;
    }
    if (written == 0) {
      last_error_ = ERROR_WRITE_FAULT;
      return;
    }
    done += written;
  }
}

void Win32SerialBackend::Escape(uint32_t function) {
  if (handle_ == nullptr) return;
  // Success clears last_error_ and failure stores the system code, so SetDtr and SetRts each leave
  // their own result.
  last_error_ = EscapeCommFunction(AsHandle(handle_), function) ? 0 : GetLastError();
}

void Win32SerialBackend::SetDtr(bool on) { Escape(on ? SETDTR : CLRDTR); }

void Win32SerialBackend::SetRts(bool on) { Escape(on ? SETRTS : CLRRTS); }

bool Win32SerialBackend::GetCts() {
  // A closed port reads as CTS off and sets no error.
  if (handle_ == nullptr) return false;
  DWORD status = 0;
  if (!GetCommModemStatus(AsHandle(handle_), &status)) {
    last_error_ = GetLastError();
    return false;
  }
  return (status & MS_CTS_ON) != 0;
}

bool Win32SerialBackend::WaitReadable(uint32_t timeout_ms) {
  if (handle_ == nullptr) return false;
  // Unsigned subtraction survives the tick counter's wrap: a start of 0xFFFFFFF0 and a now of 0x10
  // gives 32 ms.
  const DWORD start = GetTickCount();
  for (;;) {
    DWORD errors = 0;
    COMSTAT status{};
    // A port that went away stays silent; the next read reports it.
    if (ClearCommError(AsHandle(handle_), &errors, &status) && status.cbInQue > 0) return true;
    // A timeout of 0 checks the queue exactly once.
    if (GetTickCount() - start >= timeout_ms) return false;
    Sleep(kPollStepMs);
  }
}

std::unique_ptr<SerialBackend> MakePlatformSerialBackend() {
  return std::make_unique<Win32SerialBackend>();
}

}  // namespace isp
