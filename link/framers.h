// The frames the tool writes, one function per kind. P is the caller's payload; bytes are listed
// in the order written.
//
//   word-sum         FF FF hi(addr) lo(addr) n+1 FF P sum16(hi(addr)..P)
//   byte-sum         FF FF A n+2 81 P sum8(FF..P)             A = addr below 256, else 0
//   'S' CRC-16       FF 'S' addr&7F m+5 Q lo(C) hi(C)         C = crc16('S'..Q)
//                    Q = 00 04 80 00 1B 9C 7F P (short header: addr below 7F, or code 225)
//                      = 00 04 80 00 1B 9C FF P, or 00 04 SOverride when one is set
//   CRC-32           00 n P 00 00 00 00 crc32(00..zeros), most significant byte first
//   padded word-sum  FF FF 00 00 n+1 FF P sum16(00..P)
//   hex-text         00 'F' 'L' 'W' '0' HH(n) HH(P)... HH(rotsum8 from 7 over '0'..P) 'X'
//   "RK"             'R' 'K' hi(L) lo(L) T P hi(K) lo(K)      L = n+3, K = ~rotsum16 from 0 over T
//   P
// The sums are the rotating sums of the check functions; sum16 starts at 0x1357.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace isp {

using Bytes = std::vector<uint8_t>;

Bytes FrameWordSum(uint16_t address, std::span<const uint8_t> payload);
Bytes FrameByteSum(uint16_t address, std::span<const uint8_t> payload);
// `s_override` is consumed (emptied) when it is not empty.
Bytes FrameSCrc16(uint16_t address, uint16_t code, std::span<const uint8_t> payload,
                  std::vector<uint8_t>& s_override);
Bytes FrameCrc32(std::span<const uint8_t> payload);
Bytes FramePaddedWordSum(std::span<const uint8_t> payload);
Bytes FrameHexText(std::span<const uint8_t> payload);
Bytes FrameRk(uint16_t code, std::span<const uint8_t> payload);

// The payload of a CRC-32 command: FF and the payload, with FF E1 or FF E2 in front for relay 1
// or 2 (the second or third module).
Bytes RelayPrefixed(std::span<const uint8_t> payload, int relay);

// A stuffed command frame: 00 00 00, the length byte (never scrambled), the payload bytes and the
// check pair (both scrambled while scrambling is on), each 00 followed by 'U', then 00 'i'. The
// check pair runs over the plain bytes. The frame comes in pieces: one is closed as soon as it
// grows past 248 bytes, and each piece is written by itself.
struct StuffedFrame {
  std::vector<Bytes> pieces;
  uint8_t check_x = 0, check_y = 0;
};
StuffedFrame FrameStuffed(std::span<const uint8_t> payload, bool scramble_on,
                          uint32_t& scramble_state);

// One step of the link scrambler: the scrambled form of `b`; the state then advances with the
// plain byte. The identity while scrambling is off.
uint8_t ScrambleByte(bool on, uint32_t& state, uint8_t b);

}  // namespace isp
