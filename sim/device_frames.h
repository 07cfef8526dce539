// The device's half of every frame kind of the serial link: streaming decoders for the frames the
// tool writes, and encoders for replies that the tool's de-framer of each kind takes.
//
// Byte layouts below number bytes from 1 as the link does (B[1] is the first byte of a frame).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "firmware/code_set.h"
#include "link/frame_kind.h"
#include "sim/device_checks.h"

namespace isp::sim {

// The frame kinds by the link's names for them: a kind names a format, not a device fact.
using isp::FrameKind;

std::string_view FrameKindName(FrameKind kind);

// Which device-type codes select which kind, as the frame-kinds table of the link lists them.
// Every code not named here is of the stuffed kind (raw when the tool writes without framing).
inline constexpr CodeSet kWordSumCodes{{189, 189}, {193, 207}};
inline constexpr CodeSet kWordSumRawReplyCodes{{189, 189}};  // framed requests, raw replies
inline constexpr CodeSet kByteSumCodes{{159, 159}};
inline constexpr CodeSet kSCrc16Codes{{190, 190}, {217, 217}, {225, 226}, {294, 299}};
inline constexpr CodeSet kCrc32Codes{{166, 168}};
inline constexpr CodeSet kPaddedWordSumCodes{{208, 208}, {210, 214}, {228, 228},
                                             {233, 238}, {249, 253}, {300, 300}};
inline constexpr CodeSet kHexTextCodes{{24, 24}, {86, 86}};
inline constexpr CodeSet kRkCodes{{94, 95}, {129, 129}};

// The kind of the frames that carry the tool's commands to a device of `code`. For the hex-text
// and "RK" codes this is the outer kind: their commands are stuffed frames inside it.
FrameKind RequestKindForCode(uint16_t code);
// The kind the tool de-frames this device's replies with; kRaw where it takes them raw.
FrameKind ReplyKindForCode(uint16_t code);

// The longest frame the tool assembles from a reply (its receive frame buffer).
inline constexpr size_t kMaxReplyFrame = 255;
// The longest payload the tool frames in one piece.
inline constexpr size_t kMaxToolPayload = 255;

// One frame the tool wrote, as the device took it apart.
struct ToolFrame {
  FrameKind kind = FrameKind::kRaw;
  std::vector<uint8_t> payload{};  // the payload the tool's caller framed
  uint16_t address = 0;            // word-sum: the header word; byte-sum: A; 'S': the address byte
  uint8_t relay = 0;               // CRC-32: 1 after FF E1, 2 after FF E2, else 0
  bool s_override = false;         // 'S': the body was the tool's one-shot override, not a command
  bool s_high_address = false;     // 'S': the command header ended in FF (address 0x7F and up)
  uint8_t rk_type = 0;             // "RK": the type byte T
};

enum class DecodeStatus : uint8_t {
  kPending,  // no frame ended with this byte
  kGood,     // a frame ended and passed its checks: see frame()
  kBad,      // a frame ended (or its length could never be met) and failed; it is dropped
};

// Takes the bytes the tool writes, one at a time. Bytes that cannot start a frame are skipped
// without a verdict; a frame that fails its tests is dropped whole and reported once as kBad.
class FrameDecoder {
 public:
  virtual ~FrameDecoder() = default;
  virtual FrameKind kind() const = 0;
  virtual DecodeStatus Push(uint8_t byte) = 0;
  // Forgets any frame in progress.
  virtual void Reset() = 0;
  // The last good frame; valid after Push answered kGood, until the next Push.
  const ToolFrame& frame() const { return frame_; }

 protected:
  void NewFrame() {
    frame_ = ToolFrame();
    frame_.kind = kind();
  }
  ToolFrame frame_;
};

// Decoders that assemble a frame in a buffer, drop leading bytes that cannot start one, and test
// it once its length is known and reached.
class BufferedDecoder : public FrameDecoder {
 public:
  DecodeStatus Push(uint8_t byte) override;
  void Reset() override { buffer_.clear(); }

