// The entries by identification: the families whose bootloader is reached by a restart (their
// own, the operator's power cycle, or one the tool asks for) are asked for their identity until
// they answer, the same answer several times in a row. Where the asking is not counted, an
// unattended run's wait limit ends it (link/open_wait.h).
#pragma once

#include "procedure/procedure_context.h"

namespace isp {

// The CRC-32 panels: 'Y' (9-byte answer) and, while the answer does not come, the unlock
// challenge. Outside IspReentry three rounds at most, after which AbortFlag is set; under it, as
// long as the run's wait limit allows.
void UnlockIdentifyLoop(ProcedureContext& ctx);

// The radio module: 'Y' (7-byte answer) until the same answer came 3 times in a row; another
// answer is followed by the restart-text exchange, as long as the run's wait limit allows. Status
// "ok" when done.
void RadioIdentifyLoop(ProcedureContext& ctx);

// The devices restarted by a power cycle: 'Y' (11-byte answer) at 115200 until the same answer
// came 3 times in a row; in a follow-up pass at most 150 tries on the progress bar, after which
// AbortFlag is set, otherwise as long as the run's wait limit allows. Status "ok" when done.
void PowerCycleIdentifyLoop(ProcedureContext& ctx);

}  // namespace isp
