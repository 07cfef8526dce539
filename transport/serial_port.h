// TZQRS without its widget: the serial port selector (a column of radio entries, one per port of
// the machine) and the serial port itself (open, close, non-blocking byte reads, buffered writes,
// modem lines). One instance serves the whole program. The port dialog's widget draws the entries
// from `Entries` and the layout fields and forwards clicks to `RadioClick`; the link and the
// engines use the RS operations. Every wait here pumps the operator's events.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "transport/serial_backend.h"
#include "transport/traffic_observer.h"
#include "base/operator.h"

namespace isp {

// The speed of every port is 115200 baud divided by a small integer.
inline constexpr uint32_t kBaseBaud = 115200;

// One radio entry of the selector, with its place inside the component in pixels.
struct PortEntry {
  std::string caption;  // with its '&' accelerator mark
  bool enabled = true;
  bool checked = false;
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

class SerialPort {
 public:
  static constexpr int kMaxPorts = 255;             // entries 1 .. 255
  static constexpr size_t kWriteBufferSize = 1024;  // bytes written in one piece at most
  // The default layout, used when ZQinit gets left, top and item height all 0.
  static constexpr int kDefaultWidth = 98;
  static constexpr int kDefaultHeight = 124;
  static constexpr int kDefaultLeft = 8;
  static constexpr int kDefaultTop = 8;
  static constexpr int kDefaultItemHeight = 17;
  static constexpr int kEntryWidth = 64;
  static constexpr int kScrollMargin = 8;  // the vertical scroll bar's margin (tracking on)

  SerialPort(SerialBackend& backend, Clock& clock, Operator& op)
      : backend_(backend), clock_(clock), operator_(op) {}
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // ---- Selector ----

  // Rebuilds the port list and the entries from the machine's ports: sorted, at most 255, then
  // ExtraPort. Empties SelectedPort and checks entry 0. left/top place entry 0; all three layout
  // numbers 0 give the default layout and size. With `hotkeys` each entry gets an accelerator.
  // Expected while the port is closed; a port still open is closed.
  void ZQinit(int left, int top, bool hotkeys, int item_height);

  // Enables entry 0 and the entries of the ports that can be opened. With `no_probe` (and for
  // ExtraPort always) an entry is enabled without a test; probing closes the port this object has
  // open, so the next RSinit reopens it.
  void CheckAvail(bool no_probe);

  // Disables every entry, entry 0 included.
  void ZQdisable();

  // True when the machine's port list holds exactly `name` (case-sensitive).
  bool PortExists(const std::string& name);

  // The operator clicked entry `index` (0 .. port count): it becomes the only checked entry,
  // SelectedPort becomes its port name (empty for entry 0), and the selection callback runs.
  // Clicks on entries that do not exist or are disabled are ignored, as the widget ignores them.
  void RadioClick(int index);

  // Processes window events three times with an 8 ms sleep after each, then once more.
  void PumpMessages();

  // ---- Port ----

  // Makes SelectedPort open at 115200 / divisor baud with `parity` ('E'/'O', else none). With the
  // same port, divisor and parity already open it only drains waiting input. LastError is 1 at
  // the start and 0 after a fresh open; a fresh open asserts DTR and then RTS. Unwritten bytes are
  // discarded. False when no port is selected or it cannot be opened (divisor 0 included).
  bool RSinit(uint16_t divisor, char parity);

  // Closes the port and empties the open-state memo; WriteBuffer keeps its bytes.
  void RSdone();

  // One byte when one is waiting; false at once otherwise, or when closed. After a read attempt
  // LastError holds the backend's error code (non-zero when the read failed).
  bool RSread(uint8_t* byte);

  // Appends to WriteBuffer, writing it out first whenever 1024 bytes wait. Dropped when closed.
  void RSadd(std::span<const uint8_t> bytes);
  void RSadd(std::string_view bytes);

  // Writes the waiting bytes in one piece when the port is open.
  void RSflush();

