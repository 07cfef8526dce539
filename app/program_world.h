// The program's process-wide records, created once by the program entry (for the window or the
// console) and handed down by reference: the clock, the machine's serial ports, the link, the
// firmware set with its loader, the run state, the communication log, which hears the port's
// traffic and the status lines, and the run's journal and report (the results file, the line
// that says why a run did not succeed). The operator and the status display are the screen's.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "ui/command_line.h"
#include "app/results_file.h"
#include "app/run_report.h"
#include "firmware/catalogue.h"
#include "firmware/resources.h"
#include "link/engine_context.h"
#include "link/exchange.h"
#include "link/hid_link.h"
#include "procedure/procedure_context.h"
#include "base/clock.h"
#include "transport/hid_system_backend.h"
#include "transport/serial_backend.h"
#include "transport/serial_port.h"
#include "ui/comm_log.h"
#include "ui/run_journal.h"
#include "base/status_display.h"

namespace isp {

// What the program's own options give the records.
struct WorldOptions {
  std::string results_path;        // --results; empty for none
  std::vector<std::string> given;  // the command line as given, options and all
  bool usb_devices = true;         // false: the program only prints; USB devices stay untouched
};

struct ProgramWorld {
  // The environment variable that names the communication log's file.
  static constexpr const char* kCommLogVariable = "ISP_COMM_LOG";

  ProgramWorld(Operator& op, StatusDisplay& status, const CommandLine& command_line,
               const std::string& executable_path, const WorldOptions& world_options = {})
      : status_(status),
        backend(MakePlatformSerialBackend()),
        port(*backend, clock, op),
        hid_backend(world_options.usb_devices
                        ? HidBackendInForce()
                        : std::make_unique<UnavailableHidBackend>("not used by this command")),
        link(state, options, port, clock, op, hid_backend.get(), &status),
        engines{link, state, options, port, clock, op, status, run},
        loader(set, {executable_path, &resources, command_line.overwrite}, op),
        ctx{engines, set, loader, automation, port_options, proc, command_line.args},
        report(journal, &comm_log, world_options.results_path.empty() ? nullptr : &results,
               world_options.given) {
    port.add_traffic_observer(&comm_log);
    port.add_traffic_observer(&journal);
    status.add_listener(&comm_log);
    status.add_listener(&journal);
    journal.set_sink(&results);
    ctx.observer = &report;
    link.set_hid_link(&hid_link);
    const char* log_path = std::getenv(kCommLogVariable);
    if (log_path != nullptr && *log_path != '\0' && !comm_log.OpenFile(log_path)) {
      std::fprintf(stderr, "isp: the communication log %s cannot be written\n", log_path);
    }
    if (!world_options.results_path.empty() && !results.Open(world_options.results_path)) {
      results_error = "the results file " + world_options.results_path +
                      " cannot be written: " + std::strerror(errno);
    }
  }
  ~ProgramWorld() {
    status_.remove_listener(&journal);
    status_.remove_listener(&comm_log);
  }
  ProgramWorld(const ProgramWorld&) = delete;
  ProgramWorld& operator=(const ProgramWorld&) = delete;

 private:
  static std::unique_ptr<HidBackend> HidBackendInForce() {
    std::string why;
    std::unique_ptr<HidBackend> backend = MakeHidBackendInForce(ProgramVersion(), &why);
    if (!backend) backend = std::make_unique<UnavailableHidBackend>(why);
    return backend;
  }

  StatusDisplay& status_;

 public:
  RealClock clock;
  CommLog comm_log{clock};
  RunJournal journal{clock};
  ResultsFile results;
  std::unique_ptr<SerialBackend> backend;
  SerialPort port;
  // The USB HID devices (a stand-in that says why when they cannot be reached) and their link.
  std::unique_ptr<HidBackend> hid_backend;
  LinkState state;
  LinkOptions options;
  RunState run;
  Link link;
  EngineContext engines;
  FirmwareSet set;
  CompiledResources resources;
  FirmwareLoader loader;
  Automation automation;
  PortOptions port_options;
  ProcedureState proc;
  ProcedureContext ctx;
  RunReport report;
  HidLink hid_link{state, options, *hid_backend, [this](uint16_t type) {
                     return std::any_of(
                         set.slots.begin(), set.slots.end(),
                         [type](const FirmwareSlot& slot) { return slot.type == type; });
                   }};
  std::string results_error;  // why the results file could not be opened; empty when it was
};

}  // namespace isp
