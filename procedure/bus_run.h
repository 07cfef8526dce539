// The expander bus run: when the package's device is a bus module and its link was chosen (in
// the port dialog, or by --bus), the procedure does not serve one device. It finds the modules
// once per run and lets the operator choose; the group families are then updated all at once by
// the group engine, the others one address at a time, in increasing order, through the
// single-device phases; a summary of every chosen module ends the run.
#pragma once

#include "procedure/procedure_context.h"

namespace isp {

// The device of the run is served by the bus run rather than as a single device.
bool ServedByBusRun(const ProcedureContext& ctx);

// A bus run is serving its addresses (BusCursor names one).
inline bool InBusRun(const ProcedureContext& ctx) { return ctx.proc.BusCursor < kBusAddresses; }

enum class BusEntry : uint8_t {
  kServeAddress,  // LinkAddress is the next chosen module: the single-device phases follow
  kNextDevice,    // no chosen module is left: NEXT DEVICE, then the summary
  kEnded,         // the run ends (group families done, nothing found, Stop, a time-out)
};

// The bus run at the entry of a pass: the line at 38400 bps, discovery and the choice on the
// first pass, then the group engine, or the next address to serve.
BusEntry BusRunEntry(ProcedureContext& ctx);

// The pass of one module ended without Stop, a declined retry or the wait limit of an unattended
// run: a time-out of that module alone, or a failure of its own. The next module follows.
bool BusPassMayEnd(const ProcedureContext& ctx);

// NEXT DEVICE of a bus run: the result of the address served goes into the expander table and
// the run moves on. True when another pass follows (from DEVICE START); false when the run ends,
// after the summary.
bool BusNextDevice(ProcedureContext& ctx);

// The line that names the module served, after the entry checks of a bus run.
void ShowBusDeviceLine(ProcedureContext& ctx);

}  // namespace isp
