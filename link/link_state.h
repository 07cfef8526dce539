// The state of the device link, by the names the system uses for it. One instance lives for the
// whole program; nothing in it is reset between operations unless an operation says so.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace isp {

// The 1024-byte ring through which the payloads of good frames reach the engines. Both indexes
// wrap; a writer that laps the reader loses data (the engines read as fast as frames arrive).
class PayloadRing {
 public:
  static constexpr uint16_t kSize = 1024;
  void Push(uint8_t b) {
    bytes_[write_] = b;
    write_ = uint16_t((write_ + 1) % kSize);
  }
  bool Pop(uint8_t* b) {
    if (read_ == write_) return false;
    *b = bytes_[read_];
    read_ = uint16_t((read_ + 1) % kSize);
    return true;
  }
  bool empty() const { return read_ == write_; }
  void Clear() { read_ = write_ = 0; }

 private:
  std::array<uint8_t, kSize> bytes_{};
  uint16_t write_ = 0;
  uint16_t read_ = 0;
};

struct LinkState {
  uint16_t DeviceTypeCode = 0;  // selects the frame kind
  uint16_t LinkAddress = 0;     // header word of several frame kinds

  std::vector<uint8_t> RxFrame;         // the receive frame buffer, at most 255 bytes
  std::array<uint8_t, 1024> HexText{};  // the hex-text accumulator, positions 1..1024
  uint16_t HexCount = 0;
  PayloadRing Ring;

  std::array<uint8_t, 1024> HidInput{};  // filled by the HID report handler
  uint32_t HidReadPos = 0;
  int32_t HidUnread = 0;

  uint8_t RxCount =
      0;  // bytes appended to the frame buffer since the last frame sent; stops at 255
  uint8_t LastReplyCode = 0;
  uint8_t RelayMode = 0;  // the relay prefix the next CRC-32 reply must carry: 0, 1 (E1), 2 (E2)
  bool RelayFF = false;   // CRC-32 replies carry an extra leading FF
  std::vector<uint8_t> SOverride;  // one-shot replacement of the next 'S' frame's payload

  bool ScrambleOn = false;
  uint32_t ScrambleState = 0;
  uint8_t CheckX = 0, CheckY = 0;  // the stuffed kind's check pair

  uint32_t OpTimer = 0;  // count-down in ms; 0 = not running
  uint16_t AuxTimer1 = 0, AuxTimer2 = 0;
  uint32_t LastTick = 0;
  bool AbortFlag = false;
  // The keep-alive count of 100 ms steps since the last command; 0 = keep-alive off.
  uint16_t KeepAliveCounter = 0;
  bool KeepAliveSending = false;  // a keep-alive is on the line and its answer being drained
  bool StopRequested = false;  // the operator pressed Stop (a time-out sets only AbortFlag)
};

// Settings of the port dialog and the procedure that the link reads.
struct LinkOptions {
  bool DirectRS = false;    // the "RK" devices are spoken to directly, without their frame
  bool Rs485 = false;       // the line is an RS-485 bus
  bool DirectMode = false;  // the procedure's direct-mode predicate
  bool ExpanderRelayPayloadWhole = false;  // the expander relay option is shown and checked
  int LinkChoice = 0;                      // 0: the USB HID link for the HID set's codes
  bool HidStuffing = false;                // report streams carry stuffed frames
  bool HidStreamMarker = false;            // the next report stream is marked with FF FF (one-shot)
};

}  // namespace isp
