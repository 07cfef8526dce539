// Prints the status display as plain text lines, so that a production line can log a run: a line
// is printed once it has its mark or the next line starts, as "text  mark".
#pragma once

#include <cstdio>
#include <string>

#include "ui/status_display.h"

namespace isp {

class ConsoleStatus : public StatusListener {
 public:
  explicit ConsoleStatus(std::FILE* out = stdout) : out_(out) {}
  ~ConsoleStatus() override { Flush(); }

  void OnLine(std::string_view text, bool new_line) override;
  void OnMark(std::string_view mark, uint8_t attribute) override;
  // Prints a line that has no mark yet.
  void Flush();

 private:
  std::FILE* out_;
  std::string pending_;
  bool has_pending_ = false;
};

}  // namespace isp
