/*
 * Decodes the tool's request frames on the device side, for each frame kind, and encodes the
 * device's replies. A code selects a request kind and a reply kind, and MakeFrameDecoder gives a
 * decoder that takes one byte at a time and reports pending, a good frame in frame_, or a bad
 * frame. Most kinds share BufferedDecoder, which drops bytes until a frame could start, asks the
 * kind for the frame's full length, and parses once it holds that many bytes; hex-text, stuffed
 * and raw keep their own state. EncodeReply wraps a reply body in the chosen kind's frame, or
 * passes the body bare for kinds that have none.
 */
#include "sim/device_frames.h"

#include <algorithm>
#include <iterator>

#include "link/check_functions.h"

namespace isp::sim {
namespace {

using Bytes = std::vector<uint8_t>;

void Append(Bytes& out, std::span<const uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void AppendWord(Bytes& out, uint16_t word) {
  out.push_back(uint8_t(word >> 8));
  out.push_back(uint8_t(word));
}

uint16_t WordAt(std::span<const uint8_t> bytes, size_t index) {
  return uint16_t(bytes[index] << 8 | bytes[index + 1]);
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Upper-case hex digits only, as both ends of the hex-text kind write them; -1 otherwise.
int HexValue(uint8_t digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

// The value of `count` hex digits at `text[index]`, or -1 on a bad digit.
int HexNumber(std::span<const uint8_t> text, size_t index, int count) {
  int value = 0;
  for (int i = 0; i < count; ++i) {
    const int digit = HexValue(text[index + i]);
    if (digit < 0) return -1;
    value = value << 4 | digit;
  }
  return value;
}

// Most significant digit first: the value 0x1A with 3 digits gives "01A".
void AppendHex(Bytes& out, unsigned value, int digits) {
  for (int i = digits - 1; i >= 0; --i) out.push_back(kHexDigits[(value >> (4 * i)) & 0xF]);
}

}  // namespace

std::string_view FrameKindName(FrameKind kind) {
  switch (kind) {
    case FrameKind::kWordSum:
      return "word-sum";
    case FrameKind::kByteSum:
      return "byte-sum";
    case FrameKind::kSCrc16:
      return "'S' CRC-16";
    case FrameKind::kCrc32:
      return "CRC-32";
    case FrameKind::kPaddedWordSum:
      return "padded word-sum";
    case FrameKind::kHexText:
      return "hex-text";
    case FrameKind::kRk:
      return "\"RK\"";
    case FrameKind::kStuffed:
      return "stuffed";
    case FrameKind::kRaw:
      return "raw";
  }
  return "?";
}

// A code in none of the listed sets falls through to the stuffed kind.
FrameKind RequestKindForCode(uint16_t code) {
  if (kWordSumCodes.has(code)) return FrameKind::kWordSum;
  if (kByteSumCodes.has(code)) return FrameKind::kByteSum;
  if (kSCrc16Codes.has(code)) return FrameKind::kSCrc16;
  if (kCrc32Codes.has(code)) return FrameKind::kCrc32;
  if (kPaddedWordSumCodes.has(code)) return FrameKind::kPaddedWordSum;
  if (kHexTextCodes.has(code)) return FrameKind::kHexText;
  if (kRkCodes.has(code)) return FrameKind::kRk;
  return FrameKind::kStuffed;
}

// The RK and stuffed kinds, and codes in kWordSumRawReplyCodes, answer with raw bytes; every other
// code answers in its request kind.
FrameKind ReplyKindForCode(uint16_t code) {
  if (kWordSumRawReplyCodes.has(code)) return FrameKind::kRaw;
  switch (FrameKind kind = RequestKindForCode(code)) {
    case FrameKind::kRk:
    case FrameKind::kStuffed:
      return FrameKind::kRaw;
    default:
      return kind;
  }
}

// ---- Buffered decoders ------------------------------------------------------------------------

DecodeStatus BufferedDecoder::Push(uint8_t byte) {
  buffer_.push_back(byte);
  while (!buffer_.empty() && DropFirst(buffer_)) buffer_.erase(buffer_.begin());
  // Leading bytes that DropFirst rejects are discarded one at a time, so a stray byte before a
  // real start costs only itself. An emptied buffer waits for more bytes.
  if (buffer_.empty()) return DecodeStatus::kPending;
  const int length = FrameLength(buffer_);
  if (length == kNeedMore) return DecodeStatus::kPending;
  // An impossible or oversized length discards the whole buffer and reports a single bad frame.
  if (length == kImpossible || size_t(length) > kMaxFrame) {
    buffer_.clear();
    return DecodeStatus::kBad;
  }
  if (buffer_.size() < size_t(length)) return DecodeStatus::kPending;
  NewFrame();
  const bool good = Parse(buffer_);
  // A good parse and a bad one both clear the buffer, so the next byte starts a fresh search.
  buffer_.clear();
  return good ? DecodeStatus::kGood : DecodeStatus::kBad;
}

// A start is kept only as FF FF followed by a non-FF byte, so a run of FF bytes slides forward
// until its last two lead. For example, FF FF FF 12 drops one FF.
bool WordSumDecoder::DropFirst(std::span<const uint8_t> b) const {
  return b[0] != 0xFF || (b.size() >= 2 && b[1] != 0xFF) || (b.size() >= 3 && b[2] == 0xFF);
}

int WordSumDecoder::FrameLength(std::span<const uint8_t> b) const {
  if (b.size() < 5) return kNeedMore;
  // Example: a count byte of 3 gives 10 bytes in all: FF FF, two address bytes, the count, FF, two
  // payload bytes and the two-byte sum.
  return b[4] == 0 ? kImpossible : b[4] + 7;  // the count includes the FF marker
}

bool WordSumDecoder::Parse(std::span<const uint8_t> f) {
  const size_t n = f.size();
  if (f[5] != 0xFF) return false;
  // The sum covers the address, the count, the FF and the payload, that is, everything between the
  // two leading FFs and the sum itself.
  if (RotSum16(f.subspan(2, n - 4), kWordSumStart) != WordAt(f, n - 2)) return false;
  frame_.address = WordAt(f, 2);
  frame_.payload.assign(f.begin() + 6, f.end() - 2);
  return true;
}

int ByteSumDecoder::FrameLength(std::span<const uint8_t> b) const {
  if (b.size() < 4) return kNeedMore;
  // The smallest count, 2, is a 6-byte frame whose payload is empty.
  return b[3] < 2 ? kImpossible : b[3] + 4;  // the count covers 81, P and the sum
}

bool ByteSumDecoder::Parse(std::span<const uint8_t> f) {
  // The sum is the plain 8-bit sum of every byte before it, the header included.
  if (f[4] != kRequestType || Sum8(f.first(f.size() - 1)) != f.back()) return false;
  frame_.address = f[2];
  frame_.payload.assign(f.begin() + 5, f.end() - 1);
  return true;
}

bool SCrc16Decoder::DropFirst(std::span<const uint8_t> b) const {
  // A start byte followed by a byte with its top bit set is not a request; the replies encoded
  // below set that bit on the address byte.
  return b[0] != kStart || (b.size() >= 2 && (b[1] & 0x80) != 0);
}

int SCrc16Decoder::FrameLength(std::span<const uint8_t> b) const {
  if (b.size() < 4) return kNeedMore;
  // A little-endian length of the whole frame: L_lo 0x0A and L_hi 0x00 give 10 bytes.
  const int length = b[2] + 256 * b[3];
  return length < 7 ? kImpossible : length;  // 'S' a L_lo L_hi tag c_lo c_hi at the least
}

bool SCrc16Decoder::Parse(std::span<const uint8_t> f) {
  const size_t n = f.size();
  // The CRC covers everything before it and is sent low byte first.
  if (Crc16(f.first(n - 2)) != uint16_t(f[n - 1] << 8 | f[n - 2])) return false;
  if (f[4] != kBodyTag) return false;
  frame_.address = f[1];
  const std::span<const uint8_t> rest = f.subspan(5, n - 7);
  constexpr size_t kHeader = std::size(kCommandHeader);
  // If the body starts with kCommandHeader, whose last byte may be kHighAddressEnd instead, the
  // header is stripped and the end it had is recorded. Any other body is kept whole and marked as
  // an override.
  if (rest.size() >= kHeader &&
      std::equal(rest.begin(), rest.begin() + kHeader - 1, std::begin(kCommandHeader)) &&
      (rest[kHeader - 1] == kCommandHeader[kHeader - 1] || rest[kHeader - 1] == kHighAddressEnd)) {
    frame_.s_high_address = rest[kHeader - 1] == kHighAddressEnd;
    frame_.payload.assign(rest.begin() + kHeader, rest.end());
  } else {
    frame_.s_override = true;
    frame_.payload.assign(rest.begin(), rest.end());
  }
  return true;
}

bool Crc32Decoder::DropFirst(std::span<const uint8_t> b) const { return b[0] != 0x00; }

int Crc32Decoder::FrameLength(std::span<const uint8_t> b) const {
  if (b.size() < 2) return kNeedMore;
  // The length byte counts P'. The frame adds the leading 00, the length byte, four zero bytes and
  // the four-byte CRC, so a P' of 3 bytes makes a 13-byte frame.
  return b[1] == 0 ? kImpossible : b[1] + 10;  // the tool never frames an empty P'
}

bool Crc32Decoder::Parse(std::span<const uint8_t> f) {
  const size_t n = f.size();
  const std::span<const uint8_t> zeros = f.subspan(n - 8, 4);
  if (std::any_of(zeros.begin(), zeros.end(), [](uint8_t b) { return b != 0; })) return false;
  // A big-endian CRC over everything before it, the four zero bytes included.
  const uint32_t crc = uint32_t(f[n - 4]) << 24 | f[n - 3] << 16 | f[n - 2] << 8 | f[n - 1];
  if (Crc32(f.first(n - 4)) != crc) return false;
  std::span<const uint8_t> p = f.subspan(2, n - 10);
  // Without commands_ the decoder keeps P' as it is. With commands_, P' must start with kLead and
  // may carry a relay prefix for relay 1 or 2 followed by another kLead; the prefix is stripped
  // and the relay is recorded.
  if (!commands_) {
    frame_.payload.assign(p.begin(), p.end());
    return true;
  }
  // P' has at least one byte here, because FrameLength refuses a length of zero.
  if (p[0] != kLead) return false;
  p = p.subspan(1);
  for (uint8_t relay : {1, 2}) {
    if (p.size() >= 2 && p[0] == kRelayPrefix[relay] && p[1] == kLead) {
      frame_.relay = relay;
      p = p.subspan(2);
      break;
    }
  }
  frame_.payload.assign(p.begin(), p.end());
  return true;
}

bool PaddedWordSumDecoder::DropFirst(std::span<const uint8_t> b) const {
  return b[0] != 0x00 || (b.size() >= 2 && b[1] != 0x00);
}

int PaddedWordSumDecoder::FrameLength(std::span<const uint8_t> b) const {
  if (b.size() < 3) return kNeedMore;
  // Example: a count of 3 gives 8 bytes: 00 00, the count, FF, two payload bytes and the two-byte
  // sum.
  return b[2] == 0 ? kImpossible : b[2] + 5;  // the count includes the FF marker
}

bool PaddedWordSumDecoder::Parse(std::span<const uint8_t> f) {
  const size_t n = f.size();
  if (f[3] != 0xFF) return false;
  // Unlike the word-sum kind, this sum starts from the first byte, the two 00 bytes included.
  if (RotSum16(f.first(n - 2), kWordSumStart) != WordAt(f, n - 2)) return false;
  frame_.payload.assign(f.begin() + 4, f.end() - 2);
  return true;
}

bool RkDecoder::DropFirst(std::span<const uint8_t> b) const {
  return b[0] != 'R' || (b.size() >= 2 && b[1] != 'K');
}

int RkDecoder::FrameLength(std::span<const uint8_t> b) const {
  if (b.size() < 4) return kNeedMore;
  const int length = WordAt(b, 2);  // T, P and the two check bytes
  // The smallest length, 3, is T with an empty payload; a length of 5 means two payload bytes and
  // a 9-byte frame.
  return length < 3 || length > int(kMaxToolPayload) + 3 ? kImpossible : length + 4;
}

bool RkDecoder::Parse(std::span<const uint8_t> f) {
  const size_t n = f.size();
  const std::span<const uint8_t> typed = f.subspan(4, n - 6);  // T and P
  // The check is the complement of the rotate sum over T and P, started at kRkSumStart.
  if (uint16_t(~RotSum16(typed, kRkSumStart)) != WordAt(f, n - 2)) return false;
  frame_.rk_type = typed[0];
  frame_.payload.assign(typed.begin() + 1, typed.end());
  return true;
}

// ---- hex-text -----------------------------------------------------------------------------------

DecodeStatus HexTextDecoder::Push(uint8_t byte) {
  // A 00 starts a new frame at any point and throws away any partial text. The 00 stays as the
  // first byte of text_, where Parse matches the header.
  if (byte == 0x00) {
    text_.assign(1, 0x00);
    return DecodeStatus::kPending;
  }
  if (text_.empty()) return DecodeStatus::kPending;  // between frames: wait for a 00
  // Text past kCapacity is not stored, but kEnd still ends the frame.
  if (text_.size() < kCapacity) text_.push_back(byte);
  if (byte != kEnd) return DecodeStatus::kPending;
  NewFrame();
  const bool good = Parse();
  text_.clear();
  return good ? DecodeStatus::kGood : DecodeStatus::kBad;
}

bool HexTextDecoder::Parse() {
  const std::span<const uint8_t> t = text_;
  constexpr size_t kHeader = std::size(kRequestHeader);
  if (t.size() < kHeader + 3 + 3) return false;
  if (!std::equal(std::begin(kRequestHeader), std::end(kRequestHeader), t.begin())) return false;
  const int count = HexNumber(t, kHeader, 3);
  // The size must match the count exactly. Example: a count of 002 needs kHeader plus 10 bytes:
  // three count digits, four data digits, two check digits and the closing kEnd.
  if (count < 0 || t.size() != size_t(2 * count) + kHeader + 3 + 3) return false;
  const size_t data_at = kHeader + 3;
  const int check = HexNumber(t, data_at + 2 * count, 2);
  // The check runs over the count and data digits as text, not over their values.
  if (check < 0 || RotSum8(t.subspan(kHeader, 3 + 2 * count), kHexTextSumStart) != check) {
    return false;
  }
  for (int i = 0; i < count; ++i) {
    const int value = HexNumber(t, data_at + 2 * i, 2);
    if (value < 0) return false;
    frame_.payload.push_back(uint8_t(value));
  }
  return true;
}

// ---- stuffed ------------------------------------------------------------------------------------

void StuffedDecoder::Reset() {
  in_body_ = zero_pending_ = false;
  zeros_ = 0;
  body_.clear();
}

DecodeStatus StuffedDecoder::Push(uint8_t byte) {
  // A body is the length byte, at most kMaxToolPayload payload bytes and the two check bytes.
  constexpr size_t kMaxBody = 1 + kMaxToolPayload + 2;
  if (!in_body_) {
    if (byte == 0x00) {
      // The count stops at kStartZeros + 1, which is enough to tell exactly kStartZeros zeros from
      // more.
      zeros_ = std::min(zeros_ + 1, kStartZeros + 1);
      return DecodeStatus::kPending;
    }
    if (zeros_ >= kStartZeros) {
      // After the start zeros, 00 'U' is a length byte of 0; with exactly three zeros a 'U' is
      // itself the length byte.
      in_body_ = true;
      zero_pending_ = false;
      body_.assign(1, byte == kEscape && zeros_ > kStartZeros ? 0x00 : byte);
    }
    // Any nonzero byte outside a body, whether it began one or not, resets the zero count.
    zeros_ = 0;
    return DecodeStatus::kPending;
  }
  // A 00 inside the body is held until the next byte: kEnd then closes the frame, and kEscape
  // makes it a data 00.
  if (zero_pending_) {
    zero_pending_ = false;
    if (byte == kEnd) return Finish();
    if (byte != kEscape) {
      // A 00 that is neither escaped nor the end: the frame is broken, and two 00 bytes in a row
      // may be the start of the next one.
      in_body_ = false;
      body_.clear();
      // Example: a 00 followed by another 00 counts as two start zeros, so one more 00 and a
      // length byte can start the next frame.
      zeros_ = byte == 0x00 ? 2 : 0;
      return DecodeStatus::kBad;
    }
    byte = 0x00;
  } else if (byte == 0x00) {
    zero_pending_ = true;
    return DecodeStatus::kPending;
  }
  body_.push_back(byte);
  // An overlong body is abandoned as bad, and the decoder waits for fresh start zeros.
  if (body_.size() > kMaxBody) {
    Reset();
    return DecodeStatus::kBad;
  }
  return DecodeStatus::kPending;
}

DecodeStatus StuffedDecoder::Finish() {
  in_body_ = false;
  zeros_ = 0;
  const std::vector<uint8_t> body = std::move(body_);
  body_.clear();
  const size_t length = body[0];
  // The body holds at least the length byte, which was set when the body began. A length of 2
  // needs 5 bytes: the length, the payload and two check bytes.
  if (body.size() != length + 3) return DecodeStatus::kBad;
  // A copy of the scrambler decodes the frame and replaces the kept one only when the checks
  // match, so a bad frame leaves the decoder's scrambler where it was.
  StuffedScrambler scrambler = scrambler_;
  StuffedCheck check;
  // The length byte enters the check as it arrived; payload and check bytes are unscrambled first.
  check.Step(body[0]);
  NewFrame();
  for (size_t i = 1; i <= length; ++i) {
    const uint8_t plain = scrambler.Unscramble(body[i]);
    check.Step(plain);
    frame_.payload.push_back(plain);
  }
  const uint8_t x = scrambler.Unscramble(body[length + 1]);
  const uint8_t y = scrambler.Unscramble(body[length + 2]);
  if (x != check.x || y != check.y) return DecodeStatus::kBad;
  scrambler_ = scrambler;
  return DecodeStatus::kGood;
}

DecodeStatus RawDecoder::Push(uint8_t byte) {
  // Every byte is a frame of its own.
  NewFrame();
  frame_.payload.push_back(byte);
  return DecodeStatus::kGood;
}

std::unique_ptr<FrameDecoder> MakeFrameDecoder(FrameKind kind) {
  switch (kind) {
    case FrameKind::kWordSum:
      return std::make_unique<WordSumDecoder>();
    case FrameKind::kByteSum:
      return std::make_unique<ByteSumDecoder>();
    case FrameKind::kSCrc16:
      return std::make_unique<SCrc16Decoder>();
    case FrameKind::kCrc32:
      return std::make_unique<Crc32Decoder>();
    case FrameKind::kPaddedWordSum:
      return std::make_unique<PaddedWordSumDecoder>();
    case FrameKind::kHexText:
      return std::make_unique<HexTextDecoder>();
    case FrameKind::kRk:
      return std::make_unique<RkDecoder>();
    case FrameKind::kStuffed:
      return std::make_unique<StuffedDecoder>();
    case FrameKind::kRaw:
      return std::make_unique<RawDecoder>();
  }
  // Reached only for a value outside the enum.
  return nullptr;
}

// ---- Replies ------------------------------------------------------------------------------------

std::vector<uint8_t> EncodeWordSumReply(uint16_t address, std::span<const uint8_t> data,
                                        uint8_t marker) {
  // A reply too long for kMaxReplyFrame gives an empty vector. The 9 bytes are the framing: FF FF,
  // two address bytes, the count, FF, the marker and the two-byte sum.
  if (data.size() + 9 > kMaxReplyFrame) return {};
  Bytes out = {0xFF, 0xFF};
  AppendWord(out, address);
  out.push_back(uint8_t(data.size() + 2));  // FF, marker and the data
  out.push_back(0xFF);
  out.push_back(marker);
  Append(out, data);
  // The sum skips the two leading FFs, as WordSumDecoder's does.
  AppendWord(out, RotSum16(std::span(out).subspan(2), kWordSumStart));
  return out;
}

std::vector<uint8_t> EncodeByteSumReply(uint8_t address, std::span<const uint8_t> data) {
  if (data.size() + 7 > kMaxReplyFrame) return {};
  // The count is the data plus 3, for the type, the marker and the sum. Together with FF FF, the
  // address and the count, that makes 7 bytes of framing.
  Bytes out = {
      0xFF, 0xFF, address, uint8_t(data.size() + 3), kByteSumReplyType, kByteSumReplyMarker};
  Append(out, data);
  // Sum8 of every byte so far, the leading FFs included.
  out.push_back(Sum8(out));
  return out;
}

std::vector<uint8_t> EncodeSReply(uint8_t address, std::span<const uint8_t> body) {
  // An empty body gives no frame. The length byte and the 00 after it form a little-endian length
  // that counts from kStart through the CRC, as SCrc16Decoder reads it; kReplyLead stays outside
  // both the length and the CRC.
  if (body.empty() || body.size() + 7 > kMaxReplyFrame) return {};
  Bytes out = {
      kReplyLead, SCrc16Decoder::kStart, uint8_t(address | 0x80), uint8_t(body.size() + 7), 0x00,
      kSReplyTag};
  Append(out, body);
  const uint16_t crc = Crc16(std::span(out).subspan(1));
  out.push_back(uint8_t(crc));
  // The CRC goes out low byte first, which is the order the decoder reads it in.
  out.push_back(uint8_t(crc >> 8));
  return out;
}

std::vector<uint8_t> EncodeCrc32Reply(std::span<const uint8_t> remainder, uint8_t relay,
                                      bool relay_ff) {
  Bytes inner;
  if (relay_ff) inner.push_back(kReplyLead);
  // Relay values other than 1 and 2 add no prefix. With relay_ff, kReplyLead leads the inner bytes
  // and also follows the prefix.
  if (relay == 1 || relay == 2) {
    inner.push_back(Crc32Decoder::kRelayPrefix[relay]);
    if (relay_ff) inner.push_back(kReplyLead);
  }
  Append(inner, remainder);
  // The size is checked after the inner bytes are assembled, so an empty remainder with no lead
  // and no relay gives no frame.
  if (inner.empty() || inner.size() + 10 > kMaxReplyFrame) return {};
  Bytes out = {0x00, uint8_t(inner.size())};
  Append(out, inner);
  out.insert(out.end(), 4, 0x00);
  // The CRC covers the 00, the length, the inner bytes and the four zero bytes, and goes out most
  // significant byte first.
  const uint32_t crc = Crc32(out);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(crc >> shift));
  return out;
}

std::vector<uint8_t> EncodePaddedWordSumReply(std::span<const uint8_t> remainder) {
  if (remainder.empty() || remainder.size() + 6 > kMaxReplyFrame) return {};
  // The count is the remainder plus the FF marker. The sum below skips the two kReplyLead bytes,
  // so it starts at the 00 00 that PaddedWordSumDecoder frames begin with.
  Bytes out = {kReplyLead, kReplyLead, 0x00, 0x00, uint8_t(remainder.size() + 1), 0xFF};
  Append(out, remainder);
  AppendWord(out, RotSum16(std::span(out).subspan(2), kWordSumStart));
  return out;
}

std::vector<uint8_t> EncodeHexTextReply(std::span<const uint8_t> data) {
  // The 9 bytes are the framing around the data digits: 00 'f' 'l', three count digits, two check
  // digits and kEnd.
  if (2 * data.size() + 9 > HexTextDecoder::kCapacity) return {};
  Bytes out = {0x00, 'f', 'l'};
  AppendHex(out, unsigned(data.size()), 3);
  for (uint8_t b : data) AppendHex(out, b, 2);
  // The check covers the count and data digits and skips 00 'f' 'l', just as the decoder's check
  // skips its header.
  AppendHex(out, RotSum8(std::span(out).subspan(3), kHexTextSumStart), 2);
  out.push_back(HexTextDecoder::kEnd);
  return out;
}

std::vector<uint8_t> SAckBody() { return {kSAckBody}; }

std::vector<uint8_t> SNakBody(uint8_t detail) { return {kSNakLead, detail}; }

std::vector<uint8_t> SErrorBody(std::span<const uint8_t> rest) {
  Bytes out = {kSErrorLead};
  Append(out, rest);
  return out;
}

std::vector<uint8_t> SDataBody(uint8_t form, std::span<const uint8_t> data) {
  Bytes out(std::begin(kSDataHeader), std::end(kSDataHeader));
  out.push_back(form);
  Append(out, data);
  return out;
}

ReplyContext ReplyContextFor(const ToolFrame& request, bool relay_ff) {
  return {.address = request.address, .relay = request.relay, .relay_ff = relay_ff};
}

// The S kind acknowledges with its own body, CRC-32 and padded word-sum with kAckReplyCode, and
// every other kind with '+'.
std::vector<uint8_t> AckBody(FrameKind reply_kind) {
  switch (reply_kind) {
    case FrameKind::kSCrc16:
      return SAckBody();
    case FrameKind::kCrc32:
    case FrameKind::kPaddedWordSum:
      return {kAckReplyCode};
    default:
      return {'+'};
  }
}

std::vector<uint8_t> EncodeReply(FrameKind reply_kind, const ReplyContext& context,
                                 std::span<const uint8_t> body) {
  switch (reply_kind) {
    case FrameKind::kWordSum:
      return EncodeWordSumReply(context.address, body);
    case FrameKind::kByteSum:
      return EncodeByteSumReply(uint8_t(context.address), body);
    case FrameKind::kSCrc16:
      return EncodeSReply(uint8_t(context.address), body);
    case FrameKind::kCrc32:
      return EncodeCrc32Reply(body, context.relay, context.relay_ff);
    case FrameKind::kPaddedWordSum:
      return EncodePaddedWordSumReply(body);
    case FrameKind::kHexText:
      return EncodeHexTextReply(body);
    case FrameKind::kRk:
    case FrameKind::kStuffed:
    case FrameKind::kRaw:
      break;
  }
  // RK, stuffed and raw replies, and any value outside the enum, go out as the bare body.
  return Bytes(body.begin(), body.end());
}

}  // namespace isp::sim
