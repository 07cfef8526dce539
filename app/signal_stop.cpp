/*
 * Turns a pending stop signal into the Stop command unless write phases run, taking it first so
 * that a later signal counts as the second.
 */
#include "app/signal_stop.h"

#include <string>

#include "app/stop_signals.h"
#include "procedure/procedure_context.h"
#include "procedure/programming.h"

namespace isp {

bool StopOnSignal(ProcedureContext& ctx) {
  const int signal = PendingStopSignal();
  if (signal == 0 || ctx.proc.WritePhases) return false;
  TakeStopSignal();
  SetFailureReason(ctx.e.run, std::string("stopped by signal (") + StopSignalName(signal) + ")");
  IstopClick(ctx);
  return true;
}

}  // namespace isp
