// A signal from outside becomes the Stop command at the run's next idle step, except while the
// device is being erased, written, verified and restarted: there it waits, so that it never
// leaves a device half-written.
#pragma once

namespace isp {

struct ProcedureContext;

// Called at every idle step. True when a pending signal stopped the run now.
bool StopOnSignal(ProcedureContext& ctx);

}  // namespace isp
