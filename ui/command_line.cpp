/*
 * Reads argument 1 as a port number or "OVERWRITE" and argument 2 as an automation word, then
 * decides the start: exit code, whether commands are enabled, whether the Program command runs,
 * and the automation flags.
 */
#include "ui/command_line.h"

#include <algorithm>
#include <cctype>

namespace isp {
namespace {

// A whole decimal number made of digits only (leading zeros allowed), or -1. Large values
// saturate, far above any port number.
int ParseDecimal(std::string_view text) {
  if (text.empty()) return -1;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    // Clamping at 1,000,000 keeps int from overflowing; a 20-digit argument gives 1,000,000,
    // outside the port range.
    value = std::min(value * 10 + (c - '0'), 1'000'000);
  }
  return value;
}

}  // namespace

std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

CommandLine ParseCommandLine(std::vector<std::string> args) {
  CommandLine cl;
  cl.args = std::move(args);
  if (!cl.args.empty()) {
    const int n = ParseDecimal(cl.args[0]);
    if (n >= 1 && n <= kMaxPortNumber) {
      cl.port_given = true;
      cl.port_number = n;
    }
    // Checked independently of the port, though one argument cannot be both.
    cl.overwrite = UpperAscii(cl.args[0]) == "OVERWRITE";
  }
  return cl;
}

StartupPlan PlanStartup(const CommandLine& cl, bool firmware_loaded, bool set_unusable) {
  StartupPlan plan;
  // The second word counts only after a valid port: {"0", "FULLAUTO"} has none.
  const bool has_word = cl.port_given && cl.args.size() >= 2;
  const std::string word = has_word ? UpperAscii(cl.args[1]) : std::string();
  const bool full_auto = word == "FULLAUTO" || word == "FULLAUTODEFAULT";

  if (!firmware_loaded || set_unusable) {
    plan.exit_code = 1;
    // {"7", "FULLAUTO"} without firmware ends at once with exit code 1; {"7", "AUTO"} gets exit
    // code 1 and keeps the window open.
    plan.end_application = set_unusable || (has_word && full_auto);
    return plan;
  }
  plan.commands_enabled = true;
  if (cl.port_given) {
    if (has_word) {
      // Any second word, even an empty or unknown one, makes the run unattended; only the listed
      // words add defaults or full automation.
      plan.window_disabled = true;
      plan.AutoMode = true;
      plan.AutoDefaults = word == "AUTODEFAULT" || word == "FULLAUTODEFAULT";
      plan.FullAutoMode = full_auto;
    }
    plan.selected_port = "COM" + std::to_string(cl.port_number);
    plan.run_program = true;
  }
  return plan;
}

}  // namespace isp
