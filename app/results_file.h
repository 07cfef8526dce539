// The results of runs for machines: JSON Lines appended to a file (created when missing, never
// truncated), one object per line with a "record" field:
//   start     the run begins: time, program, package, port and device path, arguments
//   phase     a status line got its mark: text, mark, start and end (seconds since the start)
//   progress  a long line's percentage, at most once a second
//   end       the run's result: exit code and meaning, region, device, versions, duration,
//             bytes each way, retries, and the reason when it did not succeed
// Each line is written and flushed whole, so a reader may follow the file while runs go on.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ui/run_journal.h"

namespace isp {

// What the end record says beyond the journal's counts.
struct RunResult {
  int exit_code = 0;
  std::string meaning;
  char region = 0;  // the keypad's region letter; 0 for none
  uint16_t device_type = 0;
  std::string device_name;
  std::string hardware_version;  // the version the device reported
  std::string file_version;      // the version in the package
  uint32_t retries = 0;  // failed attempts tried again, and the unattended recoveries
  std::string reason;  // empty when the run succeeded
};

class ResultsFile : public JournalSink {
 public:
  ResultsFile() = default;
  ~ResultsFile() override;
  ResultsFile(const ResultsFile&) = delete;
  ResultsFile& operator=(const ResultsFile&) = delete;

  // Opens `path` for appending; false when it cannot (errno says why).
  bool Open(const std::string& path);

  void Start(const std::string& utc_time, const std::string& program, const std::string& package,
             const std::string& port, const std::string& device_path,
             const std::vector<std::string>& arguments);
  void End(const RunResult& result, const RunJournal& journal);

  // JournalSink
  void OnPhase(const PhaseRecord& phase) override;
  void OnPhaseProgress(const PhaseRecord& phase, uint32_t now_ms) override;

 private:
  void Write(const std::string& line);

  std::FILE* file_ = nullptr;
  uint32_t last_progress_ms_ = 0;
  bool progress_written_ = false;
};

}  // namespace isp
