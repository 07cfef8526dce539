/*
 * Reads the arguments in one pass into ProgramOptions, then settles how --file-server, --usb and
 * --bus combine with the positional line, rewriting that line where an option stands for it. Only
 * the first usage error is kept, so the message names the first problem met. ApplyProgramOptions
 * later copies the wait limit and the link flags into the run's Automation. The exit-code table
 * feeds both the usage text and ExitMeaning, so each code and its wording live in one place.
 */
#include "app/program_options.h"

#include <array>

#include "ui/command_line.h"
#include "procedure/procedure_context.h"

namespace isp {
namespace {

// 604800 seconds; ApplyProgramOptions multiplies by 1000, giving 604800000 ms, which stays below
// the uint32_t maximum of about 4.29e9.
constexpr uint32_t kMaxWaitLimitS = 7 * 24 * 3600;  // a week: more is surely a typing error
// The port a run on USB starts with, as a run on a port would: a USB run never opens it.
constexpr char kUsbRunPort[] = "1";

struct ExitRow {
  int code;
  std::string_view meaning;
};
// Code 0 is left out of the usage text but still gives ExitMeaning(0) its wording; kExitUsage is
// 64, the only two-digit row.
constexpr ExitRow kExitRows[] = {
    {0, "nothing was run"},
    {1, "this program carries no usable firmware set"},
    {2, "the port could not be opened"},
    {3, "the device was not identified"},
    {4, "the device was not updated"},
    {5, "the same firmware is already in the device"},
    {6, "updated"},
    {kExitUsage, "the command line cannot be used"},
};

// Compared after UpperAscii, so "fullauto" counts as FULLAUTO.
constexpr std::array<std::string_view, 4> kAutomationWords = {"AUTO", "AUTODEFAULT", "FULLAUTO",
                                                              "FULLAUTODEFAULT"};

// A whole decimal number of seconds, or nothing.
std::optional<uint32_t> ParseSeconds(std::string_view text) {
  // Nine digits at most: 999999999 still fits uint32_t, so the loop below cannot overflow;
  // "99999999999" is refused here before any arithmetic.
  if (text.empty() || text.size() > 9) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    // Signs and spaces are refused: "-5" stops at the '-'.
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + uint32_t(c - '0');
  }
  // A value that parses but exceeds a week, such as "604801", is refused like bad text.
  if (value > kMaxWaitLimitS) return std::nullopt;
  return value;
}

}  // namespace

ProgramOptions ReadProgramOptions(const std::vector<std::string>& args) {
  ProgramOptions o;
  // Keeps only the first message; later failures in the same command line are dropped.
  auto fail = [&](std::string text) {
    if (o.error.empty()) o.error = std::move(text);
  };
  bool options_ended = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Only a double dash starts an option: "-1" and "COM7" stay positional, as does everything
    // after a lone "--".
    if (options_ended || arg.rfind("--", 0) != 0) {
      o.positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    // The name ends at the first '=', so "--results=a=b" gives the value "a=b".
    const size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    std::optional<std::string> value;
    if (equals != std::string::npos) value = arg.substr(equals + 1);
    // The value of an option that takes one: after "=", or the next argument.
    auto take_value = [&]() -> std::optional<std::string> {
      if (value) return value;
      // Takes the next argument whatever it looks like, and advances i so the loop does not read
      // it again as positional.
      if (i + 1 < args.size()) return args[++i];
      fail(name + " needs a value");
      return std::nullopt;
    };
    // The flag is set even when a value was wrongly given, so the error and the flag both come
    // back.
    auto no_value = [&](bool& flag) {
      if (value) fail(name + " takes no value");
      flag = true;
    };
    if (name == "--help") {
      no_value(o.help);
    } else if (name == "--version") {
      no_value(o.version);
    } else if (name == "--list-ports") {
      no_value(o.list_ports);
    } else if (name == "--bus") {
      no_value(o.bus);
    } else if (name == "--usb") {
      no_value(o.usb);
    } else if (name == "--file-server") {
      if (std::optional<std::string> port = take_value()) {
        // The port is checked by the positional parser, so the range 1..kMaxPortNumber is the same
        // as for a run: "0", "257" and "COM9" all fail.
        const CommandLine line = ParseCommandLine({*port});
        if (!line.port_given) {
          fail("--file-server takes a COM port number 1.." + std::to_string(kMaxPortNumber) +
               ", not \"" + *port + "\"");
        } else {
          o.file_server_port = std::stoi(*port);
        }
      }
    } else if (name == "--results") {
      if (std::optional<std::string> path = take_value()) {
        // An empty name from "--results=" is an error; with "--results FILE" a following argument
        // is taken as the name.
        if (path->empty()) fail("--results needs a file name");
        o.results_path = *path;
      }
    } else if (name == "--wait-limit") {
      if (std::optional<std::string> seconds = take_value()) {
        // A parse failure leaves wait_limit_s empty; 0 is a valid value and means no limit.
        o.wait_limit_s = ParseSeconds(*seconds);
        if (!o.wait_limit_s) {
          fail("--wait-limit takes whole seconds from 0 to " + std::to_string(kMaxWaitLimitS) +
               ", not \"" + *seconds + "\"");
        }
      }
    } else {
      fail("unknown option " + name);
    }
  }
  // Without a port there is no bus to mark: the port dialog of an interactive run chooses the
  // link itself.
  const bool prints_only = o.help || o.version || o.list_ports;
  // Checked after the loop, so option order does not matter: "--file-server 9 --bus" fails as
  // "--bus --file-server 9" would.
  if (o.file_server_port && !prints_only) {
    if (!o.positional.empty() || o.bus) {
      fail("--file-server takes no port, word or --bus besides its own");
    } else {
      // "--file-server 9" becomes the positional line {"9", "FULLAUTO"}.
      o.positional = {std::to_string(*o.file_server_port), "FULLAUTO"};
    }
  }
  // Runs after the file-server rewrite, so a file-server port is already counted when --usb is
  // checked.
  if (o.usb && !prints_only) {
    if (o.bus || o.file_server_port) {
      fail("--usb goes with neither --bus nor --file-server");
    } else if (!ParseCommandLine(o.positional).port_given && !o.positional.empty() &&
               UpperAscii(o.positional[0]) != "OVERWRITE") {
      // A USB device needs no port: the run starts as it would on one ("isp --usb FULLAUTO").
      o.positional.insert(o.positional.begin(), kUsbRunPort);
    }
  }
  // Checked last, after the other options may have rewritten the positional line; "COM7", "257" or
  // "OVERWRITE" as argument 1 all fail here.
  if (o.bus && !prints_only && !ParseCommandLine(o.positional).port_given) {
    fail("--bus needs a COM port number 1.." + std::to_string(kMaxPortNumber) + " as argument 1");
  }
  return o;
}

