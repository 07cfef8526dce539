// The USB wait: before a USB device is spoken to, the run waits until exactly one device of its
// family is attached or the operator has chosen one from the device list, and takes it as the
// device in use. In the follow-up pass of the devices that program themselves while away from the
// bus, it first waits for the device to leave and then, against a time limit, for it to return.
#pragma once

#include "procedure/procedure_context.h"

namespace isp {

// True with the device in use attached to the HID link; false when the run ends (Stop, the time
// limit, the unattended wait limit, no HID access at all).
bool UsbWait(ProcedureContext& ctx);

}  // namespace isp