  void RSwrite(std::span<const uint8_t> bytes);
  void RSwrite(std::string_view bytes);

  // Reads and discards input for `ms` milliseconds of the 16-bit tick count; at least one read
  // attempt. Between empty reads it pumps events and waits on the port a few milliseconds.
  void RSclear(uint16_t ms);

  // Modem lines; nothing (false for CTS) when the port is closed.
  void RSsetDTR();
  void RSclrDTR();
  void RSsetRTS();
  void RSclrRTS();
  bool RSgetCTS();

  // The link's idle step: lets at most `ms` milliseconds pass, returning true as soon as a byte
  // waits. When the port is closed it sleeps `ms` on the clock and answers false.
  bool WaitReadable(uint32_t ms);

  bool IsOpen() const { return backend_.IsOpen(); }
  // Observers hear every byte written and read from now on, the line settings and the port's
  // errors, in the order they were added (the communication log, the run's record); not owned.
  void add_traffic_observer(TrafficObserver* observer);
  void remove_traffic_observer(TrafficObserver* observer);
  // Why the last RSinit could not open the port, or why the open port failed since; kNone when
  // neither happened. The device path of the selected port.
  const PortError& LastPortError() const { return last_port_error_; }
  std::string DevicePath(const std::string& name) const { return backend_.DevicePath(name); }
  size_t WriteCount() const { return write_count_; }  // bytes waiting in WriteBuffer
  // The time `count` bytes take on the line as RSinit set it: a start bit, eight data bits, a
  // parity bit when there is one and a stop bit each, in whole milliseconds rounded up; 0 while
  // no line is set.
  uint32_t WireTimeMs(size_t count) const;

  // ---- Fields, by the names the system uses ----

  std::vector<PortEntry> Entries;  // entry 0 is "no port"; entries 1 .. PortCount the ports
  std::string ExtraPort;           // listed after the ports, never probed ("&USB" or empty)
  std::string SelectedPort;        // the checked entry's port name, or empty; others write it too
  uint32_t LastError = 0;
  std::function<void()> OnClick;  // the component's handler; ZQinit takes it as the callback
  std::array<std::string, kMaxPorts + 1> PortNames;  // 1 .. PortCount; [0] unused
  int PortCount = 0;

  // The layout that the last ZQinit chose, for the widget. When Sized is true the component takes
  // Width x Height; otherwise it keeps the size it has.
  int Left = 0;
  int Top = 0;
  int ItemHeight = 0;
  bool Hotkeys = false;
  bool Sized = false;
  int Width = 0;
  int Height = 0;

  std::array<uint8_t, kWriteBufferSize> WriteBuffer{};

  // The port that is open now; empty, 0 and '\0' while closed.
  std::string OpenName;
  uint16_t OpenDivisor = 0;
  char OpenParity = '\0';

 private:
  bool RSopen(const std::string& name, uint16_t divisor, char parity);
  void ClearMemo();
  // Notes the backend's error after a failed operation on the open port, once per fault.
  void NoteIoError();
  void Traffic(TrafficDirection direction, std::span<const uint8_t> bytes);

  SerialBackend& backend_;
  Clock& clock_;
  Operator& operator_;
  std::function<void()> selection_callback_;
  std::vector<TrafficObserver*> observers_;
  PortError last_port_error_;
  size_t write_count_ = 0;
};

// True when `a` sorts after `b` in the port list: with a leading "COM" removed from both, two
// whole decimal numbers compare as numbers; anything else compares the full names byte-wise.
bool PortNameGreater(const std::string& a, const std::string& b);

// The port list's bubble sort, exactly as the system runs it (the comparison is not a total
// order, so another sort could give another order).
void SortPortNames(std::vector<std::string>& names);

// The entries' captions with accelerator marks: each name in turn takes the first still-free digit
// of "1234567890" that it contains, marked with '&' before its first occurrence.
std::vector<std::string> AcceleratorCaptions(const std::vector<std::string>& names);

}  // namespace isp
