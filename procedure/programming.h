// The Program and Stop commands, and the programming procedure that updates one device from the
// choice of its link to the final report and the exit code.
#pragma once

#include "procedure/procedure_context.h"

namespace isp {

// The Program command: runs the procedure once per firmware of the package until a device
// answers, then closes the port, writes the final "?" mark when the run did not end with the
// same or an updated firmware, and requests the end of the application where the run says so.
// An unattended run (AutoMode) bounds the waits that are otherwise open by Automation::WaitLimitMs,
// and one that ends before its entry without a code of its own ends with 3; either way the run
// state's FailureReason says why.
void IprogramClick(ProcedureContext& ctx);

// The Stop command: every wait of the run ends at its next idle step.
void IstopClick(ProcedureContext& ctx);

// A two-part device found the same goes on with its companion firmware when the package holds
// one: it is loaded (the first of the preferred types present) and the run starts again for it
// without the firmware choice. False when there is none.
bool LoadCompanionFirmware(ProcedureContext& ctx);

// The loaded firmware becomes the one the link and the engines work with.
void TakeLoadedFirmware(ProcedureContext& ctx);

// A module of an expander bus (code 199 only while the port dialog's RS-485 box is checked).
bool IsBusExpander(const ProcedureContext& ctx, uint16_t code);

// One pass of the procedure for the firmware RequestedBlock names.
void Programowanie(ProcedureContext& ctx);

}  // namespace isp
