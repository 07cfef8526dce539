// Entry into ISP mode: brings the device of the run from its application into its bootloader
// with its family's entry sequence, then checks the bootloader and sets the link up for the
// transfer (ready banner, scrambled session, line speed).
#pragma once

#include "procedure/procedure_context.h"

namespace isp {

// Brings the device of ctx.e.state.DeviceTypeCode into its bootloader and sets the link up:
// port at 115200 (exit code 2 and, in FullAutoMode, ctx.e.op.RequestApplicationEnd() on
// failure), the operator prompt lines, exit code 3, the family's entry sequence, the code-199
// retries, then ChecksAfterEntry. True when the bootloader answered and identification can
// follow. Devices served over USB HID are not entered here: false, nothing sent.
bool EnterIspMode(ProcedureContext& ctx);

// EnterIspMode without the checks: the port, the prompt lines, exit code 3, the family's
// sequence and its retries. False (after EndEntryRun) only when the port cannot be opened;
// AbortFlag tells whether the sequence was ended.
bool BeginEntry(ProcedureContext& ctx);

// The checks after the entry sequence: a remaining AbortFlag ends the run; the USB-serial re-plug
// of the devices that come back as a new port; the ready banner; the scrambled session start,
// after which DeviceReached is set; the speed raise unless the slow mode is chosen. A follow-up
// wait of self-programming devices continues here for some families. True when the link is
// ready for identification; false ends the run (and the application in FullAutoMode).
bool ChecksAfterEntry(ProcedureContext& ctx);

}  // namespace isp