 protected:
  static constexpr int kNeedMore = 0;
  static constexpr int kImpossible = -1;
  // Longest frame a decoder accepts: a 255-byte payload in the kind with the most framing.
  static constexpr size_t kMaxFrame = kMaxToolPayload + 16;

  // True when the first byte of `buffer` cannot begin a frame.
  virtual bool DropFirst(std::span<const uint8_t> buffer) const = 0;
  // The full length of the frame in `buffer`, kNeedMore while the header is incomplete, or
  // kImpossible when the header is malformed.
  virtual int FrameLength(std::span<const uint8_t> buffer) const = 0;
  // Tests a complete frame and fills frame_; false when it fails.
  virtual bool Parse(std::span<const uint8_t> frame) = 0;

 private:
  std::vector<uint8_t> buffer_;
};

// word-sum: FF FF hi lo n+1 FF P[n] s_hi s_lo, s = RotSum16 (start 0x1357) over hi … end of P.
// A buffer must begin FF FF and not FF FF FF.
class WordSumDecoder : public BufferedDecoder {
 public:
  FrameKind kind() const override { return FrameKind::kWordSum; }

 protected:
  bool DropFirst(std::span<const uint8_t> buffer) const override;
  int FrameLength(std::span<const uint8_t> buffer) const override;
  bool Parse(std::span<const uint8_t> frame) override;
};

// byte-sum: FF FF A n+2 81 P[n] S, S = 8-bit sum of every byte before it. Frames start as
// word-sum frames do.
class ByteSumDecoder : public WordSumDecoder {
 public:
  static constexpr uint8_t kRequestType = 0x81;
  FrameKind kind() const override { return FrameKind::kByteSum; }

 protected:
  int FrameLength(std::span<const uint8_t> buffer) const override;
  bool Parse(std::span<const uint8_t> frame) override;
};

// 'S' CRC-16: FF 'S' a L_lo L_hi Q… c_lo c_hi. L = the frame's length from 'S' to the CRC
// (L_hi is the first byte of the tool's Q, 00), a = the address with bit 7 clear (set in replies),
// c = CRC-16 (start 0x1D0F) over 'S' … end of Q. The rest of Q is 04 followed by the command
// header 80 00 1B 9C 7F (or FF for high addresses) and the payload, or by the override bytes.
class SCrc16Decoder : public BufferedDecoder {
 public:
  static constexpr uint8_t kStart = 'S';
  static constexpr uint8_t kBodyTag = 0x04;
  static constexpr uint8_t kCommandHeader[5] = {0x80, 0x00, 0x1B, 0x9C, 0x7F};
  static constexpr uint8_t kHighAddressEnd = 0xFF;
  FrameKind kind() const override { return FrameKind::kSCrc16; }

 protected:
  bool DropFirst(std::span<const uint8_t> buffer) const override;
  int FrameLength(std::span<const uint8_t> buffer) const override;
  bool Parse(std::span<const uint8_t> frame) override;
};

// CRC-32: 00 n P'[n] 00 00 00 00 C3 C2 C1 C0, C = CRC-32/MPEG-2 over every byte before it. The
// tool's commands have P' = FF P, or FF E1 FF P / FF E2 FF P when it relays through another
// device; what it frames without making a command of it (the file server's answers) has P' = P.
class Crc32Decoder : public BufferedDecoder {
 public:
  static constexpr uint8_t kLead = 0xFF;
  static constexpr uint8_t kRelayPrefix[3] = {0, 0xE1, 0xE2};
  // `commands` false: every frame's P' is its payload whole, with no FF or relay prefix taken off.
  explicit Crc32Decoder(bool commands = true) : commands_(commands) {}
  FrameKind kind() const override { return FrameKind::kCrc32; }

 protected:
  bool DropFirst(std::span<const uint8_t> buffer) const override;
  int FrameLength(std::span<const uint8_t> buffer) const override;
  bool Parse(std::span<const uint8_t> frame) override;

