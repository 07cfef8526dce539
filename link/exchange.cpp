#include "link/exchange.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <utility>

#include "link/device_record.h"
#include "link/check_functions.h"
#include "link/deframers.h"
#include "link/frame_kinds.h"
#include "link/framers.h"
#include "link/hid_link.h"
#include "link/hid_reports.h"
#include "base/clock.h"
#include "transport/hid_backend.h"
#include "transport/link_cipher.h"
#include "transport/serial_port.h"
#include "base/operator.h"
#include "base/status_display.h"

namespace isp {
namespace {

constexpr uint8_t kRelayOnePrefix = 0xE1;
constexpr size_t kHidStreamBufferSize = 1024;
constexpr uint32_t kSettleQuietStartMs = 1000;
constexpr uint32_t kSettleQuietEndMs = 199;
constexpr uint32_t kSealedReadMs = 1400;
constexpr size_t kSealedMaxLength = 247;
constexpr size_t kSealedMinBody = 12;

}  // namespace

Link::Link(LinkState& state, LinkOptions& options, SerialPort& port, Clock& clock, Operator& op,
           HidBackend* hid, StatusDisplay* status)
    : state_(state),
      options_(options),
      port_(port),
      clock_(clock),
      operator_(op),
      hid_(hid),
      status_(status) {
  state_.LastTick = clock_.NowMs();  // the first idle step counts only its own time
  random_ = [engine = std::mt19937(std::random_device{}())]() mutable { return uint8_t(engine()); };
}

uint8_t Link::LinkScramble(uint8_t b) {
  return ScrambleByte(state_.ScrambleOn, state_.ScrambleState, b);
}

void Link::WriteSplit(std::span<const uint8_t> bytes, uint16_t split_ms) {
  if (split_ms == 0 || bytes.size() < 2) {
    port_.RSwrite(bytes);
    return;
  }
  port_.RSwrite(bytes.first(bytes.size() - 1));
  // The pause is quiet on the line before the last byte. A port that buffers its writes returns
  // before the bytes have left, so their time on the wire is added to it.
  const uint32_t pause = split_ms + port_.WireTimeMs(bytes.size() - 1);
  port_.RSclear(uint16_t(std::min<uint32_t>(pause, UINT16_MAX)));
  port_.RSwrite(bytes.last(1));
}

void Link::LinkSendFrame(std::span<const uint8_t> payload, uint16_t split_ms) {
  const FrameKind kind = FrameKindFor(state_.DeviceTypeCode, options_);
  if (ResetsReceiveOnSend(kind)) {
    state_.RxFrame.clear();
    state_.RxCount = 0;
    uint8_t ignored;
    while (LinkReadByte(&ignored)) {
    }
  }
  const uint16_t code = EffectiveCode(state_.DeviceTypeCode, options_);
  switch (kind) {
    case FrameKind::kWordSum:
      WriteSplit(FrameWordSum(state_.LinkAddress, payload), split_ms);
      break;
    case FrameKind::kByteSum:
      WriteSplit(FrameByteSum(state_.LinkAddress, payload), split_ms);
      break;
    case FrameKind::kSCrc16:
      WriteSplit(FrameSCrc16(state_.LinkAddress, code, payload, state_.SOverride), split_ms);
      break;
    case FrameKind::kCrc32:
      WriteSplit(FrameCrc32(payload), split_ms);
      break;
    case FrameKind::kPaddedWordSum:
      WriteSplit(FramePaddedWordSum(payload), split_ms);
      break;
    case FrameKind::kHexText:
      port_.RSwrite(FrameHexText(payload));
      break;
    case FrameKind::kRk:
      port_.RSwrite(FrameRk(code, payload));
      break;
    case FrameKind::kStuffed:  // as it comes: SendStuffed frames the commands itself
    case FrameKind::kRaw:
      WriteSplit(payload, split_ms);
      break;
  }
}

void Link::SendStuffed(std::span<const uint8_t> payload, int relay) {
  StuffedFrame frame = FrameStuffed(payload, state_.ScrambleOn, state_.ScrambleState);
  state_.CheckX = frame.check_x;
  state_.CheckY = frame.check_y;
  for (size_t i = 0; i + 1 < frame.pieces.size(); ++i) LinkSendFrame(frame.pieces[i], 0);
  const Bytes& last = frame.pieces.back();
  if (relay == 1 && (payload.empty() || payload[0] != kRelayOnePrefix)) {
    // The second module hears the frame inside a frame addressed to the first.
    Bytes relayed{kRelayOnePrefix};
    relayed.insert(relayed.end(), last.begin(), last.end());
    LinkSendCommand(relayed, 0);
  } else {
    LinkSendFrame(last, 0);
  }
}

void Link::ReportWriteError(const std::string& text, uint32_t code) {
  if (status_ == nullptr) return;
  char line[256];
  std::snprintf(line, sizeof line, "WRITE ERROR: %s (%x)", text.c_str(), unsigned(code));
  status_->ZQadd(line);
}

void Link::SendHidReports(std::span<const uint8_t> payload) {
  state_.HidUnread = 0;
  std::string error_text;
  uint32_t error_code = 0;
  const DeviceRecord& device = DeviceRecordFor(state_.DeviceTypeCode);
  if (!device.link.hid_report_stream) {
    std::vector<uint8_t> report(size_t(std::max(hid_->OutputReportLength(), 1)), 0);
    report[0] = payload.size() <= kHidShortReportPayload ? kHidShortReportId : kHidLongReportId;
    std::copy_n(payload.begin(), std::min(payload.size(), report.size() - 1), report.begin() + 1);
    if (!hid_->WriteReport(report, &error_text, &error_code)) {
      ReportWriteError(error_text, error_code);
    }
    return;
  }

  Bytes data;
  if (options_.HidStuffing) {
    // The stuffed frame, never scrambled on USB, in one piece.
    if (device.link.hid_e1_prefix) data.push_back(kRelayOnePrefix);
    uint32_t no_state = 0;
    StuffedFrame frame = FrameStuffed(payload, false, no_state);
    state_.CheckX = frame.check_x;
    state_.CheckY = frame.check_y;
    for (const Bytes& piece : frame.pieces) data.insert(data.end(), piece.begin(), piece.end());
  } else {
    data.assign(payload.begin(), payload.end());
  }
  std::array<uint8_t, kHidStreamBufferSize> buffer{};
  const size_t count = std::min(data.size(), kHidStreamBufferSize - 2);
  std::copy_n(data.begin(), count, buffer.begin() + 2);
  buffer[0] = uint8_t(count >> 8);
  buffer[1] = uint8_t(count);
  if (options_.HidStreamMarker) {
    options_.HidStreamMarker = false;
    buffer[0] = buffer[1] = 0xFF;
  }
  for (size_t k = 0;; ++k) {
    std::array<uint8_t, kHidReportSize> report{};
    report[0] = kHidStreamReportId;
    const bool last = kHidReportData * k + 60 >= count;
    report[1] = uint8_t(k | (last ? kHidLastReportBit : 0));
    for (size_t i = 0; i < kHidReportData; ++i) {
      const size_t at = kHidReportData * k + i;
      report[2 + i] = at < buffer.size() ? buffer[at] : 0;
    }
    if (!hid_->WriteReport(report, &error_text, &error_code)) {
      ReportWriteError(error_text, error_code);
    }
    if (last) break;
  }
}

void Link::LinkSendCommand(std::span<const uint8_t> payload, int relay) {
  if (state_.KeepAliveCounter != 0) state_.KeepAliveCounter = 1;  // silence starts again
  if (HidLinkActive(state_.DeviceTypeCode, options_)) {
    if (hid_ != nullptr && hid_->HasDevice()) {
      SendHidReports(payload);
      hid_reply_due_ = true;
    }
    return;
  }
  switch (FrameKindFor(state_.DeviceTypeCode, options_)) {
    case FrameKind::kWordSum:
    case FrameKind::kByteSum:
    case FrameKind::kSCrc16:
    case FrameKind::kPaddedWordSum:
      LinkSendFrame(payload, 0);
      return;
    case FrameKind::kCrc32:
      LinkSendFrame(RelayPrefixed(payload, relay), 0);
      state_.RelayMode = uint8_t(relay);
      return;
    default:
      SendStuffed(payload, relay);
  }
}

bool Link::LinkReadByte(uint8_t* byte) {
  if (HidLinkActive(state_.DeviceTypeCode, options_)) {
    if (state_.HidUnread <= 0) return false;
    *byte = state_.HidInput[state_.HidReadPos];
    if (state_.HidReadPos < state_.HidInput.size() - 1) ++state_.HidReadPos;
    --state_.HidUnread;
    return true;
  }
  uint8_t b;
  reading_line_ = true;
  if (port_.RSread(&b)) ReceiveByte(b, state_, options_);
  return state_.Ring.Pop(byte);
}

void Link::LinkIdle() {
  operator_.PumpEvents();
  SleepOneStep();
  if (hid_link_ != nullptr) hid_link_->Poll();
  CountDown();
}

void Link::SleepOneStep() {
  // On the HID link the step sleeps until the backend brings something (a report, a plug) or the
  // step's time is up; a backend that cannot block leaves the time to the clock.
  if (hid_link_ != nullptr && hid_ != nullptr && HidLinkActive(state_.DeviceTypeCode, options_) &&
      hid_->WaitForEvents(kIdleBlockMs, std::exchange(hid_reply_due_, false))) {
    reading_line_ = false;
    return;
  }
  // Wake early for a byte only when the caller reads the line between steps: a byte that no one
  // takes would otherwise end every step at once and the wait would spin.
  if (reading_line_) {
    port_.WaitReadable(kIdleBlockMs);  // a closed port sleeps instead
  } else {
    clock_.SleepMs(kIdleBlockMs);
  }
  reading_line_ = false;
}

void Link::CountDown() {
  const uint32_t now = clock_.NowMs();
  const uint32_t elapsed = std::min(now - state_.LastTick, kIdleStepCapMs);
  state_.LastTick = now;
  if (elapsed == 0) return;
  if (state_.OpTimer != 0) {
    state_.OpTimer = state_.OpTimer > elapsed ? state_.OpTimer - elapsed : 0;
    if (state_.OpTimer == 0) {
      state_.OpTimer = 1;
      state_.AbortFlag = true;
    }
  }
  for (uint16_t* t : {&state_.AuxTimer1, &state_.AuxTimer2}) {
    *t = *t > elapsed ? uint16_t(*t - elapsed) : 0;
  }
}

void Link::LinkWait(uint32_t ms, bool drain) {
  if (state_.OpTimer < ms + 120) state_.OpTimer = ms + 120;
  // Time spent since the last idle step (sending, discarding input) goes to the timers before the
  // wait notes its start, so a pause lasts its whole length after what came before it.
  CountDown();
  const uint32_t start = state_.OpTimer;
  do {
    LinkIdle();
    if (drain) {
      uint8_t ignored;
      LinkReadByte(&ignored);
    }
  } while (start - state_.OpTimer < ms && !state_.AbortFlag);
}

void Link::LinkSettle() {
  state_.OpTimer = kSettleQuietStartMs;
  while (!state_.AbortFlag && state_.OpTimer > kSettleQuietEndMs) {
    LinkIdle();
    uint8_t ignored;
    reading_line_ = true;
    while (port_.RSread(&ignored)) state_.OpTimer = kSettleQuietStartMs;
  }
  ResetReceive(state_);
  state_.HidUnread = 0;
}

void Link::LinkWakeUp() {
  const uint8_t ff[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  LinkSendFrame(ff, 200);
}

void Link::Stop() {
  state_.AbortFlag = true;
  state_.StopRequested = true;
  state_.OpTimer = 0;
}

void Link::LinkSendSealed(std::span<const uint8_t> data) {
  const size_t length = std::min(data.size(), kSealedMaxLength);
  const uint8_t hi = uint8_t((length >> 8) | 0x80), lo = uint8_t(length);
  Bytes body;
  for (int i = 0; i < 4; ++i) body.push_back(random_());
  body.insert(body.end(), data.begin(), data.begin() + length);
  while (body.size() < kSealedMinBody) body.push_back(random_());
  uint32_t crc = Crc32Step(Crc32Step(kCrc32Start, hi), lo);
  crc = Crc32(body, crc);
  for (int shift = 24; shift >= 0; shift -= 8) body.push_back(uint8_t(crc >> shift));
  LinkEncrypt(body, kSealedMessageKey);
  Bytes frame{0xFF, 0xFF, 0xFF, 0xFF, hi, lo};
  frame.insert(frame.end(), body.begin(), body.end());
  LinkSendFrame(frame, 0);
}

std::vector<uint8_t> Link::LinkReadSealed() {
  state_.OpTimer = kSealedReadMs;
  enum class Stage { kSeekingHeader, kLengthHigh, kLengthLow, kBody } stage = Stage::kSeekingHeader;
  int ff_run = 0;
  uint8_t hi = 0, lo = 0;
  size_t length = 0;
  Bytes body;
  while (!state_.AbortFlag) {
    uint8_t b;
    if (!LinkReadByte(&b)) {
      LinkIdle();
      continue;
    }
    switch (stage) {
      case Stage::kSeekingHeader:
        ff_run = b == 0xFF ? ff_run + 1 : 0;
        if (ff_run >= 3) stage = Stage::kLengthHigh;
        break;
      case Stage::kLengthHigh:
        if (b == 0xFF) break;  // more of the header
        hi = b;
        stage = Stage::kLengthLow;
        break;
      case Stage::kLengthLow:
        lo = b;
        // The high length byte carries a flag in bit 7.
        length = size_t(hi & 0x7F) << 8 | lo;
        if (length > kSealedMaxLength) {
          stage = Stage::kSeekingHeader;
          ff_run = 0;
          break;
        }
        body.clear();
        stage = Stage::kBody;
        break;
      case Stage::kBody: {
        body.push_back(b);
        const size_t want = std::max(length + 8, kSealedMinBody + 4);
        if (body.size() < want) break;
        LinkDecrypt(body, kSealedMessageKey);
        uint32_t crc = Crc32Step(Crc32Step(kCrc32Start, hi), lo);
        crc = Crc32(std::span(body).first(body.size() - 4), crc);
        const uint8_t* tail = body.data() + body.size() - 4;
        const uint32_t sent =
            uint32_t(tail[0]) << 24 | uint32_t(tail[1]) << 16 | uint32_t(tail[2]) << 8 | tail[3];
        if (crc == sent) return Bytes(body.begin() + 4, body.begin() + 4 + length);
        stage = Stage::kSeekingHeader;  // a bad message is ignored: wait for the next header
        ff_run = 0;
        break;
      }
    }
  }
  return {};
}

}  // namespace isp
