/*
 * Turns line bytes into payload-ring bytes for each frame kind. Every framed kind except hex text
 * appends to the shared buffer link.RxFrame through Append, drops leading bytes until its start
 * marker leads, and waits until the announced length is reached. It then checks the frame's sum or
 * CRC, pushes only a good frame's payload into link.Ring, and clears the buffer whether the frame
 * was good or bad. Hex text keeps its own accumulator, link.HexText with link.HexCount.
 * ReceiveByte picks raw or de-framed handling by device code, and ResetReceive empties all of this
 * state.
 */
#include "link/deframers.h"

#include <algorithm>
#include <span>

#include "link/check_functions.h"

namespace isp {
namespace {

// B(k) is the k-th byte of the frame buffer, counted from 1 as the layouts are written.
struct FrameView {
  // B does no bounds check. Each de-framer reads B(k) only after len() has shown that k bytes are
  // there, relying on the short-circuit of its length test.
  const std::vector<uint8_t>& f;
  uint8_t B(size_t k) const { return f[k - 1]; }
  size_t len() const { return f.size(); }
};

// Appends to the frame buffer and counts the byte. A buffer already full holds no frame that can
// still complete: it starts again with this byte.
void Append(uint8_t b, LinkState& link) {
  // Clearing before the push keeps the buffer at or below kRxFrameCapacity. An announced length
  // too large to fit is therefore never waited for past 255 bytes.
  if (link.RxFrame.size() >= kRxFrameCapacity) link.RxFrame.clear();
  link.RxFrame.push_back(b);
  // RxCount stops at 255, so a long stream of rejected bytes still reads as bytes received.
  if (link.RxCount < 255) ++link.RxCount;
}

void PushPayload(LinkState& link, std::span<const uint8_t> payload) {
  for (uint8_t b : payload) link.Ring.Push(b);
}

void DropFirst(std::vector<uint8_t>& f) { f.erase(f.begin()); }

// The word-sum and byte-sum start: FF FF, and not FF FF FF.
void DropToDoubleFF(std::vector<uint8_t>& f) {
  // With fewer than two bytes this waits. Example: FF FF FF 00 loses its first FF and leaves FF FF
  // 00, while a lone FF FF stays until a third byte shows whether it starts a frame.
  while (f.size() >= 2 && !(f[0] == 0xFF && f[1] == 0xFF && !(f.size() >= 3 && f[2] == 0xFF))) {
    DropFirst(f);
  }
}

// The rotating 16-bit sum shared by the word-sum and padded word-sum kinds, seeded with
// kRotSum16Start.
uint16_t Sum16(std::span<const uint8_t> bytes) {
  uint16_t sum = kRotSum16Start;
  for (uint8_t b : bytes) sum = RotSum16Step(sum, b);
  return sum;
}

}  // namespace

void DeframeWordSum(uint8_t b, LinkState& link) {
  Append(b, link);
  std::vector<uint8_t>& f = link.RxFrame;
  DropToDoubleFF(f);
  FrameView v{f};
  // B5 is L, the payload length plus two, and the frame is L + 7 bytes. Example: payload 1 2 3
  // gives L = 5 and a 12-byte frame: FF FF, two bytes, L, FF, one byte not passed on, the payload,
  // and two sum bytes.
  if (v.len() < 7 || v.len() < size_t(v.B(5)) + 7) return;
  const size_t len = v.len();
  // The sum covers everything after the FF FF marker up to the two sum bytes, which are stored
  // high byte first.
  const uint16_t sum = Sum16(std::span(f).subspan(2, len - 4));
  const bool good = v.B(len - 1) == uint8_t(sum >> 8) && v.B(len) == uint8_t(sum) && v.B(5) >= 3 &&
                    v.B(6) == 0xFF;
  // The payload starts at B8 and is L - 2 bytes long. Requiring B5 >= 3 rejects a frame with no
  // payload byte.
  if (good) PushPayload(link, std::span(f).subspan(7, size_t(v.B(5)) - 2));
  f.clear();
}

// Byte-sum layout: FF FF, a byte, N at B4, then the rest. The frame totals N + 4 bytes and ends in
// a plain 8-bit sum of every earlier byte.
void DeframeByteSum(uint8_t b, LinkState& link) {
  Append(b, link);
  std::vector<uint8_t>& f = link.RxFrame;
  DropToDoubleFF(f);
  FrameView v{f};
  if (v.len() < 6 || v.len() < size_t(v.B(4)) + 4) return;
  const size_t len = v.len();
  uint8_t sum = 0;
  for (size_t i = 0; i + 1 < len; ++i) sum = uint8_t(sum + f[i]);
  // The payload runs from B7 to just before the sum byte. A frame of at least 8 bytes carries at
  // least one payload byte.
  if (len >= 8 && v.B(len) == sum) PushPayload(link, std::span(f).subspan(6, len - 7));
  f.clear();
}

// S frame: 'S', then a byte with its top bit set, then a little-endian total length in B3 and B4.
// A CRC-16 over all but the last two bytes is stored low byte first.
void DeframeSCrc16(uint8_t b, LinkState& link) {
  Append(b, link);
  std::vector<uint8_t>& f = link.RxFrame;
  while (f.size() >= 7 && !(f[0] == 'S' && (f[1] & 0x80))) DropFirst(f);
  FrameView v{f};
  if (v.len() < 7) return;
  // Capping the expected length at 255 matches the buffer's capacity. The short-form test at this
  // point waits once at least 7 bytes are held.
  const size_t expected = std::min<size_t>(size_t(v.B(3)) + 256 * size_t(v.B(4)), 255);
  if (v.len() < expected) return;
  const size_t len = v.len();
  const uint16_t crc = Crc16(std::span(f).first(len - 2), kCrc16Start);
  const bool good = len >= 8 && v.B(len - 1) == uint8_t(crc) && v.B(len) == uint8_t(crc >> 8);
  if (good) {
    // r is the reply between the five-byte head and the CRC. Short forms are mapped: a lone 0x40
    // becomes '+', 'A' with one more byte becomes '-', and an 'E' reply passes whole. A reply
    // behind the fixed data header passes the bytes after its type byte, with 'Y' adding a leading
    // 'V' and 'W' a trailing FF. Anything else is dropped.
    const std::span<const uint8_t> r = std::span(f).subspan(5, len - 7);
    static constexpr uint8_t kDataHeader[] = {0x90, 0x00, 0x1B, 0x9C, 0x7F};
    if (r.size() == 1 && r[0] == 0x40) {
      link.Ring.Push('+');
    } else if (r.size() == 2 && r[0] == 'A') {
      link.Ring.Push('-');
    } else if (!r.empty() && r[0] == 'E') {
      PushPayload(link, r);
    } else if (r.size() > 5 &&
               std::equal(std::begin(kDataHeader), std::end(kDataHeader), r.begin())) {
      if (r[5] == 'Y') link.Ring.Push('V');
      if (r.size() > 6) PushPayload(link, r.subspan(6));
      if (r[5] == 'W') link.Ring.Push(0xFF);
    }
  }
  f.clear();
}

// CRC-32 frame: a leading 00, a count in B2, and B2 + 10 bytes in all. It ends in a CRC-32 of all
// but the last four bytes, stored high byte first.
void DeframeCrc32(uint8_t b, LinkState& link, const LinkOptions& options) {
  Append(b, link);
  std::vector<uint8_t>& f = link.RxFrame;
  while (!f.empty() && f[0] != 0x00) DropFirst(f);
  FrameView v{f};
  if (v.len() < 11 || v.len() < size_t(v.B(2)) + 10) return;
  const size_t len = v.len();
  const uint32_t crc = Crc32(std::span(f).first(len - 4));
  const bool good = v.B(len - 3) == uint8_t(crc >> 24) && v.B(len - 2) == uint8_t(crc >> 16) &&
                    v.B(len - 1) == uint8_t(crc >> 8) && v.B(len) == uint8_t(crc);
  if (good) {
    // rest is the B2 bytes starting at B3, and strip removes an expected lead byte from its front.
    std::span<const uint8_t> rest = std::span(f).subspan(2, len - 10);
    auto strip = [&](uint8_t lead) {
      if (rest.empty() || rest[0] != lead) return false;
      rest = rest.subspan(1);
      return true;
    };
    // With RelayFF a leading FF must be present. A pending relay then needs E1 for mode 1 or E2
    // for mode 2, plus another FF when RelayFF is set. A wrong lead drops the frame and leaves
    // RelayMode set, and a match clears it.
    bool taken = !link.RelayFF || strip(0xFF);
    if (taken && link.RelayMode != 0) {
      taken = strip(link.RelayMode == 1 ? 0xE1 : 0xE2) && (!link.RelayFF || strip(0xFF));
      if (taken) link.RelayMode = 0;
    }
    // A single remaining byte is an acknowledgement and becomes '+'. Otherwise the first byte is
    // the reply code kept in LastReplyCode and the rest is pushed, unless
    // ExpanderRelayPayloadWhole passes everything and leaves LastReplyCode alone.
    if (taken && rest.size() == 1) {
      link.Ring.Push('+');
    } else if (taken && !rest.empty()) {
      if (options.ExpanderRelayPayloadWhole) {
        PushPayload(link, rest);
      } else {
        link.LastReplyCode = rest[0];
        PushPayload(link, rest.subspan(1));
      }
    }
  }
  f.clear();
}

// Padded layout: leading FF padding is dropped, B3 counts the remainder, and the frame is B3 + 5
// bytes. B4 must be FF, and a rotating sum of all earlier bytes ends the frame high byte first.
void DeframePaddedWordSum(uint8_t b, LinkState& link) {
  Append(b, link);
  std::vector<uint8_t>& f = link.RxFrame;
  while (!f.empty() && f[0] == 0xFF) DropFirst(f);
  FrameView v{f};
  if (v.len() < 7 || v.len() < size_t(v.B(3)) + 5) return;
  const size_t len = v.len();
  const uint16_t sum = Sum16(std::span(f).first(len - 2));
  const bool good = v.B(len - 1) == uint8_t(sum >> 8) && v.B(len) == uint8_t(sum) && v.B(4) == 0xFF;
  if (good) {
    // The remainder after the FF marker follows the same '+' or reply-code split as the CRC-32
    // kind, without the whole-payload option.
    const std::span<const uint8_t> rest = std::span(f).subspan(4, len - 6);
    if (rest.size() == 1) {
      link.Ring.Push('+');
    } else if (!rest.empty()) {
      link.LastReplyCode = rest[0];
      PushPayload(link, rest.subspan(1));
    }
  }
  f.clear();
}

namespace {

int HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // lower case and everything else is no hex digit here
}

}  // namespace

