// What the program keeps beside each run of the Program command: the communication log's header
// and end, the results file's records, and, when the run did not succeed, one line that says what
// ended it, on standard error, in the communication log and where the window shows errors. An
// unattended console run also closes its output with a line that names its result.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "procedure/run_observer.h"
#include "ui/run_journal.h"

namespace isp {

class CommLog;
class ResultsFile;
struct FirmwareSet;

// "isp 0.1"
std::string ProgramVersion();
// A text of several lines (the firmware caption) on one line: CR becomes a space, LF goes.
std::string OneLine(std::string_view text);
// The package in one line: "2 firmwares: <caption>", or that there is none.
std::string PackageSummary(const FirmwareSet& set);
// The current time in UTC as "2026-12-13T07:05:37Z".
std::string UtcNow();

class RunReport : public RunObserver {
 public:
  // `journal` hears the status display and the port; `comm_log` and `results` may be null.
  // `arguments` is the command line as given, for the results file.
  RunReport(RunJournal& journal, CommLog* comm_log, ResultsFile* results,
            std::vector<std::string> arguments, std::FILE* err = stderr);

  // The console's output of an unattended run ends with "exit code 6: updated".
  void set_closing_line(std::FILE* out) { closing_out_ = out; }

  void OnRunStart(ProcedureContext& ctx) override;
  void OnRunEnd(ProcedureContext& ctx) override;

  // The reason of the last run that did not succeed; empty after a success.
  const std::string& last_reason() const { return last_reason_; }

 private:
  RunJournal& journal_;
  CommLog* comm_log_;
  ResultsFile* results_;
  std::vector<std::string> arguments_;
  std::FILE* err_;
  std::FILE* closing_out_ = nullptr;
  std::string last_reason_;
};

}  // namespace isp
