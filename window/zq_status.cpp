/*
 * Draws a fixed-pitch text status display into an off-screen RGB image, and paintEvent copies that
 * image to the widget. Drawing goes through Painter(), which opens one painter on the picture only
 * when needed, after fitting the picture to the widget's size. EndPainting closes it before the
 * picture is resized, refilled or copied to the screen. Characters are cached as cell-sized images
 * per drawn attribute and character, and the cache is dropped whenever the cell size or font
 * changes. ZQinit sets the font and colours and hands the cell geometry to model_ before text is
 * drawn.
 */
#include "window/zq_status.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QResizeEvent>
#include <algorithm>
#include <utility>

namespace isp {
namespace {

constexpr int kInitialPointSize = 12;
const char kPreferredFamily[] = "Courier New";

Rgb ToRgb(const QColor& c) {
  return {static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()),
          static_cast<uint8_t>(c.blue())};
}

QColor ToColor(Rgb c) { return QColor(c.r, c.g, c.b); }

StatusColours ColoursOf(const QPalette& palette) {
  return StatusColours::From(ToRgb(palette.color(QPalette::Button)),
                             ToRgb(palette.color(QPalette::WindowText)));
}

}  // namespace

TZQStatus::TZQStatus(QWidget* parent) : QWidget(parent), model_(this) {
  // Until ZQinit the picture is the plain button face of the palette.
  colours_ = ColoursOf(palette());
  resize(kDefaultWidth, kDefaultHeight);
  // Gives the widget a background-filled picture of its starting size, so that early paint events
  // have something to copy.
  FitPicture();
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TZQStatus::ZQinit() {
  colours_ = ColoursOf(palette());
  font_ = QFontDatabase::hasFamily(kPreferredFamily)
              ? QFont(kPreferredFamily)
              : QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font_.setFixedPitch(true);
  font_.setStyleHint(QFont::TypeWriter);
  font_.setWeight(QFont::Normal);
  font_.setItalic(false);
  font_.setPointSize(kInitialPointSize);
  MeasureCell();
  model_.ZQclear();
}

void TZQStatus::SetFontPointSize(int points) {
  // A zero or negative size leaves the font and the cell as they were.
  if (points <= 0) return;
  font_.setPointSize(points);
  MeasureCell();
}

void TZQStatus::SetTitleHandler(std::function<void(std::string_view)> handler) {
  title_handler_ = std::move(handler);
}

// Keeps the old picture at the top-left and fills any new area with the background; growing 100 x
// 50 to 120 x 50 leaves a 20-pixel background strip on the right.
void TZQStatus::FitPicture() {
  if (picture_.size() == size()) return;
  EndPainting();
  QImage fitted(size(), QImage::Format_RGB32);
  fitted.fill(ToColor(colours_.background));
  if (!picture_.isNull()) {
    QPainter painter(&fitted);
    painter.drawImage(0, 0, picture_);
  }
  picture_ = std::move(fitted);
}

void TZQStatus::MeasureCell() {
  FitPicture();
  // An empty size never matches the model's cell, so the next Glyph call rebuilds the whole cache.
  glyph_cell_ = QSize();  // the font or the colours may have changed: new glyphs
  const QFontMetrics metrics(font_);
  ascent_ = metrics.ascent();
  model_.SetGeometry(width(), height(), metrics.horizontalAdvance(QStringLiteral(" ")),
                     metrics.height());
}

QFont TZQStatus::FontFor(uint8_t attribute) const {
  QFont f = font_;
  f.setBold((attribute & attr::kBold) != 0);
  return f;
}

QPainter& TZQStatus::Painter() {
  if (!painter_.isActive()) {
    FitPicture();
    painter_.begin(&picture_);
  }
  return painter_;
}

void TZQStatus::EndPainting() const {
  if (painter_.isActive()) painter_.end();
}

void TZQStatus::FillBackground() {
  EndPainting();
  FitPicture();
  picture_.fill(ToColor(colours_.background));
}

const QImage& TZQStatus::Glyph(char ch, uint8_t attribute) {
  const int w = model_.CharWidth();
  const int h = model_.CharHeight();
  if (glyph_cell_ != QSize(w, h)) {
    glyphs_.assign(kGlyphKinds, QImage());
    glyph_cell_ = QSize(w, h);
  }
  // Other attribute bits are masked out and do not make separate cache entries; the index is the
  // drawn bits times 256 plus the byte, and the unsigned cast keeps bytes above 127 from giving a
  // negative index.
  const uint8_t drawn = attribute & (attr::kRed | attr::kGreen | attr::kBlue | attr::kBold);
  QImage& glyph = glyphs_[drawn * 256 + static_cast<unsigned char>(ch)];
  if (glyph.isNull()) {
    glyph = QImage(w, h, QImage::Format_RGB32);
    glyph.fill(ToColor(colours_.background));
    if (ch != ' ') {
      QPainter painter(&glyph);
      painter.setFont(FontFor(drawn));
      painter.setPen(ToColor(colours_.ForAttribute(drawn)));
      // A baseline at the ascent puts the top of the glyph at the top of its cell.
      painter.drawText(QPoint(0, ascent_), QString(QLatin1Char(ch)));
    }
  }
  return glyph;
}

void TZQStatus::DrawCell(int line, int column, char ch, uint8_t attribute) {
  const QImage& glyph = Glyph(ch, attribute);
  // Lines and columns count from 1.
  Painter().drawImage((column - 1) * glyph.width(), (line - 1) * glyph.height(), glyph);
}

void TZQStatus::DrawLineText(int line, std::string_view text, uint8_t attribute) {
  // Each character at its cell: the font's own advance may be a fraction of a pixel away from
  // the cell width, and a percentage must end flush with the line's last cell.
  QPainter& painter = Painter();
  const int w = model_.CharWidth();
  const int y = (line - 1) * model_.CharHeight();
  // Text is cut at the columns that fit the picture; 400 pixels with an 8-pixel cell gives 50. A
  // zero cell width draws nothing.
  const int length = std::min(static_cast<int>(text.size()), w > 0 ? picture_.width() / w : 0);
  for (int j = 0; j < length; ++j) painter.drawImage(j * w, y, Glyph(text[j], attribute));
}

void TZQStatus::ShadeFrom(int line, int x) {
  const int h = model_.CharHeight();
  const int top = (line - 1) * h;
  const int left = std::max(x, 0);
  // The rows top + 1 .. top + CharHeight - 2, from x to the right edge.
  const QRect rows(left, top + 1, picture_.width() - left, h - 2);
  // Empty when x is past the right edge or the cell is under 3 pixels high.
  if (rows.isEmpty()) return;
  QPainter& painter = Painter();
  // The shade colour is ANDed into the pixels, so both the background and the text darken, with
  // the first and last pixel rows of the cell left as they were. The normal mode is set back
  // because painter_ stays open for later drawing.
  painter.setCompositionMode(QPainter::RasterOp_SourceAndDestination);
  painter.fillRect(rows, ToColor(colours_.shade));
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void TZQStatus::SetTitle(std::string_view title) {
  if (title_handler_) title_handler_(title);
}

void TZQStatus::Repaint() {
  EndPainting();
  update();
}

void TZQStatus::paintEvent(QPaintEvent* event) {
  ++paints_;
  EndPainting();
  QPainter painter(this);
  // Only the exposed rectangle is copied.
  painter.drawImage(event->rect(), picture_, event->rect());
}

void TZQStatus::resizeEvent(QResizeEvent* event) {
  // The model keeps its grid until the next ZQclear; the picture keeps what it shows.
  MeasureCell();
  QWidget::resizeEvent(event);
}

}  // namespace isp
