// A simulated device as the byte pipe drives it, and the FrameResponder: a device that de-frames
// the tool's frames of one kind and answers each good one from a script. Bootloader models build
// on the responder by overriding Answer().
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "sim/device_frames.h"
#include "transport/serial_backend.h"

namespace isp::sim {

// The line as the tool has set it up; the device sees the speed and parity the tool chose.
struct LineSettings {
  bool open = false;
  uint32_t baud = 0;
  Parity parity = Parity::kNone;
  bool dtr = false;
  bool rts = false;
};

// Bytes a device sends on its own some time after an event: the progress marks of a long job.
struct LaterBytes {
  uint32_t delay_ms = 0;
  std::vector<uint8_t> bytes{};
};

// Bytes a device sends, `delay_ms` after the event that caused them, and what it sends later.
struct DeviceReply {
  std::vector<uint8_t> bytes{};
  uint32_t delay_ms = 0;
  std::vector<LaterBytes> later{};  // in order of their delays
};

class SimDevice {
 public:
  virtual ~SimDevice() = default;
  // One byte as the tool wrote it, at virtual (or real) time `now_ms`.
  virtual DeviceReply OnByteFromTool(uint8_t byte, uint32_t now_ms, const LineSettings& line) = 0;
  // The tool opened, closed or re-set the line, or moved a modem line.
  virtual DeviceReply OnLineChange(const LineSettings& line, uint32_t now_ms) { return {}; }
  // The clear-to-send line as the device drives it.
  virtual bool Cts() const { return false; }
  // A device that also acts on its own, not only in answer to the tool: the virtual time of its
  // next action (none by default), and the action, called once that time has come. After an
  // action the next one lies later, or there is none.
  virtual std::optional<uint32_t> NextActionMs() const { return std::nullopt; }
  virtual DeviceReply OnAction(uint32_t now_ms, const LineSettings& line) { return {}; }
};

// One scripted answer to a good frame.
struct ScriptedReply {
  enum class Form : uint8_t {
    kAck,      // the reply kind's '+'
    kBody,     // `bytes` framed in the reply kind (see EncodeReply)
    kWire,     // `bytes` exactly as given, no framing
    kSilence,  // no answer at all
  };
  Form form = Form::kAck;
  std::vector<uint8_t> bytes{};
  uint32_t delay_ms = 0;
  // Bodies sent later without a new request, each framed in the reply kind.
  std::vector<LaterBytes> later{};

  static ScriptedReply Ack(uint32_t delay_ms = 0) { return {Form::kAck, {}, delay_ms}; }
  static ScriptedReply Body(std::vector<uint8_t> body, uint32_t delay_ms = 0) {
    return {Form::kBody, std::move(body), delay_ms};
  }
  static ScriptedReply Wire(std::vector<uint8_t> bytes, uint32_t delay_ms = 0) {
    return {Form::kWire, std::move(bytes), delay_ms};
  }
  static ScriptedReply Silence() { return {Form::kSilence, {}, 0}; }
};

struct ResponderConfig {
  FrameKind request_kind = FrameKind::kStuffed;
  FrameKind reply_kind = FrameKind::kRaw;
  // The outer frames carry the tool's stuffed command frames (the hex-text and "RK" codes): their
  // payloads are fed to a stuffed decoder, and the stuffed frames are answered. Outer frames
  // that are not part of a stuffed frame are answered as they are.
  bool inner_stuffed = false;
  // CRC-32 replies carry the extra FF that the tool's relay setting expects.
  bool relay_ff = false;

  // The configuration for a device of `code`, as the frame-kinds table selects it.
  static ResponderConfig ForCode(uint16_t code);
};

class FrameResponder : public SimDevice {
 public:
  explicit FrameResponder(const ResponderConfig& config);
  explicit FrameResponder(uint16_t device_type_code)
      : FrameResponder(ResponderConfig::ForCode(device_type_code)) {}

  DeviceReply OnByteFromTool(uint8_t byte, uint32_t now_ms, const LineSettings& line) override;
  // Answers a frame that was de-framed elsewhere (on a line shared by several devices, which
  // de-frames once for all), as if this device had de-framed it itself.
  DeviceReply AnswerFrame(const ToolFrame& frame, uint32_t now_ms, const LineSettings& line);

  // Answers for the next good frames, in order; once they are used up, the default answers.
  void Script(ScriptedReply reply) { script_.push_back(std::move(reply)); }
  void SetDefaultReply(ScriptedReply reply) { default_reply_ = std::move(reply); }

  const ResponderConfig& config() const { return config_; }
  // Whether CRC-32 replies carry the extra FF (the tool's relay setting of the moment).
  void set_relay_ff(bool on) { config_.relay_ff = on; }
  // The kind replies are framed in from now on (a device whose replies travel in USB reports
  // sends them raw whatever its serial kind).
  void set_reply_kind(FrameKind kind) { config_.reply_kind = kind; }
  int good_frames() const { return good_frames_; }
  int bad_frames() const { return bad_frames_; }
  // Every good frame, in arrival order.
  const std::vector<ToolFrame>& frames() const { return frames_; }
  // The scrambler of the stuffed frames (the direct ones or those inside the outer kind).
  StuffedScrambler& scrambler() { return stuffed().scrambler(); }

 protected:
  // The answer to one good frame. The default takes the next scripted reply.
  virtual ScriptedReply Answer(const ToolFrame& frame, uint32_t now_ms, const LineSettings& line);

 private:
  StuffedDecoder& stuffed();
  // Records `frame` and frames its answer into `out`.
  void Respond(const ToolFrame& frame, uint32_t now_ms, const LineSettings& line, DeviceReply& out);

  ResponderConfig config_;
  std::unique_ptr<FrameDecoder> decoder_;
  StuffedDecoder inner_;  // used when config_.inner_stuffed
  std::deque<ScriptedReply> script_;
  ScriptedReply default_reply_ = ScriptedReply::Ack();
  int good_frames_ = 0;
  int bad_frames_ = 0;
  std::vector<ToolFrame> frames_;
};

}  // namespace isp::sim
