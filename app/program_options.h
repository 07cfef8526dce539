// The program's own options: every argument that starts with "--" is read first and removed;
// what is left is the positional command line (a COM port number or OVERWRITE, an automation
// word, REG=, SetSN), which the start-up reads as it always has.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace isp {

// The exit code of a command line that cannot be used (the BSD convention for a usage error).
inline constexpr int kExitUsage = 64;

struct Automation;

struct ProgramOptions {
  bool help = false;        // --help: the usage, exit 0
  bool version = false;     // --version: program and package version, exit 0
  bool list_ports = false;  // --list-ports: the ports with their device paths, exit 0
  std::string results_path;                  // --results FILE: JSON Lines appended to FILE
  std::optional<uint32_t> wait_limit_s;      // --wait-limit SECONDS: 0 keeps waits unlimited
  // --bus: the port of the command line is an RS-485 bus of expander modules.
  bool bus = false;
  // --usb: the device is reached over USB; no port is needed.
  bool usb = false;
  // --file-server N: the expander file server on COM<N> until a signal stops it. The positional
  // command line becomes "N FULLAUTO".
  std::optional<int> file_server_port;
  std::vector<std::string> positional;       // the rest, in order
  std::string error;  // a usage error in one line ("unknown option --foo"); empty when none
};

// Reads `args` (the arguments after the program path). "--name VALUE" and "--name=VALUE" both
// work for the options that take a value. A lone "--" ends the options: what follows is
// positional even when it starts with "--". "--bus" needs a port as argument 1 (unless the
// program only prints --help, --version or --list-ports).
ProgramOptions ReadProgramOptions(const std::vector<std::string>& args);

// What the options set for a run: the wait limit and the bus link.
void ApplyProgramOptions(const ProgramOptions& options, Automation& automation);

// The usage text of `program` (its name as called), ending in a line break.
std::string UsageText(std::string_view program);

// The meaning of an exit code's low byte, as the closing line and the results file say it:
// "updated", "the same firmware is already in the device", ...
std::string_view ExitMeaning(int exit_code);

// An automation word that is none of the four is taken as AUTO; the warning a person sees then.
// Empty when the word is one of the four, or when there is no word.
std::string UnknownWordWarning(const std::vector<std::string>& positional);

}  // namespace isp