void ApplyProgramOptions(const ProgramOptions& options, Automation& automation) {
  // Seconds to milliseconds: 45 gives 45000. Without --wait-limit the Automation default is kept.
  if (options.wait_limit_s) automation.WaitLimitMs = *options.wait_limit_s * 1000;
  // The link flags are always assigned, so an Automation reused after an earlier run loses any
  // link set there.
  automation.BusLink = options.bus;
  automation.UsbLink = options.usb;
  automation.FileServer = options.file_server_port.has_value();
}

std::string UsageText(std::string_view program) {
  const std::string p(program);
  std::string text;
  text += "Usage: " + p + " [OPTIONS] [PORT [WORD] [REG=...] [SetSN | SetSN=N]]\n";
  text += "       " + p + " [OPTIONS] OVERWRITE\n";
  text +=
      "\n"
      "Updates the firmware of a device with the firmware package this program carries.\n"
      "\n"
      "  PORT              COM port number 1..256: the run starts at once on COM<PORT>\n"
      "  WORD              an unattended run that waits for no one:\n"
      "                      AUTO             update\n"
      "                      AUTODEFAULT      update and restore the default settings\n"
      "                      FULLAUTO         update, then end the program\n"
      "                      FULLAUTODEFAULT  update, restore the defaults, end the program\n"
      "                    any other word is taken as AUTO\n"
      "  OVERWRITE         the device chosen by hand overrides the firmware headers\n"
      "  REG=W=            sets a keypad's region (or REG= with 16 hex digits and =)\n"
      "  SetSN             asks for a serial number and writes it; SetSN=N writes N\n"
      "\n"
      "Options:\n"
      "  --help            this text\n"
      "  --version         the program's version and the package it carries\n"
      "  --list-ports      the serial ports with their device paths and USB attributes, and a\n"
      "                    udev rule for a COM<n> link to each USB serial adapter\n"
      "  --results FILE    appends the run's results to FILE as JSON Lines\n"
      "  --wait-limit S    an unattended run waits at most S seconds for a device that the\n"
      "                    procedure would wait for without end (default 120; 0: no limit)\n"
      "  --bus             PORT is an RS-485 bus of expander modules: every module found is\n"
      "                    offered, and an unattended run updates those that can be updated\n"
      "                    and are not up to date\n"
      "  --usb             the device is on USB: no port is needed (isp --usb FULLAUTO), and a\n"
      "                    module that can be reached either way takes USB without the port\n"
      "                    dialog; a package for a device on a serial port is refused\n"
      "  --file-server N   serves expander files (*.gcd of the program's folder) to a panel on\n"
      "                    COM<N> until SIGINT or SIGTERM; exit code 6\n"
      "\n"
      "Environment:\n"
      "  ISP_DEVICE_DIR    the folder of the serial ports (default /dev): COM7 is\n"
      "                    <folder>/COM7, a udev link to the port\n"
      "  ISP_HEADLESS=1    the console, even where a display is there\n"
      "  ISP_COMM_LOG=FILE appends the communication log (the line's traffic) to FILE\n"
      "  ISP_USB_EMULATION=SOCKET  USB devices are those an emulator plays on this Unix\n"
      "                    socket, not the machine's (see the README)\n"
      "  ISP_USB_VENDOR_ID=XXXX  the USB vendor ID of the product line, four hex digits\n"
      "\n"
      "Exit codes of a run:\n";
  // Single-digit codes get two spaces and 64 gets one, so the meanings line up in one column.
  for (const ExitRow& row : kExitRows) {
    if (row.code == 0) continue;
    text += "  " + std::to_string(row.code) + (row.code < 10 ? "  " : " ") +
            std::string(row.meaning) + "\n";
  }
  text +=
      "  A keypad's region letter rides in the second byte where the platform keeps it.\n"
      "  128+N: ended by a second signal N; the device may be left partly written.\n";
  return text;
}

std::string_view ExitMeaning(int exit_code) {
  for (const ExitRow& row : kExitRows) {
    // Only the low byte is compared: 'W' * 256 + 5 gives 5, "the same firmware is already in the
    // device".
    if (row.code == (exit_code & 0xFF)) return row.meaning;
  }
  return "unknown result";
}

std::string UnknownWordWarning(const std::vector<std::string>& positional) {
  // Without a second positional argument there is no word to check.
  if (positional.size() < 2) return {};
  const std::string word = UpperAscii(positional[1]);
  for (std::string_view known : kAutomationWords) {
    if (word == known) return {};
  }
  // The warning quotes the word as typed, not in upper case.
  return "unknown word \"" + positional[1] + "\" taken as AUTO";
}

}  // namespace isp
