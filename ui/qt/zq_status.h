// TZQStatus: the widget that paints the status display model (`Info1`). The model computes what
// is drawn and calls the StatusCanvas operations; this widget carries them out on its off-screen
// picture (a QImage of the component's size) and shows the picture. One cell per character in a
// fixed-pitch font: "Courier New" where it is installed, else the system's fixed font.
#pragma once

#include <QImage>
#include <QWidget>
#include <functional>
#include <string_view>

#include "ui/status_display.h"

namespace isp {

class TZQStatus : public QWidget, public StatusCanvas {
 public:
  explicit TZQStatus(QWidget* parent = nullptr);

  // The model this widget paints; it draws through this widget from now on. Not owned.
  StatusDisplay& model() { return model_; }

  // ZQinit: colours from the palette's button-face and window-text colours, the 12-point font,
  // the mark colours, then ZQclear.
  void ZQinit();
  // The font size in points; the cell size follows at the next ZQclear (the model measures it).
  void SetFontPointSize(int points);
  // Where the application title goes (the main window sets its window title). May be empty.
  void SetTitleHandler(std::function<void(std::string_view)> handler);

  const QImage& picture() const { return picture_; }
  const StatusColours& colours() const { return colours_; }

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
  StatusDisplay model_;
  QImage picture_;
  StatusColours colours_;
  QFont font_;
  std::function<void(std::string_view)> title_handler_;
};

}  // namespace isp
