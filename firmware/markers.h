// The 16-byte markers that open the firmware blocks of a package.
//
// Kind 0 is the sixteen primes from 167 to 251 ascending; kinds 1 and 2 are the same primes
// descending with the last one replaced by 1 or 2. The program must not hold these byte strings
// itself (it scans its own file for them), so they are computed at run time from a sieve whose
// bounds the compiler cannot see.
#pragma once

#include <array>
#include <cstdint>

namespace isp {

inline constexpr int kMarkerSize = 16;
inline constexpr int kBlockKinds = 3;
using Marker = std::array<uint8_t, kMarkerSize>;

// The markers of block kinds 0, 1 and 2, in the order they are tested.
const std::array<Marker, kBlockKinds>& BlockMarkers();

}  // namespace isp