// Frame: 00 'f' 'l', three hex digits of the count f at positions 4 to 6, then 2f payload digits.
// Two sum digits follow at 2f+7, and 'X' comes at 2f+9. Example: one byte gives an 11-byte frame.
// A 00 byte restarts at position 1 before it is stored, and nothing is checked until an 'X'
// arrives with more than 8 bytes held.
void DeframeHexText(uint8_t b, LinkState& link) {
  auto& acc = link.HexText;  // acc[k - 1] is position k
  if (b == 0x00) link.HexCount = 0;
  // Once full, the accumulator ignores bytes until a 00 arrives; the reset before this check still
  // runs.
  if (link.HexCount >= acc.size()) return;  // past 1024: dropped
  acc[link.HexCount++] = b;
  const size_t count = link.HexCount;
  if (b != 'X' || count <= 8 || acc[0] != 0x00 || acc[1] != 'f' || acc[2] != 'l') return;

  auto hex_at = [&](size_t position, int digits) {  // -1 on a bad digit
    int value = 0;
    for (int i = 0; i < digits; ++i) {
      const int d = HexValue(acc[position - 1 + i]);
      if (d < 0) return -1;
      value = value * 16 + d;
    }
    return value;
  };
  const int f = hex_at(4, 3);
  if (f < 0 || count != size_t(2 * f + 9)) return;
  uint8_t sum = 7;
  // The sum starts at 7 and runs RotSum8Step over every digit from the count through the last
  // payload digit.
  for (size_t k = 4; k <= size_t(2 * f + 6); ++k) sum = RotSum8Step(sum, acc[k - 1]);
  if (hex_at(size_t(2 * f + 7), 2) != sum) return;
  std::vector<uint8_t> payload;
  for (int i = 0; i < f; ++i) {
    const int byte = hex_at(size_t(7 + 2 * i), 2);
    if (byte < 0) return;
    payload.push_back(uint8_t(byte));
  }
  PushPayload(link, payload);
}

