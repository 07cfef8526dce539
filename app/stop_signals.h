// Signals from outside as the Stop command. SIGPIPE is ignored, so that a reader of standard
// output that goes away (a pipe into `head`, a log collector that dies) never ends a run. The
// first SIGINT, SIGTERM or SIGHUP (Ctrl-C or Ctrl-Break on Windows) is noted, and the program
// acts on it at its next idle step where Stop applies; a second one ends the program at once,
// saying that the device may be left partly written, with the port let go and exit code
// 128 + the signal's number.
#pragma once

namespace isp {

void InstallStopSignals();

// The signal that asked for Stop and has not been taken yet, or 0.
int PendingStopSignal();
// The program acted on it: a later signal is the second one.
void TakeStopSignal();

// "SIGINT", "SIGTERM", "SIGHUP", "Ctrl-C", ...
const char* StopSignalName(int signal);

}  // namespace isp
