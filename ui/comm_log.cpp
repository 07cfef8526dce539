/*
 * Turns serial traffic and a run's status into timestamped text lines, which go to an optional
 * append-mode file and to a sink gated separately for traffic and status lines. Traffic bytes
 * collect in a pending line as hex pairs until 16 bytes or a change of direction. Every status
 * entry point flushes that pending line first, so output stays in time order. Stamps count
 * milliseconds from the first stamp after construction, BeginRun or Clear.
 */
#include "ui/comm_log.h"

#include <cerrno>

namespace isp {
namespace {

constexpr int kBytesPerLine = 16;
constexpr char kHex[] = "0123456789ABCDEF";

// The text without the spaces that pad it to the display's width.
std::string_view TrimRight(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

}  // namespace

CommLog::~CommLog() {
  Flush();
  if (file_ != nullptr) std::fclose(file_);
}

bool CommLog::OpenFile(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "a");
  if (file == nullptr) return false;
  // The old file is closed only after the new one opened, so a failed open keeps the previous
  // file.
  if (file_ != nullptr) std::fclose(file_);
  file_ = file;
  // Runs of earlier programs are in the file already: the next run is parted from them.
  std::fseek(file_, 0, SEEK_END);
  // A non-empty file counts as written, so the next BeginRun puts a blank line first; ftell's -1
  // on failure leaves written_ unchanged.
  if (std::ftell(file_) > 0) written_ = true;
  return true;
}

std::string CommLog::Stamp() {
  const uint32_t now = clock_.NowMs();
  if (!has_start_) {
    has_start_ = true;
    start_ms_ = now;
  }
  // Unsigned subtraction stays right across the 32-bit counter wrapping: start 5000, now 6234
  // gives 1234, printed "     1.234 ".
  const uint32_t ms = now - start_ms_;
  char stamp[24];
  std::snprintf(stamp, sizeof stamp, "%6u.%03u ", unsigned(ms / 1000), unsigned(ms % 1000));
  return stamp;
}

void CommLog::OnTraffic(TrafficDirection direction, std::span<const uint8_t> bytes) {
  if (!Listening(false) || bytes.empty()) return;
  for (uint8_t b : bytes) {
    // The break comes before the byte is added: 20 sent bytes give a line of 16, then a line of 4.
    if (pending_bytes_ == kBytesPerLine || (pending_bytes_ > 0 && direction != direction_)) {
      Flush();
    }
    if (pending_bytes_ == 0) {
      direction_ = direction;
      // direction_ is taken only when a line starts, so the test above compares each byte with its
      // line's first byte.
      pending_ = Stamp() + (direction == TrafficDirection::kSent ? ">" : "<");
    }
    pending_ += ' ';
    // High nibble, then low: 0x3F gives " 3F".
    pending_ += kHex[b >> 4];
    pending_ += kHex[b & 15];
    ++pending_bytes_;
  }
}

void CommLog::OnLineSettings(const LineSettings& settings) {
  if (!Listening(true)) return;
  Flush();
  Emit(Stamp() + "= " + settings.port + " (" + settings.path + ") " + settings.Text(), true);
}

void CommLog::OnPortError(const std::string& port, const PortError& error) {
  if (!Listening(true)) return;
  Flush();
  Emit(Stamp() + "! " + DescribePortError(port, error), true);
}

void CommLog::BeginRun(const std::string& header) {
  if (!Listening(true)) return;
  Flush();
  if (written_) Emit("", true);
  // The header carries no stamp; the next stamped line restarts at 0.000.
  has_start_ = false;
  Emit("=== " + header, true);
}

void CommLog::Note(const std::string& text) {
  if (!Listening(true)) return;
  Flush();
  Emit(Stamp() + "= " + text, true);
}

void CommLog::OnLine(std::string_view text, bool new_line) {
  if (!Listening(true)) return;
  Flush();
  Emit(Stamp() + (new_line ? "| " : "|~ ") + std::string(TrimRight(text)), true);
}

void CommLog::OnMark(std::string_view mark, uint8_t attribute) {
  if (!Listening(true)) return;
  Flush();
  Emit(Stamp() + "|   [" + std::string(mark) + "]", true);
}

void CommLog::Flush() {
  if (pending_bytes_ == 0) return;
  // Traffic lines reach the sink only while traffic_on_ is set.
  Emit(pending_, false);
  pending_.clear();
  pending_bytes_ = 0;
}

// The pending bytes are dropped without being emitted, and written_ is kept.
void CommLog::Clear() {
  pending_.clear();
  pending_bytes_ = 0;
  has_start_ = false;
}

bool CommLog::Listening(bool is_status) const {
  // An open file makes every kind of line listened to, whatever the switches say.
  return file_ != nullptr || (sink_ && (is_status ? status_on_ : traffic_on_));
}

void CommLog::Emit(const std::string& line, bool is_status) {
  written_ = true;
  if (file_ != nullptr) {
    std::fputs(line.c_str(), file_);
    std::fputc('\n', file_);
    // Flushed per line so the file holds every line written so far.
    std::fflush(file_);
  }
  if (sink_ && (is_status ? status_on_ : traffic_on_)) sink_(line);
}

}  // namespace isp
