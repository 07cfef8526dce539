// The exchange primitives: the only way the engines talk to a device. A payload becomes the frame
// of the kind the device-type code selects and goes out on the serial port (or as USB HID
// reports); bytes from the line are de-framed one at a time into the payload ring. Every wait is
// a run of idle steps that pump the window's events and block on the port until a byte arrives or
// a few milliseconds pass, counting the timers down; Stop and time-outs end them alike through
// AbortFlag.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "link/link_state.h"

namespace isp {

class Clock;
class HidBackend;
class HidLink;
class Operator;
class SerialPort;
class StatusDisplay;

// The longest an idle step blocks: short enough that Stop and the 100 ms window timer answer at
// once, long enough that a long wait costs no CPU.
inline constexpr uint32_t kIdleBlockMs = 10;
// Elapsed time counted per idle step at most.
inline constexpr uint32_t kIdleStepCapMs = 100;

class Link {
 public:
  Link(LinkState& state, LinkOptions& options, SerialPort& port, Clock& clock, Operator& op,
       HidBackend* hid = nullptr, StatusDisplay* status = nullptr);

  LinkState& state() { return state_; }

  // Sends one command payload (at most 255 bytes): HID reports while the HID link is active,
  // otherwise the frame of the kind in use; relay 1 or 2 reaches the second or third module.
  void LinkSendCommand(std::span<const uint8_t> payload, int relay = 0);
  // Frames a payload for the kind in use and writes it; with a split delay the last byte goes
  // out only after that many milliseconds of discarded input.
  void LinkSendFrame(std::span<const uint8_t> payload, uint16_t split_ms = 0);
  // The next payload byte, if one is there now. Never blocks.
  bool LinkReadByte(uint8_t* byte);
  // One idle step.
  void LinkIdle();
  // Lets `ms` pass in idle steps, discarding payload bytes when `drain`. Ends early on AbortFlag.
  void LinkWait(uint32_t ms, bool drain);
  // Waits for about 800 ms of quiet line, then forgets everything received.
  void LinkSettle();
  // Eight FF bytes, the last after 200 ms.
  void LinkWakeUp();
  // The scrambler step of the stuffed kind.
  uint8_t LinkScramble(uint8_t b);

  // Sealed messages: a body of 4 random bytes, the data, random padding to 12 bytes and a CRC-32,
  // enciphered, after FF FF FF FF and two length bytes.
  void LinkSendSealed(std::span<const uint8_t> data);
  // The data of the next sealed message with a good CRC, or empty after 1.2 s or on AbortFlag.
  std::vector<uint8_t> LinkReadSealed();

  // The USB HID link's handlers: every idle step hands them what the HID backend brought, and
  // while the HID link is active the step sleeps on the backend's events.
  void set_hid_link(HidLink* hid_link) { hid_link_ = hid_link; }
  HidLink* hid_link() const { return hid_link_; }

  // What the Stop command does to the link.
  void Stop();

  // The random source of the sealed messages' filler bytes (tests make it repeatable).
  void set_random(std::function<uint8_t()> random) { random_ = std::move(random); }

 private:
  void SendStuffed(std::span<const uint8_t> payload, int relay);
  void SendHidReports(std::span<const uint8_t> payload);
  void ReportWriteError(const std::string& text, uint32_t code);
  void WriteSplit(std::span<const uint8_t> bytes, uint16_t split_ms);
  // The two halves of an idle step after the events: let time pass (waking early for a byte when
  // the caller reads the line), then count the timers down by the time since the last step.
  void SleepOneStep();
  void CountDown();

  LinkState& state_;
  LinkOptions& options_;
  SerialPort& port_;
  Clock& clock_;
  Operator& operator_;
  HidBackend* hid_;
  HidLink* hid_link_ = nullptr;
  StatusDisplay* status_;
  std::function<uint8_t()> random_;
  bool reading_line_ = false;  // the serial line was read since the last idle step
  bool hid_reply_due_ = false;  // a HID report was written since the last idle step
};

}  // namespace isp
