/*
 * Builds the byte image of each frame kind from a payload, plus the relay prefix, the stuffed
 * frame and the scrambler step that frame uses. Each builder returns a new vector; the checks come
 * from the rotating sums and CRCs of the check functions. Two builders change caller state:
 * FrameSCrc16 empties a non-empty override, and FrameStuffed advances scramble_state through
 * ScrambleByte, so the state left by one frame is where the next one starts.
 */
#include "link/framers.h"

#include <bit>
#include <utility>

#include "link/device_record.h"
#include "link/check_functions.h"

namespace isp {
namespace {

uint8_t Hi(uint16_t v) { return uint8_t(v >> 8); }
uint8_t Lo(uint16_t v) { return uint8_t(v); }

void Append(Bytes& out, std::span<const uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Folds bytes into a running rotating sum from the given start, so callers pick kRotSum16Start or
// 0.
uint16_t Sum16(std::span<const uint8_t> bytes, uint16_t sum) {
  for (uint8_t b : bytes) sum = RotSum16Step(sum, b);
  return sum;
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Writes the byte as two upper-case hex digits, high nibble first, folding the digit characters
// rather than the byte into the sum; 0x3A becomes '3' 'A'.
void AppendHex(Bytes& out, uint8_t b, uint8_t& sum) {
  for (char c : {kHexDigits[b >> 4], kHexDigits[b & 15]}) {
    out.push_back(uint8_t(c));
    sum = RotSum8Step(sum, uint8_t(c));
  }
}

}  // namespace

Bytes FrameWordSum(uint16_t address, std::span<const uint8_t> payload) {
  // The length byte counts the payload plus the FF after it; above 254 payload bytes it wraps.
  Bytes out{0xFF, 0xFF, Hi(address), Lo(address), uint8_t(payload.size() + 1), 0xFF};
  Append(out, payload);
  // The sum skips the FF FF lead and starts at hi(address).
  const uint16_t sum = Sum16(std::span(out).subspan(2), kRotSum16Start);
  out.push_back(Hi(sum));
  out.push_back(Lo(sum));
  return out;
}

Bytes FrameByteSum(uint16_t address, std::span<const uint8_t> payload) {
  // Addresses of 256 and above go out as 0; the length counts the payload plus 2.
  Bytes out{0xFF, 0xFF, uint8_t(address < 256 ? address : 0), uint8_t(payload.size() + 2), 0x81};
  Append(out, payload);
  uint8_t sum = 0;
  // A plain modulo-256 sum over every byte so far, the FF FF lead included.
  for (uint8_t b : out) sum = uint8_t(sum + b);
  out.push_back(sum);
  return out;
}

Bytes FrameSCrc16(uint16_t address, uint16_t code, std::span<const uint8_t> payload,
                  std::vector<uint8_t>& s_override) {
  Bytes q{0x00, 0x04};
  // An override replaces both the fixed header and the payload, and is cleared so it serves one
  // frame only.
  if (!s_override.empty()) {
    Append(q, s_override);
    s_override.clear();
  } else {
    const bool short_header = address < 0x7F || DeviceRecordFor(code).link.s_short_header;
    Append(q, std::initializer_list<uint8_t>{0x80, 0x00, 0x1B, 0x9C,
                                             uint8_t(short_header ? 0x7F : 0xFF)});
    Append(q, payload);
  }
  // The address keeps its low 7 bits; with an empty payload Q is 7 bytes and the length byte is
  // 12.
  Bytes out{0xFF, 'S', uint8_t(address & 0x7F), uint8_t(q.size() + 5)};
  Append(out, q);
  // The CRC skips the leading FF and is appended low byte first.
  const uint16_t crc = Crc16(std::span(out).subspan(1), kCrc16Start);
  out.push_back(Lo(crc));
  out.push_back(Hi(crc));
  return out;
}

Bytes FrameCrc32(std::span<const uint8_t> payload) {
  // The length byte is the payload size alone; the four zero bytes below are covered by the CRC.
  Bytes out{0x00, uint8_t(payload.size())};
  Append(out, payload);
  out.insert(out.end(), 4, 0x00);
  const uint32_t crc = Crc32(out);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(crc >> shift));
  return out;
}

Bytes FramePaddedWordSum(std::span<const uint8_t> payload) {
  Bytes out{0xFF, 0xFF, 0x00, 0x00, uint8_t(payload.size() + 1), 0xFF};
  Append(out, payload);
  const uint16_t sum = Sum16(std::span(out).subspan(2), kRotSum16Start);
  out.push_back(Hi(sum));
  out.push_back(Lo(sum));
  return out;
}

Bytes FrameHexText(std::span<const uint8_t> payload) {
  Bytes out{0x00, 'F', 'L', 'W', '0'};
  // The check starts from 7 stepped with '0', so the leading 00 'F' 'L' 'W' lie outside it; the
  // check's own digits are not folded back in.
  uint8_t sum = RotSum8Step(7, '0');
  AppendHex(out, uint8_t(payload.size()), sum);
  for (uint8_t b : payload) AppendHex(out, b, sum);
  uint8_t ignored = 0;
  AppendHex(out, sum, ignored);
  out.push_back('X');
  return out;
}

Bytes FrameRk(uint16_t code, std::span<const uint8_t> payload) {
  // Type byte 01 or 03 from the record; the length counts the payload plus 3.
  const uint8_t type = DeviceRecordFor(code).link.rk_type_one ? 0x01 : 0x03;
  const uint16_t length = uint16_t(payload.size() + 3);
  Bytes out{'R', 'K', Hi(length), Lo(length), type};
  Append(out, payload);
  // The sum runs from 0 over the type byte and payload, then is complemented.
  const uint16_t k = uint16_t(~Sum16(std::span(out).subspan(4), 0));
  out.push_back(Hi(k));
  out.push_back(Lo(k));
  return out;
}

// Any relay other than 1 or 2 gives only FF and the payload.
Bytes RelayPrefixed(std::span<const uint8_t> payload, int relay) {
  Bytes out;
  if (relay == 1) out = {0xFF, 0xE1};
  if (relay == 2) out = {0xFF, 0xE2};
  out.push_back(0xFF);
  Append(out, payload);
  return out;
}

namespace {

constexpr size_t kStuffedPieceLimit = 248;

// Each 00 in the body gets 'U' after it, so an unstuffed 00 appears only in the opening 00 00 00
// and the closing 00 'i'.
void AppendStuffed(Bytes& frame, uint8_t b) {
  frame.push_back(b);
  if (b == 0x00) frame.push_back('U');
}

}  // namespace

StuffedFrame FrameStuffed(std::span<const uint8_t> payload, bool scramble_on,
                          uint32_t& scramble_state) {
  StuffedFrame frame;
  StuffedCheck check;
  Bytes piece{0x00, 0x00, 0x00};
  auto add = [&](uint8_t plain, bool scramble) {
    AppendStuffed(piece, scramble ? ScrambleByte(scramble_on, scramble_state, plain) : plain);
    check.Step(plain);
    // A piece closes once it passes 248 bytes; the next piece starts empty, without the 00 00 00
    // opening.
    if (piece.size() > kStuffedPieceLimit) frame.pieces.push_back(std::exchange(piece, {}));
  };
  // The length byte is counted in the check but never scrambled; above 255 payload bytes it wraps.
  add(uint8_t(payload.size()), /*scramble=*/false);
  for (uint8_t b : payload) add(b, true);
  frame.check_x = check.x;
  frame.check_y = check.y;
  // The check pair covers the plain bytes and is scrambled only as it is written, after the
  // payload has advanced the state.
  AppendStuffed(piece, ScrambleByte(scramble_on, scramble_state, check.x));
  AppendStuffed(piece, ScrambleByte(scramble_on, scramble_state, check.y));
  piece.push_back(0x00);
  piece.push_back('i');
  frame.pieces.push_back(std::move(piece));
  return frame;
}

// With scrambling off neither the byte nor the state changes.
uint8_t ScrambleByte(bool on, uint32_t& state, uint8_t b) {
  if (!on) return b;
  const uint8_t k0 = uint8_t(state), k1 = uint8_t(state >> 8), k2 = uint8_t(state >> 16),
                k3 = uint8_t(state >> 24);
  // Mixes the byte with the four state bytes, lowest first: XOR, add, XOR, add.
  const uint8_t out = uint8_t(uint8_t(uint8_t(uint8_t(b ^ k0) + k1) ^ k2) + k3);
  state = ~state;
  state += 0x513E2428;
  state = std::rotl(state, 3);
  // The state advances with the plain byte, not the scrambled one.
  state += b;
  return out;
}

}  // namespace isp
