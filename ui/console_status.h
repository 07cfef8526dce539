// Prints the status display as plain text lines, so that a production line can log a run: a line
// is printed once it has its mark or the next line starts, as "text  mark".
//
// On a terminal (`live`) the current line is shown as soon as it starts and its percentage is
// rewritten in place (carriage return, at most every kLiveIntervalMs); when the line ends it is
// rewritten once more as exactly the line a log gets, followed by its newline. Every line and
// every live rewrite is flushed at once.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/clock.h"
#include "base/status_display.h"

namespace isp {

class ConsoleStatus : public StatusListener {
 public:
  // Shortest time between two live percentage rewrites of a line: about ten a second.
  static constexpr uint32_t kLiveIntervalMs = 100;
  // Live text is cut to this width so that it stays on one row of an 80-column terminal, where
  // a carriage return can rewrite it.
  static constexpr size_t kLiveWidth = 79;

  // `clock` paces the live rewrites; null takes the machine's clock. Neither is owned.
  explicit ConsoleStatus(std::FILE* out = stdout, bool live = false, Clock* clock = nullptr)
      : out_(out), live_(live), clock_(clock != nullptr ? clock : &real_clock_) {}
  ~ConsoleStatus() override { Flush(); }

  void OnLine(std::string_view text, bool new_line) override;
  void OnMark(std::string_view mark, uint8_t attribute) override;
  void OnProgress(int percent) override;
  // Prints a line that has no mark yet.
  void Flush();

 private:
  // Ends the current line with `line` (without its newline), over whatever live text it shows.
  void EndLine(const std::string& line);
  // Rewrites the terminal's current line with `text`.
  void ShowLive(std::string text);

  std::FILE* out_;
  bool live_;
  RealClock real_clock_;
  Clock* clock_;
  std::string pending_;
  bool has_pending_ = false;
  std::string shown_;         // what the terminal's current line shows (live only)
  uint32_t shown_at_ms_ = 0;  // when it was last rewritten
  int percent_ = -1;          // the percentage shown, -1 for none
};

}  // namespace isp
