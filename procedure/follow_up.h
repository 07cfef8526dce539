// The follow-up wait: after its restart, a device that programs itself from the image written
// into its memory is watched on its serial port until it shows that its programming has ended.
// How it shows it, the port speed and the time limit depend on its family.
#pragma once

#include <cstdint>

#include "procedure/procedure_context.h"

namespace isp {

enum class FollowUpOutcome {
  kChecksAfterEntry,  // the device waits in its bootloader: go on with the checks after entry
  kNextDevice,        // the device is done: NEXT DEVICE (OpTimer is 0)
  kReenter,           // enter ISP mode again to continue
  kEnded,  // the run ends, the line has no mark: time-out or Stop (AbortFlag set), or a family
           // whose end only the USB HID link can tell (AbortFlag left as it was)
};

// The family's time limit of the wait in milliseconds.
uint32_t FollowUpTimeLimit(uint16_t code);

// Waits for the device of the code in use: the line "Waiting for end of programming" with the
// time left as its progress, the port opened at the family's speed, then one completion test per
// idle step until the device is done ("ok"), the time limit is reached or Stop is pressed.
// The families whose completion test needs the USB HID link are not served here: for them the
// wait ends at once with kEnded.
FollowUpOutcome FollowUpWait(ProcedureContext& ctx);

}  // namespace isp
