/*
 * Connects a port selector and a byte stream to a SerialBackend. The selector side (ZQinit,
 * CheckAvail, RadioClick) keeps sorted names in 1-based PortNames and one entry per name, with
 * entry 0 for no port, tests ports by opening and closing them, and stores the choice in
 * SelectedPort. RSinit opens SelectedPort at kBaseBaud / divisor and remembers name, divisor and
 * parity, so a repeated call with the same values drains input instead of reopening; RSdone
 * forgets them. Writes collect in WriteBuffer until RSflush, reads take one byte at a time, and
 * observers hear traffic, line settings and port errors.
 */
#include "transport/serial_port.h"

#include <algorithm>
#include <utility>

namespace isp {

namespace {

constexpr std::string_view kComPrefix = "COM";
// The order in which digits are handed out as accelerators: 1 first, 0 last.
constexpr std::string_view kFreeDigits = "1234567890";
constexpr std::string_view kNoPortHotkeys = "&none";
constexpr std::string_view kNoPortPlain = "non&e";

// Sleep between the pumps of PumpMessages.
constexpr uint32_t kPumpSleepMs = 8;
// Longest wait on the port between two empty reads of RSclear.
constexpr uint32_t kClearWaitMs = 4;
// LastError after a failed read for which the backend gave no code.
constexpr uint32_t kUnknownReadError = 1;

// The name without a leading "COM" (exact case).
std::string_view WithoutComPrefix(std::string_view name) {
  // The match is case-sensitive, so "com3" keeps its prefix and is compared as a whole name.
  if (name.substr(0, kComPrefix.size()) == kComPrefix) name.remove_prefix(kComPrefix.size());
  return name;
}

bool IsWholeDecimal(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Compares two whole decimal numbers of any length: -1, 0 or 1.
int CompareDecimal(std::string_view a, std::string_view b) {
  // Leading zeros are removed but one digit stays: "007" becomes "7" and "000" becomes "0".
  auto strip = [](std::string_view s) {
    while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
    return s;
  };
  a = strip(a);
  b = strip(b);
  // After stripping, a longer number is larger, and equal lengths compare character by character
  // in numeric order.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

Parity ParityFromLetter(char letter) {
  switch (letter) {
    case 'E':
    case 'e':
      return Parity::kEven;
    case 'O':
    case 'o':
      return Parity::kOdd;
    default:
      return Parity::kNone;
  }
}

bool PortNameGreater(const std::string& a, const std::string& b) {
  std::string_view na = WithoutComPrefix(a);
  std::string_view nb = WithoutComPrefix(b);
  // "COM10" against "COM9" compares 10 with 9, so COM9 sorts first; when either name lacks a
  // number after "COM", plain byte order decides.
  if (IsWholeDecimal(na) && IsWholeDecimal(nb)) return CompareDecimal(na, nb) > 0;
  return a.compare(b) > 0;  // std::string compares bytes as unsigned char
}

// Bubble sort that swaps only when the left name is strictly greater, so equal names keep their
// order.
void SortPortNames(std::vector<std::string>& names) {
  const int count = int(names.size());
  for (int k = count - 1; k >= 0; --k) {
    for (int i = 0; i < k; ++i) {
      if (PortNameGreater(names[i], names[i + 1])) std::swap(names[i], names[i + 1]);
    }
  }
}

// Each name gets '&' before the earliest still-free digit it contains, and that digit is used up:
// COM1, COM10, COM2 become COM&1, COM1&0, COM&2. Names with no free digit stay unchanged.
std::vector<std::string> AcceleratorCaptions(const std::vector<std::string>& names) {
  std::string free_digits(kFreeDigits);
  std::vector<std::string> captions;
  captions.reserve(names.size());
  for (const std::string& name : names) {
    std::string caption = name;
    for (size_t d = 0; d < free_digits.size(); ++d) {
      size_t at = caption.find(free_digits[d]);
      if (at == std::string::npos) continue;
      caption.insert(at, 1, '&');
      free_digits.erase(d, 1);
      break;
    }
    captions.push_back(std::move(caption));
  }
  return captions;
}

// ---- Selector ----

void SerialPort::ZQinit(int left, int top, bool hotkeys, int item_height) {
  // The system calls this only while the port is closed; close it anyway rather than lose it.
  RSdone();
  PortCount = 0;

  std::vector<std::string> names = backend_.ListPorts();
  SortPortNames(names);
  // Only the first kMaxPorts names in sorted order are kept.
  if (names.size() > size_t(kMaxPorts)) names.resize(kMaxPorts);
  for (size_t i = 0; i < names.size(); ++i) PortNames[i + 1] = std::move(names[i]);
  PortCount = int(names.size());
  // ExtraPort is added after the listed ports; when the list is full it replaces the last name.
  if (!ExtraPort.empty()) {
    if (PortCount < kMaxPorts) ++PortCount;
    PortNames[PortCount] = ExtraPort;
  }
  for (int i = PortCount + 1; i <= kMaxPorts; ++i) PortNames[i].clear();

  Entries.clear();
  SelectedPort.clear();
  Hotkeys = hotkeys;
  // All three zero selects the default placement and size.
  Sized = left == 0 && top == 0 && item_height == 0;
  if (Sized) {
    left = kDefaultLeft;
    top = kDefaultTop;
    item_height = kDefaultItemHeight;
    Width = kDefaultWidth;
    Height = kDefaultHeight;
  }
  Left = left;
  Top = top;
  ItemHeight = item_height;

  // Slot 0 of PortNames is not used here, so names 1 to PortCount are copied.
  std::vector<std::string> port_names(PortNames.begin() + 1, PortNames.begin() + 1 + PortCount);
  std::vector<std::string> captions = hotkeys ? AcceleratorCaptions(port_names) : port_names;
  Entries.resize(size_t(PortCount) + 1);
  for (int i = 0; i <= PortCount; ++i) {
    PortEntry& entry = Entries[i];
    entry.caption = i == 0 ? std::string(hotkeys ? kNoPortHotkeys : kNoPortPlain) : captions[i - 1];
    entry.left = left;
    // Entries are stacked one pixel apart: with height 20 the tops are top, top + 21, top + 42,
    // and so on.
    entry.top = top + (item_height + 1) * i;
    entry.width = kEntryWidth;
    entry.height = item_height;
  }
  // No port is checked at first, matching the cleared SelectedPort.
  Entries[0].checked = true;
  selection_callback_ = OnClick;
}

void SerialPort::CheckAvail(bool no_probe) {
  if (Entries.empty()) return;
  Entries[0].enabled = true;
  for (int i = 1; i <= PortCount && i < int(Entries.size()); ++i) {
    // No probe is made when probing is turned off or for ExtraPort; these entries are enabled
    // without opening them.
    if (no_probe || (!ExtraPort.empty() && ExtraPort == PortNames[i])) {
      Entries[i].enabled = true;
      continue;
    }
    RSdone();
    // A port is enabled only if it opens at kBaseBaud without parity, and it is closed again at
    // once; each PumpMessages runs the operator's events with about 24 ms of sleep.
    Entries[i].enabled = RSopen(PortNames[i], 1, 'N');
    PumpMessages();
    RSdone();
    PumpMessages();
  }
  if (!no_probe) {
    RSdone();
    PumpMessages();
  }
}

void SerialPort::ZQdisable() {
  for (PortEntry& entry : Entries) entry.enabled = false;
}

bool SerialPort::PortExists(const std::string& name) {
  std::vector<std::string> names = backend_.ListPorts();
  return std::find(names.begin(), names.end(), name) != names.end();
}

void SerialPort::RadioClick(int index) {
  // Indexes out of range and disabled entries are ignored and leave the selection as it was.
  if (index < 0 || index >= int(Entries.size()) || !Entries[index].enabled) return;
  for (int i = 0; i < int(Entries.size()); ++i) Entries[i].checked = i == index;
  SelectedPort.clear();
  // Choosing entry 0 leaves SelectedPort empty.
  for (int i = 1; i <= PortCount && i < int(Entries.size()); ++i) {
    if (Entries[i].checked) SelectedPort = PortNames[i];
  }
  if (selection_callback_) selection_callback_();
}

void SerialPort::PumpMessages() {
  // Four pumps with three 8 ms sleeps between them.
  for (int i = 0; i < 3; ++i) {
    operator_.PumpEvents();
    clock_.SleepMs(kPumpSleepMs);
  }
  operator_.PumpEvents();
}

// ---- Port ----

bool SerialPort::RSopen(const std::string& name, uint16_t divisor, char parity) {
  RSdone();
  // A zero divisor or empty name fails before kBaseBaud / divisor is computed.
  if (divisor == 0 || name.empty()) return false;
  return backend_.Open(name, kBaseBaud / divisor, ParityFromLetter(parity));
}

void SerialPort::ClearMemo() {
  OpenName.clear();
  OpenDivisor = 0;
  OpenParity = '\0';
}

bool SerialPort::RSinit(uint16_t divisor, char parity) {
  LastError = 1;
  // Resetting the count drops any bytes buffered but not yet flushed.
  write_count_ = 0;
  if (SelectedPort.empty()) return false;
  // Same port and same settings already open: no reopen, but pending input is read through RSread
  // until it runs dry, so observers still see it.
  if (backend_.IsOpen() && OpenName == SelectedPort && OpenDivisor == divisor &&
      OpenParity == parity) {
    uint8_t byte;
    bool got;
    do {
      operator_.PumpEvents();
      got = RSread(&byte);
    } while (got);
    return true;
  }
  if (!RSopen(SelectedPort, divisor, parity)) {
    last_port_error_ = backend_.LastPortError();
    // Without a backend code the error is still marked kOther so it counts as an error.
    if (!last_port_error_) last_port_error_.fault = PortFault::kOther;
    for (TrafficObserver* o : observers_) o->OnPortError(SelectedPort, last_port_error_);
    return false;
  }
  last_port_error_ = PortError{};
  LastError = 0;
  OpenName = SelectedPort;
  OpenDivisor = divisor;
  OpenParity = parity;
  const LineSettings settings{SelectedPort, backend_.DevicePath(SelectedPort),
                              kBaseBaud / divisor, parity == 'E' || parity == 'O' ? parity : 'N'};
  for (TrafficObserver* o : observers_) o->OnLineSettings(settings);
  // Both modem lines are raised once the port is open.
  backend_.SetDtr(true);
  backend_.SetRts(true);
  return true;
}

void SerialPort::RSdone() {
  if (backend_.IsOpen()) backend_.Close();
  // Forgetting the open settings makes the next RSinit reopen the port.
  ClearMemo();
}

bool SerialPort::RSread(uint8_t* byte) {
  if (!backend_.IsOpen()) return false;
  switch (backend_.ReadByte(byte)) {
    case ReadResult::kByte:
      LastError = backend_.LastErrorCode();
      Traffic(TrafficDirection::kReceived, {byte, 1});
      return true;
    case ReadResult::kEmpty:
      return false;
    case ReadResult::kError:
      LastError = backend_.LastErrorCode();
      // A failed read always leaves LastError nonzero, even when the backend gave no code.
      if (LastError == 0) LastError = kUnknownReadError;
      NoteIoError();
      return false;
  }
  return false;
}

void SerialPort::RSadd(std::span<const uint8_t> bytes) {
  if (!backend_.IsOpen()) return;
  for (uint8_t b : bytes) {
    // A full buffer is flushed before the next byte goes in, so an input longer than
    // kWriteBufferSize goes out in pieces.
    if (write_count_ == kWriteBufferSize) RSflush();
    WriteBuffer[write_count_++] = b;
  }
}

void SerialPort::RSadd(std::string_view bytes) {
  RSadd(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

void SerialPort::RSflush() {
  if (!backend_.IsOpen() || write_count_ == 0) return;
  const std::span<const uint8_t> bytes(WriteBuffer.data(), write_count_);
  backend_.Write(bytes);
  // A write error is reported, yet observers still get the bytes and the buffer is emptied.
  if (backend_.LastErrorCode() != 0) NoteIoError();
  Traffic(TrafficDirection::kSent, bytes);
  write_count_ = 0;
}

void SerialPort::add_traffic_observer(TrafficObserver* observer) {
  if (observer != nullptr) observers_.push_back(observer);
}

void SerialPort::remove_traffic_observer(TrafficObserver* observer) {
  std::erase(observers_, observer);
}

void SerialPort::Traffic(TrafficDirection direction, std::span<const uint8_t> bytes) {
  for (TrafficObserver* o : observers_) o->OnTraffic(direction, bytes);
}

void SerialPort::NoteIoError() {
  const PortError error = backend_.LastPortError();
  // A fault equal to the last one reported is not repeated, so repeated reads from a gone device
  // report kGone once.
  if (!error || error.fault == last_port_error_.fault) return;
  last_port_error_ = error;
  for (TrafficObserver* o : observers_) o->OnPortError(OpenName, last_port_error_);
}

void SerialPort::RSwrite(std::span<const uint8_t> bytes) {
  RSadd(bytes);
  RSflush();
}

void SerialPort::RSwrite(std::string_view bytes) {
  RSadd(bytes);
  RSflush();
}

void SerialPort::RSclear(uint16_t ms) {
  // Time runs in 16 bits and the subtraction wraps: a start of 65530 and a now of 14 gives 20 ms
  // elapsed.
  const uint16_t start = uint16_t(clock_.NowMs());
  auto elapsed = [&] { return uint16_t(uint16_t(clock_.NowMs()) - start); };
  do {
    uint8_t byte;
    // A byte that arrives is dropped and the loop goes straight to the time check, so input is
    // drained as fast as it comes.
    if (RSread(&byte)) continue;
    operator_.PumpEvents();
    uint16_t spent = elapsed();
    // Waits at most 4 ms, or the time that is left when that is less.
    if (spent < ms) WaitReadable(std::min<uint32_t>(kClearWaitMs, uint32_t(ms - spent)));
  } while (elapsed() < ms);
}

void SerialPort::RSsetDTR() {
  if (backend_.IsOpen()) backend_.SetDtr(true);
}

void SerialPort::RSclrDTR() {
  if (backend_.IsOpen()) backend_.SetDtr(false);
}

void SerialPort::RSsetRTS() {
  if (backend_.IsOpen()) backend_.SetRts(true);
}

void SerialPort::RSclrRTS() {
  if (backend_.IsOpen()) backend_.SetRts(false);
}

bool SerialPort::RSgetCTS() { return backend_.IsOpen() && backend_.GetCts(); }

uint32_t SerialPort::WireTimeMs(size_t count) const {
  if (OpenDivisor == 0 || !backend_.IsOpen()) return 0;
  // Start bit, 8 data bits and a stop bit make 10 bits per byte; a parity bit makes 11.
  const uint64_t bits = uint64_t(count) * (OpenParity == 'N' ? 10 : 11);
  const uint64_t baud = kBaseBaud / OpenDivisor;
  // Rounded up: 10 bytes at 9600 without parity are 100 bits, 100000 / 9600 = 10.4, giving 11 ms.
  return uint32_t((bits * 1000 + baud - 1) / baud);
}

bool SerialPort::WaitReadable(uint32_t ms) {
  if (backend_.IsOpen()) return backend_.WaitReadable(ms);
  // A closed port still takes the full time, so callers waiting on it do not spin.
  clock_.SleepMs(ms);
  return false;
}

}  // namespace isp
