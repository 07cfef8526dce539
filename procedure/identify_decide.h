// Once the bootloader answers: what is it, may the package's firmware go into it, and should it?
// Identification, the ISP module version and its model check, the keypad region, the lowest
// allowed version, the option registers, the second module, the versions of hardware and file,
// the compatibility rules and the operator's confirmations.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "procedure/procedure_context.h"

namespace isp {

enum class Decision {
  kProgram,     // go on with the programming attempts
  kSame,        // the device holds the package's firmware: exit code 5 is set
  kRestart,     // restart the device into its application (conflict, refusal)
  kNextDevice,  // identification failed: exit code 3
  kEnded,       // the run ends here (Stop, time-out, a rule that ends it after its own restart)
};

Decision IdentifyAndDecide(ProcedureContext& ctx);

// The three ISP module version characters of an identification reply (positions 2, 4 and 5),
// "000" when the reply is too short.
std::string IspModuleVersionOf(std::string_view reply);
// "5.02" for "502".
std::string DottedVersion(std::string_view version);

// The 8-byte region mask a "REG=" argument names: "REG=" + 16 hex digits + "=", or a shortcut
// letter "REG=W=", "REG=B=", "REG=G=", "REG=Y=". Nothing for any other argument.
std::optional<std::string> RegionMaskArgument(std::string_view argument);

// Sends the restart command (kRestartCommand) to the device as the run's end requires.
void SendRestart(ProcedureContext& ctx, int relay = 0);

}  // namespace isp
