#include "ui/console_status.h"

namespace isp {
namespace {

constexpr int kTextColumn = 44;  // marks line up after the longest usual status text

std::string Trimmed(std::string_view text) {
  const size_t end = text.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string() : std::string(text.substr(0, end + 1));
}

}  // namespace

void ConsoleStatus::OnLine(std::string_view text, bool new_line) {
  if (new_line) Flush();
  pending_ = Trimmed(text);
  has_pending_ = true;
}

void ConsoleStatus::OnMark(std::string_view mark, uint8_t /*attribute*/) {
  const std::string m = Trimmed(mark);
  const size_t first = m.find_first_not_of(' ');
  const std::string shown = first == std::string::npos ? std::string() : m.substr(first);
  if (pending_.empty()) {
    std::fprintf(out_, "%s\n", shown.c_str());
  } else {
    std::fprintf(out_, "%-*s %s\n", kTextColumn, pending_.c_str(), shown.c_str());
  }
  std::fflush(out_);
  pending_.clear();
  has_pending_ = false;
}

void ConsoleStatus::Flush() {
  if (!has_pending_) return;
  if (!pending_.empty()) std::fprintf(out_, "%s\n", pending_.c_str());
  std::fflush(out_);
  pending_.clear();
  has_pending_ = false;
}

}  // namespace isp
