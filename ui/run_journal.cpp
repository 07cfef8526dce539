#include "ui/run_journal.h"

namespace isp {
namespace {

std::string Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

// The final "?" that the Program command writes says only that the run did not succeed.
bool CarriesResult(const PhaseRecord& phase) { return !phase.mark.empty() && phase.mark != "?"; }

}  // namespace

void RunJournal::Begin() {
  start_ms_ = clock_.NowMs();
  phases_.clear();
  sent_ = received_ = 0;
  line_.reset();
  port_error_ = PortError{};
  error_port_.clear();
  error_phase_ = 0;
}

void RunJournal::OnLine(std::string_view text, bool new_line) {
  if (new_line || phases_.empty()) {
    PhaseRecord phase;
    phase.start_ms = Now();
    phases_.push_back(std::move(phase));
  }
  PhaseRecord& current = phases_.back();
  current.text = Trimmed(text);
  // A percentage written into the line's text is not part of its name.
  if (current.percent >= 0) {
    const std::string shown = std::to_string(current.percent) + "%";
    if (current.text.size() >= shown.size() &&
        current.text.compare(current.text.size() - shown.size(), shown.size(), shown) == 0) {
      current.text = Trimmed(current.text.substr(0, current.text.size() - shown.size()));
    }
  }
}

void RunJournal::OnMark(std::string_view mark, uint8_t /*attribute*/) {
  if (phases_.empty()) OnLine("", true);
  PhaseRecord& current = phases_.back();
  current.mark = Trimmed(mark);
  current.end_ms = Now();
  if (sink_ != nullptr) sink_->OnPhase(current);
}

void RunJournal::OnProgress(int percent) {
  PhaseRecord* current = Current();
  if (current == nullptr) return;
  current->percent = percent;
  if (sink_ != nullptr) sink_->OnPhaseProgress(*current, Now());
}

void RunJournal::OnTraffic(TrafficDirection direction, std::span<const uint8_t> bytes) {
  if (direction == TrafficDirection::kSent) {
    sent_ += bytes.size();
    return;
  }
  received_ += bytes.size();
  if (PhaseRecord* current = Current()) current->received += bytes.size();
}

void RunJournal::OnLineSettings(const LineSettings& settings) { line_ = settings; }

void RunJournal::OnPortError(const std::string& port, const PortError& error) {
  error_port_ = port;
  port_error_ = error;
  error_phase_ = phases_.size();
}

std::string RunJournal::Describe(const RunEnding& ending) const {
  // The line the run was at: the last one with text.
  const PhaseRecord* at = nullptr;
  for (auto it = phases_.rbegin(); it != phases_.rend() && at == nullptr; ++it) {
    if (!it->text.empty()) at = &*it;
  }
  // A port that failed since the last line began is what ended the run.
  if (port_error_ && error_phase_ >= phases_.size() - (phases_.empty() ? 0 : 1)) {
    std::string text = DescribePortError(error_port_, port_error_);
    if (port_error_.fault == PortFault::kGone && at != nullptr) {
      text += " during '" + at->text + "'";
    }
    return text;
  }
  if (ending.stopped) return "stopped";
  if (at == nullptr) return "the run ended before a device was reached";
  const std::string line = line_ ? " (" + line_->Text() + ")" : std::string();
  if (CarriesResult(*at)) {
    // The line was done; what came after it did not come.
    if (ending.timed_out) {
      return "no answer from the device after '" + at->text + "'" + line +
             ": check the cable and the power";
    }
    return "the run ended at '" + at->text + "': " + at->mark;
  }
  // The run ended inside a line that never got its result.
  if (at->received == 0) {
    return "no answer from the device in '" + at->text + "'" + line +
           ": check the cable and the power";
  }
  std::string text = "the device stopped answering during '" + at->text + "'";
  if (at->percent >= 0) text += " at " + std::to_string(at->percent) + " %";
  return text;
}

}  // namespace isp
