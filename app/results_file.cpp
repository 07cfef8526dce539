/*
 * Appends one JSON object per line to the results file: a start record, a record per phase,
 * progress records at most once a second, and an end record. Each line is flushed as soon as it is
 * written, so a run that is killed leaves its records up to that point. Until Open succeeds every
 * write is dropped.
 */
#include "app/results_file.h"

#include <nlohmann/json.hpp>

namespace isp {
namespace {

using Json = nlohmann::json;

// At most one progress record per second of run time.
constexpr uint32_t kProgressIntervalMs = 1000;

double Seconds(uint32_t ms) { return double(ms) / 1000.0; }

// Texts from devices and packages may hold any byte: invalid UTF-8 is replaced, not refused.
std::string Dump(const Json& record) {
  // The replace handler keeps dump from throwing on invalid UTF-8, so one bad device text cannot
  // lose the record.
  return record.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

ResultsFile::~ResultsFile() {
  if (file_ != nullptr) std::fclose(file_);
}

bool ResultsFile::Open(const std::string& path) {
  // Opened before the old file is closed, so a failed Open keeps the file already in use.
  std::FILE* file = std::fopen(path.c_str(), "a");
  if (file == nullptr) return false;
  if (file_ != nullptr) std::fclose(file_);
  file_ = file;
  return true;
}

void ResultsFile::Write(const std::string& line) {
  if (file_ == nullptr) return;
  std::fputs(line.c_str(), file_);
  std::fputc('\n', file_);
  std::fflush(file_);
}

void ResultsFile::Start(const std::string& utc_time, const std::string& program,
                        const std::string& package, const std::string& port,
                        const std::string& device_path, const std::vector<std::string>& arguments) {
  // Reset so the first progress record of each run is written at once.
  progress_written_ = false;
  Write(Dump(Json{{"record", "start"},
                  {"time", utc_time},
                  {"program", program},
                  {"package", package},
                  {"port", port},
                  {"device_path", device_path},
                  {"arguments", arguments}}));
}

void ResultsFile::OnPhase(const PhaseRecord& phase) {
  Write(Dump(Json{{"record", "phase"},
                  {"text", phase.text},
                  {"mark", phase.mark},
                  {"start", Seconds(phase.start_ms)},
                  {"end", Seconds(phase.end_ms)}}));
}

void ResultsFile::OnPhaseProgress(const PhaseRecord& phase, uint32_t now_ms) {
  // Unsigned subtraction: with the last record at 2500 ms, a call at 3100 ms is skipped (600 <
  // 1000) and one at 3600 ms is written.
  if (progress_written_ && now_ms - last_progress_ms_ < kProgressIntervalMs) return;
  progress_written_ = true;
  last_progress_ms_ = now_ms;
  Write(Dump(Json{{"record", "progress"},
                  {"text", phase.text},
                  {"percent", phase.percent},
                  {"time", Seconds(now_ms)}}));
}

void ResultsFile::End(const RunResult& r, const RunJournal& journal) {
  // A zero region becomes null, any other becomes a one-letter string ('W' gives "W"); an empty
  // reason is null too.
  Json record{{"record", "end"},
              {"exit_code", r.exit_code},
              {"meaning", r.meaning},
              {"region", r.region != 0 ? Json(std::string(1, r.region)) : Json(nullptr)},
              {"device_type", r.device_type},
              {"device_name", r.device_name},
              {"hardware_version", r.hardware_version},
              {"file_version", r.file_version},
              {"duration", Seconds(journal.ElapsedMs())},
              {"bytes_sent", journal.bytes_sent()},
              {"bytes_received", journal.bytes_received()},
              {"retries", r.retries},
              {"reason", r.reason.empty() ? Json(nullptr) : Json(r.reason)}};
  Write(Dump(record));
}

}  // namespace isp
