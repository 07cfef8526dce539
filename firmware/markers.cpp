#include "firmware/markers.h"

namespace isp {
namespace {

// Read through a volatile so that the sieve below is not folded into a constant table.
volatile uint8_t g_first_prime_floor = 160;

std::array<Marker, kBlockKinds> ComputeMarkers() {
  const unsigned floor = g_first_prime_floor;
  Marker ascending{};
  int found = 0;
  for (unsigned n = floor; n < 256 && found < kMarkerSize; ++n) {
    bool prime = n > 1;
    for (unsigned d = 2; d * d <= n; ++d) {
      if (n % d == 0) {
        prime = false;
        break;
      }
    }
    if (prime && n >= floor + 7) ascending[found++] = uint8_t(n);  // 167 is the first
  }
  std::array<Marker, kBlockKinds> markers{};
  markers[0] = ascending;
  for (int kind = 1; kind < kBlockKinds; ++kind) {
    for (int i = 0; i < kMarkerSize; ++i) markers[kind][i] = ascending[kMarkerSize - 1 - i];
    markers[kind][kMarkerSize - 1] = uint8_t(kind);
  }
  return markers;
}

}  // namespace

const std::array<Marker, kBlockKinds>& BlockMarkers() {
  static const std::array<Marker, kBlockKinds> markers = ComputeMarkers();
  return markers;
}

}  // namespace isp
