// TZQStatus: the widget that paints the status display model (`Info1`). The model computes what
// is drawn and calls the StatusCanvas operations; this widget carries them out on its off-screen
// picture (a QImage of the component's size) and shows the picture. One cell per character in a
// fixed-pitch font: "Courier New" where it is installed, else the system's fixed font.
#pragma once

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QWidget>
#include <functional>
#include <string_view>
#include <vector>

#include "base/status_display.h"

namespace isp {

class TZQStatus : public QWidget, public StatusCanvas {
 public:
  // The component's size on the main window.
  static constexpr int kDefaultWidth = 672;
  static constexpr int kDefaultHeight = 240;

  explicit TZQStatus(QWidget* parent = nullptr);

  // The model this widget owns and paints; every write to it draws on this widget.
  StatusDisplay& model() { return model_; }
  const StatusDisplay& model() const { return model_; }

  // ZQinit: colours from the palette's button-face and window-text colours, the 12-point font,
  // the mark colours, then ZQclear. Give the widget its size first: a widget not yet shown hears
  // of a later resize only when it is shown, so the grid would follow it at the ZQclear after.
  void ZQinit();
  // The font size in points; the cell size follows at the next ZQclear (the model measures it).
  void SetFontPointSize(int points);
  // Where the application title goes (the main window sets its window title). May be empty.
  void SetTitleHandler(std::function<void(std::string_view)> handler);

  // The picture with everything drawn so far.
  const QImage& picture() const {
    EndPainting();
    return picture_;
  }
  const StatusColours& colours() const { return colours_; }
  // The font of the cells (its regular weight).
  const QFont& cellFont() const { return font_; }
  // How many times the widget painted its picture on the screen.
  int paints() const { return paints_; }

  // StatusCanvas.
  void FillBackground() override;
  void DrawCell(int line, int column, char ch, uint8_t attribute) override;
  void DrawLineText(int line, std::string_view text, uint8_t attribute) override;
  void ShadeFrom(int line, int x) override;
  void SetTitle(std::string_view title) override;
  void Repaint() override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  static constexpr int kGlyphKinds = 16 * 256;  // attributes 0..15 by character

  // Makes the picture the component's size, keeping what it shows (a resize of a widget not yet
  // shown is only seen here: Qt sends its resize event at the show).
  void FitPicture();
  // Gives the model the component's size and the cell size measured in the current font.
  void MeasureCell();
  // The font of a character of this attribute: bold by bit 3.
  QFont FontFor(uint8_t attribute) const;
  // The painter on the picture, kept open across the cells of one display call and closed by
  // Repaint (and before anything else touches the picture).
  QPainter& Painter();
  void EndPainting() const;
  // The picture of one cell: the character in the colour and weight of its attribute on the
  // background. Made at its first use and kept until the cell size, font or colours change.
  const QImage& Glyph(char ch, uint8_t attribute);

  StatusDisplay model_;
  QImage picture_;
  mutable QPainter painter_;  // after picture_: ends before the picture goes
  std::vector<QImage> glyphs_;
  QSize glyph_cell_;
  StatusColours colours_;
  QFont font_;
  int ascent_ = 0;
  int paints_ = 0;
  std::function<void(std::string_view)> title_handler_;
};

}  // namespace isp