// The kRk, kStuffed and kRaw kinds pass each byte into the ring unchanged.
void DeframeByte(FrameKind kind, uint8_t b, LinkState& link, const LinkOptions& options) {
  switch (kind) {
    case FrameKind::kWordSum:
      DeframeWordSum(b, link);
      break;
    case FrameKind::kByteSum:
      DeframeByteSum(b, link);
      break;
    case FrameKind::kSCrc16:
      DeframeSCrc16(b, link);
      break;
    case FrameKind::kCrc32:
      DeframeCrc32(b, link, options);
      break;
    case FrameKind::kPaddedWordSum:
      DeframePaddedWordSum(b, link);
      break;
    case FrameKind::kHexText:
      DeframeHexText(b, link);
      break;
    case FrameKind::kRk:
    case FrameKind::kStuffed:
    case FrameKind::kRaw:
      link.Ring.Push(b);
      break;
  }
}

// The choice is made per byte from link.DeviceTypeCode, so changing the code switches the handling
// for the next byte.
void ReceiveByte(uint8_t b, LinkState& link, const LinkOptions& options) {
  if (!RepliesDeframed(link.DeviceTypeCode, options)) {
    link.Ring.Push(b);
    return;
  }
  DeframeByte(FrameKindFor(link.DeviceTypeCode, options), b, link, options);
}

// Clearing the frame buffer, the hex-text count, RxCount and the ring together starts the next
// exchange with nothing left from the last one.
void ResetReceive(LinkState& link) {
  link.RxFrame.clear();
  link.HexCount = 0;
  link.RxCount = 0;
  link.Ring.Clear();
}

}  // namespace isp