 private:
  bool commands_;
};

// padded word-sum: FF FF 00 00 n+1 FF P[n] s_hi s_lo, s = RotSum16 (start 0x1357) over the first
// 00 … end of P. Leading FF bytes are skipped; the frame proper begins 00 00.
class PaddedWordSumDecoder : public BufferedDecoder {
 public:
  FrameKind kind() const override { return FrameKind::kPaddedWordSum; }

 protected:
  bool DropFirst(std::span<const uint8_t> buffer) const override;
  int FrameLength(std::span<const uint8_t> buffer) const override;
  bool Parse(std::span<const uint8_t> frame) override;
};

// hex-text: 00 'F' 'L' 'W' '0' h h (hex of n) then 2n hex digits of P, then the two hex digits of
// RotSum8 (start 7) over '0' … the last digit of P, then 'X'. Upper-case digits only. A 00
// always starts a new frame.
class HexTextDecoder : public FrameDecoder {
 public:
  static constexpr char kRequestHeader[4] = {'\0', 'F', 'L', 'W'};
  static constexpr uint8_t kEnd = 'X';
  static constexpr size_t kCapacity = 1024;
  FrameKind kind() const override { return FrameKind::kHexText; }
  DecodeStatus Push(uint8_t byte) override;
  void Reset() override { text_.clear(); }

 private:
  bool Parse();
  std::vector<uint8_t> text_;  // empty while no 00 has started a frame
};

// "RK": 'R' 'K' L_hi L_lo T P[n] K_hi K_lo, L = n + 3, K = NOT RotSum16 (start 0) over T and P.
class RkDecoder : public BufferedDecoder {
 public:
  FrameKind kind() const override { return FrameKind::kRk; }

 protected:
  bool DropFirst(std::span<const uint8_t> buffer) const override;
  int FrameLength(std::span<const uint8_t> buffer) const override;
  bool Parse(std::span<const uint8_t> frame) override;
};

// stuffed: 00 00 00, then n, s(P[1]) … s(P[n]), s(X), s(Y), then 00 'i'. s is the scrambler
// (the length byte is never scrambled), X and Y the StuffedCheck over n and P, and every 00
// among those bytes is followed by 'U'. The device's scrambler moves only with good frames: a
// frame that fails leaves it where it was.
class StuffedDecoder : public FrameDecoder {
 public:
  static constexpr uint8_t kEscape = 'U';
  static constexpr uint8_t kEnd = 'i';
  static constexpr int kStartZeros = 3;
  FrameKind kind() const override { return FrameKind::kStuffed; }
  DecodeStatus Push(uint8_t byte) override;
  void Reset() override;

  StuffedScrambler& scrambler() { return scrambler_; }
  const StuffedScrambler& scrambler() const { return scrambler_; }
  // True while no frame is under way (not even its start zeros).
  bool Idle() const { return !in_body_ && zeros_ == 0; }

 private:
  DecodeStatus Finish();

