// Fuzzes every de-framer: the first byte picks the kind and the relay settings, the rest is what
// the line delivers. The frame buffer and the hex-text accumulator must stay in bounds, and a
// payload may only come out of a frame whose check passed (the sanitizers watch the rest).
#include <cstdint>
#include <cstdlib>

#include "link/deframers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static constexpr uint16_t kCodes[] = {193, 159, 217, 166, 210, 24, 57, 189, 225, 94};
  const uint8_t pick = data[0];
  isp::LinkState link;
  isp::LinkOptions options;
  link.DeviceTypeCode = kCodes[pick % (sizeof kCodes / sizeof kCodes[0])];
  link.RelayFF = pick & 0x10;
  link.RelayMode = (pick >> 5) % 3;
  options.ExpanderRelayPayloadWhole = pick & 0x80;
  for (size_t i = 1; i < size; ++i) {
    isp::ReceiveByte(data[i], link, options);
    if (link.RxFrame.size() > isp::kRxFrameCapacity) std::abort();
    if (link.HexCount > link.HexText.size()) std::abort();
    uint8_t b;
    if (i % 7 == 0) link.Ring.Pop(&b);  // an engine reading now and then
  }
  return 0;
}
