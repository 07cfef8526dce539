// The program's own command line: a COM port number or "OVERWRITE" as argument 1, an automation
// word as argument 2, and what the start-up makes of them.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace isp {

inline constexpr int kMaxPortNumber = 256;

struct CommandLine {
  std::vector<std::string> args;  // the arguments after the program path
  bool port_given = false;        // argument 1 is a whole decimal number in 1..256
  int port_number = 0;
  bool overwrite = false;  // argument 1 in upper case is "OVERWRITE"
};

CommandLine ParseCommandLine(std::vector<std::string> args);

// What the start-up does once the firmware set has been read.
struct StartupPlan {
  int exit_code = 0;
  bool commands_enabled = false;  // AllEnable; otherwise AllDisable with Stop kept disabled
  bool run_program = false;       // run the Program command before the message loop starts
  bool window_disabled = false;   // an unattended run: no input reaches the window
  bool AutoMode = false;
  bool AutoDefaults = false;
  bool FullAutoMode = false;
  std::string selected_port;     // "COM" + the port number, for the run
  bool end_application = false;  // the message loop ends as soon as it starts
};

// `firmware_loaded`: the default firmware was loaded (FirmwareFileName is not empty).
// `set_unusable`: reading the set raised a fatal error and requested the end of the application;
// such a set is treated like no set: no run starts on it and the exit code is 1.
StartupPlan PlanStartup(const CommandLine& command_line, bool firmware_loaded, bool set_unusable);

std::string UpperAscii(std::string_view text);

}  // namespace isp
