// A build without a window: the console runs every start.
#include "app/window.h"

namespace isp {

std::optional<int> RunWithWindow(int& /*argc*/, char** /*argv*/,
                                 const CommandLine& /*command_line*/,
                                 const std::string& /*executable_path*/,
                                 const ProgramOptions& /*options*/,
                                 const WorldOptions& /*world_options*/) {
  return std::nullopt;
}

}  // namespace isp
