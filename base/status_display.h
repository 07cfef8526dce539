// The status display model: a fixed grid of character cells with one attribute byte per cell,
// written one line per phase, with status marks at the right end of a line and a percentage with
// a shaded progress part. The model computes exactly what is drawn; a StatusCanvas paints it
// (the window's widget, or a recording canvas in tests). The model never fails towards callers.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace isp {

// Attribute byte of a character: bits 0..2 add the red, green, blue mark colours (combined by
// OR), bit 3 is bold. 0 draws in the window-text colour.
namespace attr {
inline constexpr uint8_t kRed = 1;
inline constexpr uint8_t kGreen = 2;
inline constexpr uint8_t kBlue = 4;
inline constexpr uint8_t kBold = 8;
inline constexpr uint8_t kError = kRed | kBold;      // 9
inline constexpr uint8_t kSuccess = kGreen | kBold;  // 10
}  // namespace attr

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// Colours of the display from the system's button-face (background) and window-text colours.
struct StatusColours {
  Rgb background;
  Rgb text;
  Rgb shade;    // per channel (7 * background + text) / 8
  Rgb mark[3];  // red, green, blue mark colours by the background's brightness
  static StatusColours From(Rgb background, Rgb text);
  // The colour a character of this attribute is drawn in.
  Rgb ForAttribute(uint8_t attribute) const;
};

// What the model asks of whatever paints it. Coordinates are pixels of the component; lines are
// numbered from 1, columns from 1, as in the model.
class StatusCanvas {
 public:
  virtual ~StatusCanvas() = default;
  // Fill the whole component with the background colour.
  virtual void FillBackground() = 0;
  // Draw one character in its cell (x = (column - 1) * CharWidth, y = (line - 1) * CharHeight)
  // with the colour and weight of `attribute`, on the background colour.
  virtual void DrawCell(int line, int column, char ch, uint8_t attribute) = 0;
  // Draw a whole line's text in one piece at x = 0 of the line, in the colour and weight of
  // `attribute` (the settings left by the last character drawn), on the background colour.
  virtual void DrawLineText(int line, std::string_view text, uint8_t attribute) = 0;
  // AND the shade colour into the pixel rows top + 1 .. top + CharHeight - 2 of the line, from x
  // to the right edge of the component.
  virtual void ShadeFrom(int line, int x) = 0;
  // The application title (the task-bar text).
  virtual void SetTitle(std::string_view title) = 0;
  // Show what was drawn.
  virtual void Repaint() = 0;
};

// Hears the display's text as it is written: a production line logs it from here.
class StatusListener {
 public:
  virtual ~StatusListener() = default;
  // A line was started (`new_line`) or the current line's text was replaced or extended.
  virtual void OnLine(std::string_view text, bool new_line) = 0;
  // The current line got a status mark.
  virtual void OnMark(std::string_view mark, uint8_t attribute) = 0;
  // The current line shows a new percentage (0..100).
  virtual void OnProgress(int percent) {}
};

class StatusDisplay {
 public:
  static constexpr int kMaxColumns = 255;
  static constexpr int kMaxRows = 256;

  struct Line {
    std::string text;                          // at most Columns characters once written
    std::array<uint8_t, kMaxColumns> attrs{};  // attribute of character positions 1..255
  };

  // `canvas` may be null: the model then only computes. It is not owned.
  explicit StatusDisplay(StatusCanvas* canvas = nullptr) : canvas_(canvas) {}

  void set_canvas(StatusCanvas* canvas) { canvas_ = canvas; }
  // Listeners hear every line and mark in the order they were added; not owned.
  void add_listener(StatusListener* listener);
  void remove_listener(StatusListener* listener);
  // The component's size in pixels and the cell size measured in the current font (the width
  // and height of " "). Takes effect at the next ZQclear, which measures the cell.
  void SetGeometry(int width_px, int height_px, int char_width, int char_height);
  // The main form's caption, the first part of every application title.
  void SetFormCaption(std::string_view caption) { form_caption_ = caption; }

  void ZQclear();
  void ZQadd(std::string_view text) { WriteLine(text, /*new_line=*/true, /*append=*/false); }
  void ZQrep(std::string_view text) { WriteLine(text, false, false); }
  void ZQins(std::string_view text) { WriteLine(text, false, true); }
  void ZQstatus(std::string_view text, int width, uint8_t attribute);
  void ZQprogress(int position, int total, int min_step);

  int Columns() const { return columns_; }
  int Rows() const { return rows_; }
  int CharWidth() const { return char_width_; }
  int CharHeight() const { return char_height_; }
  int CurrentLine() const { return current_line_; }
  int LastPercent() const { return last_percent_; }
  const std::string& LastStatus() const { return last_status_; }
  const std::string& LastText() const { return last_text_; }
  const std::string& Title() const { return title_; }
  // Line i, 1 <= i <= Rows.
  const Line& line(int i) const { return lines_[i - 1]; }

 private:
  void WriteLine(std::string_view text, bool new_line, bool append);
  void RedrawLine(int i);
  void SetTitle(std::string title);

  StatusCanvas* canvas_;
  std::vector<StatusListener*> listeners_;
  int width_px_ = 672, height_px_ = 240;
  int pending_char_width_ = 8, pending_char_height_ = 16;
  int char_width_ = 8, char_height_ = 16;
  int columns_ = 0, rows_ = 0;
  int current_line_ = 0;
  int last_percent_ = -100;
  uint8_t last_drawn_attr_ = 0;  // the font settings left by the last character drawn
  std::string last_status_;
  std::string last_text_;
  std::string form_caption_;
  std::string title_;
  std::array<Line, kMaxRows> lines_{};
};

}  // namespace isp
