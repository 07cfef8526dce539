// Hands the status display's lines and marks to several listeners: the communication log always,
// and the console's printer while a run from the command line goes on.
#pragma once

#include <vector>

#include "ui/status_display.h"

namespace isp {

class StatusFanOut : public StatusListener {
 public:
  // `listener` is not owned and is heard until it is removed.
  void Add(StatusListener* listener) { listeners_.push_back(listener); }
  void Remove(StatusListener* listener) { std::erase(listeners_, listener); }
  void OnLine(std::string_view text, bool new_line) override {
    for (StatusListener* l : listeners_) l->OnLine(text, new_line);
  }
  void OnMark(std::string_view mark, uint8_t attribute) override {
    for (StatusListener* l : listeners_) l->OnMark(mark, attribute);
  }

 private:
  std::vector<StatusListener*> listeners_;
};

}  // namespace isp
