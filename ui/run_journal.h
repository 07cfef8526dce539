// The record of one run as it happens: each status line with its start and end time, its mark
// and its last percentage; the bytes each way, in all and since the current line began; the line
// settings and the port's errors. From it the program tells, when a run ends without success,
// what ended it ("no answer from the device in 'Starting ISP mode' (57600 bps, 8E1): check the
// cable and the power"), and the results file takes its records from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "transport/traffic_observer.h"
#include "base/status_display.h"

namespace isp {

// One status line of the run.
struct PhaseRecord {
  std::string text;       // without the padding
  std::string mark;       // "ok", "?", "the same", ... ; empty while it has none
  uint32_t start_ms = 0;  // since the run began
  uint32_t end_ms = 0;    // when it got its mark
  int percent = -1;       // the last percentage shown on it; -1 for none
  uint64_t received = 0;  // bytes received while it was the current line
};

// Hears the journal's records as they are complete.
class JournalSink {
 public:
  virtual ~JournalSink() = default;
  // A status line got its mark.
  virtual void OnPhase(const PhaseRecord& phase) = 0;
  // The current line shows a new percentage.
  virtual void OnPhaseProgress(const PhaseRecord& phase, uint32_t now_ms) = 0;
};

// How a run ended, as far as the journal cannot see it itself.
struct RunEnding {
  bool timed_out = false;  // a wait ran out (AbortFlag without StopRequested)
  bool stopped = false;    // the Stop command
};

class RunJournal : public StatusListener, public TrafficObserver {
 public:
  explicit RunJournal(Clock& clock) : clock_(clock) {}

  // A run begins: everything is forgotten and the times start from now.
  void Begin();
  void set_sink(JournalSink* sink) { sink_ = sink; }

  // StatusListener
  void OnLine(std::string_view text, bool new_line) override;
  void OnMark(std::string_view mark, uint8_t attribute) override;
  void OnProgress(int percent) override;
  // TrafficObserver
  void OnTraffic(TrafficDirection direction, std::span<const uint8_t> bytes) override;
  void OnLineSettings(const LineSettings& settings) override;
  void OnPortError(const std::string& port, const PortError& error) override;

  const std::vector<PhaseRecord>& phases() const { return phases_; }
  uint64_t bytes_sent() const { return sent_; }
  uint64_t bytes_received() const { return received_; }
  uint32_t ElapsedMs() const { return clock_.NowMs() - start_ms_; }

  // What ended a run that did not succeed, in one line for a person; from the port's error where
  // the port failed, else from the line the run was at and whether the device had said anything
  // there.
  std::string Describe(const RunEnding& ending) const;

 private:
  uint32_t Now() const { return clock_.NowMs() - start_ms_; }
  PhaseRecord* Current() { return phases_.empty() ? nullptr : &phases_.back(); }

  Clock& clock_;
  JournalSink* sink_ = nullptr;
  uint32_t start_ms_ = 0;
  std::vector<PhaseRecord> phases_;
  uint64_t sent_ = 0;
  uint64_t received_ = 0;
  std::optional<LineSettings> line_;
  std::string error_port_;
  PortError port_error_;
  size_t error_phase_ = 0;  // the number of lines when the port failed
};

}  // namespace isp
