// The communication log: the serial traffic as text, one line per direction change (or per 16
// bytes), with the time since the log began: "    12.345 > 3F 3F 3F" (sent), "<" (received),
// "|" a status line, "|   [ok]" its mark, "=" the line settings and notes of the run, "!" the
// port's errors. Every run begins with a header line (UTC time, program, package, port) after a
// blank line that parts it from the run before. With "&Logging" on,
// the lines go to the window's log memo; with "Log &prog" on, the status lines of the run are
// written between them, so the traffic can be read phase by phase. ISP_COMM_LOG names a file that
// receives every line whatever the boxes say, so a field engineer can send it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "transport/traffic_observer.h"
#include "base/status_display.h"

namespace isp {

class CommLog : public TrafficObserver, public StatusListener {
 public:
  explicit CommLog(Clock& clock) : clock_(clock) {}
  ~CommLog() override;
  CommLog(const CommLog&) = delete;
  CommLog& operator=(const CommLog&) = delete;

  // Opens `path` (appending) for every line; false with errno kept when it cannot be opened.
  bool OpenFile(const std::string& path);
  // Where the lines go while `traffic_on` ("&Logging") is set: the window's memo.
  void set_sink(std::function<void(std::string_view line)> sink) { sink_ = std::move(sink); }
  void set_traffic_on(bool on) { traffic_on_ = on; }
  void set_status_on(bool on) { status_on_ = on; }

  // TrafficObserver: bytes written to or read from the port, its line settings and errors.
  void OnTraffic(TrafficDirection direction, std::span<const uint8_t> bytes) override;
  void OnLineSettings(const LineSettings& settings) override;
  void OnPortError(const std::string& port, const PortError& error) override;

  // A run begins: a blank line when the log holds lines already, then `header`; the times start
  // again.
  void BeginRun(const std::string& header);
  // A line of the run's own ("end: exit code 6: updated").
  void Note(const std::string& text);
  // StatusListener: the run's status lines and marks.
  void OnLine(std::string_view text, bool new_line) override;
  void OnMark(std::string_view mark, uint8_t attribute) override;

  // Ends the line being collected.
  void Flush();
  // Forgets the line being collected and starts the times again (the Program command clears the
  // log memo).
  void Clear();

 private:
  bool Listening(bool is_status) const;
  std::string Stamp();
  void Emit(const std::string& line, bool is_status);
  Clock& clock_;
  std::FILE* file_ = nullptr;
  std::function<void(std::string_view)> sink_;
  bool traffic_on_ = false;
  bool status_on_ = false;
  bool has_start_ = false;
  uint32_t start_ms_ = 0;
  TrafficDirection direction_ = TrafficDirection::kSent;
  std::string pending_;  // the line being collected
  int pending_bytes_ = 0;
  bool written_ = false;  // a line went out since the log was opened
};

}  // namespace isp
