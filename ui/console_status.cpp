#include "ui/console_status.h"

namespace isp {
namespace {

constexpr int kTextColumn = 44;  // marks line up after the longest usual status text

std::string Trimmed(std::string_view text) {
  const size_t end = text.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string() : std::string(text.substr(0, end + 1));
}

// A line's text with something in the mark column: "text<blanks> right".
std::string WithMark(const std::string& text, const std::string& right) {
  if (text.empty()) return right;
  std::string line = text;
  if (line.size() < size_t{kTextColumn}) line.resize(kTextColumn, ' ');
  return line + ' ' + right;
}

}  // namespace

void ConsoleStatus::OnLine(std::string_view text, bool new_line) {
  if (new_line) Flush();
  pending_ = Trimmed(text);
  has_pending_ = true;
  percent_ = -1;
  if (live_) ShowLive(pending_);
}

void ConsoleStatus::OnMark(std::string_view mark, uint8_t /*attribute*/) {
  const std::string m = Trimmed(mark);
  const size_t first = m.find_first_not_of(' ');
  const std::string shown = first == std::string::npos ? std::string() : m.substr(first);
  EndLine(WithMark(pending_, shown));
  pending_.clear();
  has_pending_ = false;
}

void ConsoleStatus::OnProgress(int percent) {
  if (!live_ || percent == percent_) return;
  const uint32_t now = clock_->NowMs();
  // The line's text was shown when it started; percentages follow at the live pace.
  if (uint32_t(now - shown_at_ms_) < kLiveIntervalMs) return;
  percent_ = percent;
  ShowLive(WithMark(pending_, std::to_string(percent) + "%"));
}

void ConsoleStatus::Flush() {
  if (!has_pending_) return;
  if (!pending_.empty()) {
    EndLine(pending_);
  } else {
    // A line without text prints nothing; take away what the terminal shows of it.
    ShowLive(std::string());
    std::fflush(out_);
  }
  pending_.clear();
  has_pending_ = false;
}

void ConsoleStatus::EndLine(const std::string& line) {
  if (!shown_.empty()) {
    std::fputc('\r', out_);
    // Blank out live text that the line would not cover.
    if (shown_.size() > line.size()) {
      std::fprintf(out_, "%*s\r", int(shown_.size()), "");
    }
  }
  std::fprintf(out_, "%s\n", line.c_str());
  std::fflush(out_);
  shown_.clear();
}

void ConsoleStatus::ShowLive(std::string text) {
  if (text.size() > kLiveWidth) text.resize(kLiveWidth);
  shown_at_ms_ = clock_->NowMs();
  if (text == shown_) return;
  std::fputc('\r', out_);
  // Blank out live text that the new text would not cover.
  if (shown_.size() > text.size()) std::fprintf(out_, "%*s\r", int(shown_.size()), "");
  std::fputs(text.c_str(), out_);
  std::fflush(out_);
  shown_ = std::move(text);
}

}  // namespace isp
