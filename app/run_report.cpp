/*
 * Carries each run of the Program command into its records. OnRunStart begins the journal, clears
 * the last reason and the shown failure, then writes the communication log's header and the
 * results file's start record. OnRunEnd works out a reason when the exit code's low byte is
 * neither kExitSameVersion nor kExitUpdated, prints it to the error stream and shows it, then
 * writes the log's end notes and the results file's end record. The free helpers shape the
 * version, package and time that both records carry.
 */
#include "app/run_report.h"

#include <ctime>

#include "app/program_options.h"
#include "app/results_file.h"
#include "app/stop_signals.h"
#include "firmware/catalogue.h"
#include "firmware/device_catalogue.h"
#include "firmware/device_sets.h"
#include "procedure/procedure_context.h"
#include "transport/serial_port.h"
#include "ui/comm_log.h"
#include "base/operator.h"

#ifndef ISP_VERSION
#define ISP_VERSION "0"
#endif

namespace isp {
namespace {

// Cuts only spaces, not tabs or line ends, from both ends; an empty text or one of spaces alone
// gives an empty string. For "  1.2 " first is 2 and last is 4, so 3 characters, "1.2", are kept.
std::string Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

// Only the low byte is compared, because the byte above it may carry a region letter, as OnRunEnd
// reads it.
bool Succeeded(int exit_code) {
  const int low = exit_code & 0xFF;
  return low == kExitSameVersion || low == kExitUpdated;
}

}  // namespace

std::string ProgramVersion() { return std::string("isp ") + ISP_VERSION; }

std::string OneLine(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') continue;
    out += c == '\r' ? ' ' : c;
  }
  return out;
}

std::string PackageSummary(const FirmwareSet& set) {
  // A set without a listing or without a firmware file name counts as no package, whatever its
  // caption says.
  if (set.SetListing.empty() || set.FirmwareFileName.empty()) return "no usable firmware set";
  const size_t n = set.SetListing.size();
  std::string text = std::to_string(n) + (n == 1 ? " firmware" : " firmwares");
  const std::string caption = OneLine(set.Caption);
  if (!caption.empty()) text += ": " + caption;
  return text;
}

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  // gmtime_s takes its arguments in the other order from gmtime_r; both fill `utc` in place.
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &now);
#else
  gmtime_r(&now, &utc);
#endif
  // A four-digit year gives 20 characters plus the terminator, well inside 32.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

RunReport::RunReport(RunJournal& journal, CommLog* comm_log, ResultsFile* results,
                     std::vector<std::string> arguments, std::FILE* err)
    : journal_(journal),
      comm_log_(comm_log),
      results_(results),
      arguments_(std::move(arguments)),
      err_(err) {}

void RunReport::OnRunStart(ProcedureContext& ctx) {
  journal_.Begin();
  last_reason_.clear();
  ctx.e.op.ShowFailureReason("");
  const std::string port = ctx.e.port.SelectedPort;
  // With no port selected, the device path stays empty and DevicePath is not asked about an empty
  // name.
  const std::string path = port.empty() ? std::string() : ctx.e.port.DevicePath(port);
  const std::string package = PackageSummary(ctx.set);
  // One time stamps both the log header and the results start record.
  const std::string time = UtcNow();
  if (comm_log_ != nullptr) {
    std::string header = time + " " + ProgramVersion() + ", package: " + package;
    if (!port.empty()) header += ", port " + port + " (" + path + ")";
    comm_log_->BeginRun(header);
  }
  if (results_ != nullptr) {
    results_->Start(time, ProgramVersion(), package, port, path, arguments_);
  }
}

void RunReport::OnRunEnd(ProcedureContext& ctx) {
  const int exit_code = ctx.proc.ExitCode;
  const LinkState& state = ctx.e.state;
  if (!Succeeded(exit_code)) {
    last_reason_ = ctx.e.run.FailureReason;
    // A reason the run set itself comes first; only without one is a reason described from the
    // journal.
    if (last_reason_.empty()) {
      RunEnding ending;
      ending.stopped = state.StopRequested;
      // An abort that was not a requested stop is described as a timeout.
      ending.timed_out = state.AbortFlag && !state.StopRequested;
      last_reason_ = journal_.Describe(ending);
    }
    std::fprintf(err_, "isp: %s\n", last_reason_.c_str());
    std::fflush(err_);
    ctx.e.op.ShowFailureReason(last_reason_);
  }
  // For exit code 0x4106 the text says "exit code 6", and the region below reads 0x41, 'A'; a byte
  // outside 'A' to 'Z' gives no region.
  const std::string closing =
      "exit code " + std::to_string(exit_code & 0xFF) + ": " + std::string(ExitMeaning(exit_code));
  if (comm_log_ != nullptr) {
    if (!last_reason_.empty()) comm_log_->Note("reason: " + last_reason_);
    comm_log_->Note("end: " + closing);
  }
  if (results_ != nullptr) {
    RunResult r;
    r.exit_code = exit_code & 0xFF;
    r.meaning = std::string(ExitMeaning(exit_code));
    const uint32_t region = (exit_code >> 8) & 0xFF;
    r.region = region >= 'A' && region <= 'Z' ? char(region) : 0;
    // The procedure's hardware type wins; the link state's code is used only when the procedure
    // has none.
    uint16_t code =
        ctx.proc.HardwareType != kNoDeviceType ? ctx.proc.HardwareType : state.DeviceTypeCode;
    r.device_type = code;
    if (code != kNoDeviceType) r.device_name = std::string(CatalogueLookup(code).display_name);
    // What an earlier run read stays in the records until a device answers again.
    if (ctx.proc.DeviceReached) r.hardware_version = Trimmed(ctx.proc.HardwareVersion.text());
    r.file_version = Trimmed(ctx.set.Version.text());
    // Each phase marked "ERROR" counts as one retry, and the unattended recoveries are added on
    // top.
    for (const PhaseRecord& phase : journal_.phases()) {
      if (phase.mark == "ERROR") ++r.retries;
    }
    const UnattendedRecoveries& again = ctx.e.run.Recoveries;
    r.retries += uint32_t(again.TryAgainYes + again.IdentifySessions + again.ReadyRequests);
    r.reason = last_reason_;
    results_->End(r, journal_);
  }
  // A signal still pending here was never taken, so it did not stop the run; it is only reported
  // and stays pending.
  if (const int signal = PendingStopSignal(); signal != 0) {
    std::fprintf(err_,
                 "isp: %s came while the device was being written: the run was finished first\n",
                 StopSignalName(signal));
    std::fflush(err_);
  }
  // The closing line goes out only when set_closing_line gave a stream and the run was in
  // AutoMode.
  if (closing_out_ != nullptr && ctx.automation.AutoMode) {
    std::fprintf(closing_out_, "%s\n", closing.c_str());
    std::fflush(closing_out_);
  }
}

}  // namespace isp