  StuffedScrambler scrambler_;
  bool in_body_ = false;
  bool zero_pending_ = false;  // in the body: a 00 that awaits 'U' or 'i'
  int zeros_ = 0;              // hunting: 00 bytes in a row
  std::vector<uint8_t> body_;  // unstuffed, still scrambled
};

// raw: no framing; every byte is a frame of one byte.
class RawDecoder : public FrameDecoder {
 public:
  FrameKind kind() const override { return FrameKind::kRaw; }
  DecodeStatus Push(uint8_t byte) override;
  void Reset() override {}
};

std::unique_ptr<FrameDecoder> MakeFrameDecoder(FrameKind kind);

// ---- Replies ----------------------------------------------------------------------------------

// Bytes the tool's de-framers skip or ignore but that a reply must carry: values left to us.
inline constexpr uint8_t kWordSumReplyMarker = 0x00;  // B[7] of a word-sum reply, not passed on
inline constexpr uint8_t kByteSumReplyType = 0x01;    // B[5] of a byte-sum reply
inline constexpr uint8_t kByteSumReplyMarker = 0x00;  // B[6] of a byte-sum reply
inline constexpr uint8_t kSReplyTag = 0x04;           // B[5] of an 'S' reply
inline constexpr uint8_t kReplyLead = 0xFF;           // the FF that leads replies
inline constexpr uint8_t kAckReplyCode = '+';  // the lone remainder byte of CRC-32/padded acks

// word-sum reply: FF FF hi lo m+2 FF marker D[m] s_hi s_lo, s = RotSum16 (start 0x1357) over
// hi … end of D. The tool passes D on and takes only m >= 1. Empty when the frame would not fit.
std::vector<uint8_t> EncodeWordSumReply(uint16_t address, std::span<const uint8_t> data,
                                        uint8_t marker = kWordSumReplyMarker);
// byte-sum reply: FF FF A m+3 type marker D[m] S. The tool passes D on and takes only m >= 1.
std::vector<uint8_t> EncodeByteSumReply(uint8_t address, std::span<const uint8_t> data);
// 'S' reply: FF 'S' a|80 L_lo L_hi 04 R… c_lo c_hi; the tool turns R into a payload (see the
// body helpers below). R must hold 1 to 248 bytes.
std::vector<uint8_t> EncodeSReply(uint8_t address, std::span<const uint8_t> body);
// CRC-32 reply: 00 n X[n] 00 00 00 00 C3 C2 C1 C0, X = [FF] [E1|E2 [FF]] remainder, with the FF
// bytes when `relay_ff` (the tool then expects them) and E1/E2 for relay 1/2. The tool reads a
// one-byte remainder as '+'; otherwise its first byte is the reply code, the rest the payload.
std::vector<uint8_t> EncodeCrc32Reply(std::span<const uint8_t> remainder, uint8_t relay = 0,
                                      bool relay_ff = false);
// padded word-sum reply: FF FF 00 00 r+1 FF X[r] s_hi s_lo with the same sum as the requests.
// A one-byte remainder reads as '+'; otherwise code and payload as for CRC-32.
std::vector<uint8_t> EncodePaddedWordSumReply(std::span<const uint8_t> remainder);
// hex-text reply: 00 'f' 'l' h h h (three hex digits of m) 2m hex digits of D, two hex digits of
// RotSum8 (start 7) over the length digits and D's digits, 'X'.
std::vector<uint8_t> EncodeHexTextReply(std::span<const uint8_t> data);

// 'S' reply bodies R and what the tool makes of them.
inline constexpr uint8_t kSAckBody = 0x40;                                  // '+'
inline constexpr uint8_t kSNakLead = 'A';                                   // 'A' x gives '-'
inline constexpr uint8_t kSErrorLead = 'E';                                 // passed whole
inline constexpr uint8_t kSDataHeader[5] = {0x90, 0x00, 0x1B, 0x9C, 0x7F};  // then form, data
inline constexpr uint8_t kSFormVersion = 'Y';                               // gives 'V' + data
inline constexpr uint8_t kSFormData = 'D';  // the data as it is: page checks, headers, counts
inline constexpr uint8_t kSFormWrite = 'W';                                 // gives data + FF
std::vector<uint8_t> SAckBody();
std::vector<uint8_t> SNakBody(uint8_t detail = 0);
std::vector<uint8_t> SErrorBody(std::span<const uint8_t> rest);
std::vector<uint8_t> SDataBody(uint8_t form, std::span<const uint8_t> data);

// How a reply of any kind is addressed: taken from the request it answers.
struct ReplyContext {
  uint16_t address = 0;
  uint8_t relay = 0;
  bool relay_ff = false;
};
ReplyContext ReplyContextFor(const ToolFrame& request, bool relay_ff);

// The body that each reply kind turns into the tool's '+': '+' for the kinds that carry data
// as is, 40 for 'S', the single reply code for CRC-32 and padded word-sum.
std::vector<uint8_t> AckBody(FrameKind reply_kind);

// Frames `body` in `reply_kind`: the data of word-sum, byte-sum and hex-text, R of 'S', the
// remainder of CRC-32 and padded word-sum, and the bytes themselves for the raw kinds.
std::vector<uint8_t> EncodeReply(FrameKind reply_kind, const ReplyContext& context,
                                 std::span<const uint8_t> body);

}  // namespace isp::sim
