// Runs a family's entry steps: the procedure's own sequences (port settings, wake-up bytes,
// phrases, blocks, discards and the prompt wait) and the entry engines they hand over to.
#pragma once

#include <cstdint>

#include "procedure/entry_table.h"
#include "procedure/procedure_context.h"

namespace isp {

// Runs the steps of `family` for the device in use; under IspReentry only its re-entry form (no
// phrase, no wake-up: the port at the bootloader's speed and the prompt without a time-out). The
// outcome is the link state: AbortFlag set when it failed or was stopped.
void RunEntrySequence(ProcedureContext& ctx, const FamilyEntry& family);

// The sealed handshake of the families that require it: up to three sealed requests until the
// sealed answer is 5 bytes starting with FF, which is sent back sealed. True when it was; on
// failure AbortFlag is set (the last try's time-out, Stop, or no fitting answer at all).
bool SealedHandshake(EngineContext& ctx);

}  // namespace isp
