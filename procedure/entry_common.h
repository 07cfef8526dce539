// What the entry phase's files share: how the run ends when the entry fails, and whether the
// device in use is served over USB HID rather than a COM port.
#pragma once

#include "procedure/procedure_context.h"
#include "base/operator.h"

namespace isp {

// The entry failed: the run ends, and so does the application in FullAutoMode. Always false.
inline bool EndEntryRun(ProcedureContext& ctx) {
  if (ctx.automation.FullAutoMode) ctx.e.op.RequestApplicationEnd();
  return false;
}

// The USB family: the HID set's codes, while no COM port was chosen for the one code that can
// have either.
inline bool ServedOverUsb(const ProcedureContext& ctx) {
  return ctx.device().link.hid && ctx.proc.SerialChosen == 0;
}

}  // namespace isp
