#include "base/status_display.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace isp {
namespace {

// Texts of the display are short strings: at most 255 bytes, the rest is dropped.
constexpr size_t kShortStringMax = 255;

// Background brightness (r + g + b) up to which the full mark colours are used.
constexpr int kDarkBackgroundMax = 672;

std::string ShortString(std::string_view text) {
  return std::string(text.substr(0, std::min(text.size(), kShortStringMax)));
}

uint8_t ShadeChannel(uint8_t background, uint8_t text) {
  return static_cast<uint8_t>((7 * background + text) / 8);
}

// The text up to (not including) its first ':', or all of it when it has none.
std::string_view BeforeColon(std::string_view text) { return text.substr(0, text.find(':')); }

}  // namespace

StatusColours StatusColours::From(Rgb background, Rgb text) {
  StatusColours c;
  c.background = background;
  c.text = text;
  c.shade = {ShadeChannel(background.r, text.r), ShadeChannel(background.g, text.g),
             ShadeChannel(background.b, text.b)};
  const int brightness = background.r + background.g + background.b;
  const uint8_t level = brightness <= kDarkBackgroundMax ? 255 : 208;
  c.mark[0] = {level, 0, 0};
  c.mark[1] = {0, level, 0};
  c.mark[2] = {0, 0, level};
  return c;
}

Rgb StatusColours::ForAttribute(uint8_t attribute) const {
  if ((attribute & (attr::kRed | attr::kGreen | attr::kBlue)) == 0) return text;
  Rgb colour;
  for (int bit = 0; bit < 3; ++bit) {
    if ((attribute & (1u << bit)) == 0) continue;
    colour.r |= mark[bit].r;
    colour.g |= mark[bit].g;
    colour.b |= mark[bit].b;
  }
  return colour;
}

void StatusDisplay::SetGeometry(int width_px, int height_px, int char_width, int char_height) {
  width_px_ = std::max(width_px, 0);
  height_px_ = std::max(height_px, 0);
  pending_char_width_ = char_width;
  pending_char_height_ = char_height;
}

void StatusDisplay::add_listener(StatusListener* listener) {
  if (listener != nullptr) listeners_.push_back(listener);
}

void StatusDisplay::remove_listener(StatusListener* listener) {
  std::erase(listeners_, listener);
}

void StatusDisplay::ZQclear() {
  last_status_.clear();
  char_width_ = pending_char_width_;
  char_height_ = pending_char_height_;
  // A font that measures to nothing gives an empty grid rather than a division by zero.
  columns_ = char_width_ > 0 ? std::min(width_px_ / char_width_, kMaxColumns) : 0;
  rows_ = char_height_ > 0 ? std::min(height_px_ / char_height_, kMaxRows) : 0;
  if (canvas_) canvas_->FillBackground();
  for (int i = 0; i < rows_; ++i) {
    lines_[i].text.clear();
    lines_[i].attrs.fill(0);
  }
  current_line_ = 0;
}

void StatusDisplay::WriteLine(std::string_view text, bool new_line, bool append) {
  // A grid without rows has no line to write into.
  if (rows_ == 0) return;
  // Callers always start with ZQadd; a replace or append on an empty display starts line 1 with
  // its own text, as ZQadd would, so that nothing is written outside the grid and the text is
  // not lost.
  if (current_line_ == 0) {
    new_line = true;
    append = false;
  }

  last_status_.clear();
  if (new_line) {
    if (current_line_ < rows_) {
      ++current_line_;
    } else {
      for (int i = 1; i < rows_; ++i) lines_[i - 1] = lines_[i];
    }
  }
  std::string full = append ? ShortString(last_text_ + std::string(text)) : ShortString(text);
  last_text_ = full;
  for (StatusListener* l : listeners_) l->OnLine(full, new_line);

  Line& current = lines_[current_line_ - 1];
  full.resize(std::max(full.size(), static_cast<size_t>(columns_)), ' ');
  current.text = full.substr(0, columns_);
  current.attrs.fill(0);

  for (int i = 1; i <= rows_; ++i) RedrawLine(i);
  last_percent_ = -100;
  SetTitle(form_caption_ + " - " + std::string(BeforeColon(current.text)));
  if (canvas_) canvas_->Repaint();
}

void StatusDisplay::RedrawLine(int i) {
  const Line& l = lines_[i - 1];
  for (size_t j = 0; j < l.text.size(); ++j) {
    if (canvas_) canvas_->DrawCell(i, static_cast<int>(j) + 1, l.text[j], l.attrs[j]);
    last_drawn_attr_ = l.attrs[j];
  }
}

void StatusDisplay::SetTitle(std::string title) {
  title_ = std::move(title);
  if (canvas_) canvas_->SetTitle(title_);
}

void StatusDisplay::ZQstatus(std::string_view text, int width, uint8_t attribute) {
  if (current_line_ == 0) return;
  last_status_ = ShortString(text);
  for (StatusListener* l : listeners_) l->OnMark(last_status_, attribute);

  const size_t columns = static_cast<size_t>(columns_);
  std::string mark(text.substr(0, std::min(text.size(), columns)));
  // Right-align in a field of `width` characters, then keep at least two spaces before the mark
  // unless it fills the line.
  const size_t field = std::min(columns, static_cast<size_t>(std::max(width, 0)));
  if (mark.size() < field) mark.insert(0, field - mark.size(), ' ');
  while (mark.compare(0, 2, "  ") != 0 && mark.size() < columns) mark.insert(0, 1, ' ');

  Line& current = lines_[current_line_ - 1];
  const size_t keep = columns - mark.size();
  current.text = current.text.substr(0, std::min(keep, current.text.size())) + mark;
  for (size_t j = keep; j < columns; ++j) current.attrs[j] = attribute;

  RedrawLine(current_line_);
  SetTitle(form_caption_);
  if (canvas_) canvas_->Repaint();
}

void StatusDisplay::ZQprogress(int position, int total, int min_step) {
  if (current_line_ == 0) return;
  // In 64 bits so that a large position cannot overflow the multiplication.
  int64_t percent = total != 0 ? int64_t{position} * 100 / total : int64_t{position};
  const int p = static_cast<int>(std::clamp<int64_t>(percent, 0, 100));
  if (p - last_percent_ < min_step) return;

  last_percent_ = p;
  const std::string s = std::to_string(p) + "%";
  last_status_ = s;

  // On a grid narrower than the percentage text only its first Columns characters are shown, so
  // the line never grows past the grid.
  const size_t columns = static_cast<size_t>(columns_);
  const std::string shown = s.substr(0, std::min(s.size(), columns));
  Line& current = lines_[current_line_ - 1];
  const std::string before =
      current.text.substr(0, std::min(columns - shown.size(), current.text.size()));
  current.text = before + shown;

  if (canvas_) {
    canvas_->DrawLineText(current_line_, current.text, last_drawn_attr_);
    canvas_->ShadeFrom(current_line_, static_cast<int>(int64_t{width_px_} * p / 100));
  }

  const std::string t = s + " - " + before;
  SetTitle(form_caption_ + " - " + std::string(BeforeColon(t)));
  if (canvas_) canvas_->Repaint();
  for (StatusListener* l : listeners_) l->OnProgress(p);
}

}  // namespace isp
