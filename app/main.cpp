// isp: the firmware updater. It carries its firmware package in its own executable file.
//
// This build reads the package, reports it and decides the start-up as the window will; the
// programming run itself is not part of it yet, and it says so instead of pretending.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "firmware/catalogue.h"
#include "ui/console_operator.h"

namespace {

// The absolute path of the running program's own file.
std::string ExecutablePath(const char* argv0) {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) return self.string();
  return std::filesystem::absolute(argv0, ec).string();
}

}  // namespace

int main(int argc, char** argv) {
  isp::CommandLine command_line =
      isp::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  const std::string exe = ExecutablePath(argv[0]);

  isp::FirmwareSet set;
  isp::ConsoleOperator op;
  isp::CompiledResources resources;
  isp::FirmwareLoader loader(set, {exe, &resources, command_line.overwrite}, op);
  loader.ReadFiles();
  set.RequestedBlock = 1;
  loader.OpenFile("", 0, 0);  // the default firmware

  const isp::StartupPlan plan =
      isp::PlanStartup(command_line, !set.FirmwareFileName.empty(), set.EndRequested);
  std::error_code ec;
  std::filesystem::current_path(std::filesystem::path(exe).parent_path(), ec);

  std::printf("Firmware: %s\n", set.Caption.empty() ? "(none)" : set.Caption.c_str());
  for (const std::string& line : set.SetListing) std::printf("%s\n", line.c_str());
  if (plan.exit_code != 0) {
    std::fprintf(stderr, "isp: this program carries no usable firmware set\n");
    return plan.exit_code;
  }
  if (plan.run_program) {
    std::fprintf(stderr,
                 "isp: a run on %s was asked for, but this build cannot program devices yet; "
                 "nothing was done\n",
                 plan.selected_port.c_str());
    return 4;  // not updated
  }
  std::printf("To update a device unattended: %s <COM port number> FULLAUTO\n", argv[0]);
  return 0;
}
