// The expander file server as a run: chosen by the port dialog's box (or --file-server), it
// serves the expander files of the program's folder to a panel until Stop, and ends with 6.
#pragma once

#include "procedure/procedure_context.h"

namespace isp {

// The run serves files instead of updating a device.
bool FileServerChosen(const ProcedureContext& ctx);

// The port at 115200 bps, the file server until Stop, the port closed; exit code 6. A package
// without a firmware of the panels that fetch files ends with 1, saying why.
void ServeExpanderFiles(ProcedureContext& ctx);

}  // namespace isp
