// The program with its window, in a build that has one (Qt Widgets); a build without a window
// gets the console in its place.
#pragma once

#include <optional>
#include <string>

#include "ui/command_line.h"
#include "app/program_options.h"
#include "app/program_world.h"

namespace isp {

// Runs the start-up with the main window and the dialogs and returns the exit code once the
// message loop has ended; nothing when this build has no window.
std::optional<int> RunWithWindow(int& argc, char** argv, const CommandLine& command_line,
                                 const std::string& executable_path,
                                 const ProgramOptions& options, const WorldOptions& world_options);

}  // namespace isp
