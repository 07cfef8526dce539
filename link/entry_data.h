// Entry data of the families whose link is scrambled: values of our own choosing, kept in one
// place. The device side reads them too, so a tool and a simulated device agree.
#pragma once

#include <cstdint>

namespace isp {

// Added to ScrambleState before every scrambled session start (C4 and the state).
inline constexpr uint32_t kScrambleSessionIncrement = 0x2D7A61C5;

}  // namespace isp
