#include "ui/qt/zq_status.h"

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
  if (points <= 0) return;
  font_.setPointSize(points);
  MeasureCell();
}

void TZQStatus::SetTitleHandler(std::function<void(std::string_view)> handler) {
  title_handler_ = std::move(handler);
}

void TZQStatus::FitPicture() {
  if (picture_.size() == size()) return;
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

void TZQStatus::FillBackground() {
  FitPicture();
  picture_.fill(ToColor(colours_.background));
}

void TZQStatus::DrawCell(int line, int column, char ch, uint8_t attribute) {
  const int w = model_.CharWidth();
  const int h = model_.CharHeight();
  const QRect cell((column - 1) * w, (line - 1) * h, w, h);
  QPainter painter(&picture_);
  painter.fillRect(cell, ToColor(colours_.background));
  if (ch == ' ') return;
  // A glyph that overhangs its cell (a bold one) is cut at the cell's edges.
  painter.setClipRect(cell);
  painter.setFont(FontFor(attribute));
  painter.setPen(ToColor(colours_.ForAttribute(attribute)));
  painter.drawText(QPoint(cell.x(), cell.y() + ascent_), QString(QLatin1Char(ch)));
}

void TZQStatus::DrawLineText(int line, std::string_view text, uint8_t attribute) {
  const int h = model_.CharHeight();
  const int length = static_cast<int>(text.size());
  const QRect area(0, (line - 1) * h, std::min(length * model_.CharWidth(), width()), h);
  QPainter painter(&picture_);
  painter.fillRect(area, ToColor(colours_.background));
  painter.setClipRect(area);
  painter.setFont(FontFor(attribute));
  painter.setPen(ToColor(colours_.ForAttribute(attribute)));
  // Each character at its cell: the font's own advance may be a fraction of a pixel away from
  // the cell width, and a percentage must end flush with the line's last cell.
  const int w = model_.CharWidth();
  for (int j = 0; j < length; ++j) {
    if (text[j] == ' ') continue;
    painter.drawText(QPoint(j * w, area.y() + ascent_), QString(QLatin1Char(text[j])));
  }
}

void TZQStatus::ShadeFrom(int line, int x) {
  const int h = model_.CharHeight();
  const int top = (line - 1) * h;
  const int left = std::max(x, 0);
  // The rows top + 1 .. top + CharHeight - 2, from x to the right edge.
  const QRect rows(left, top + 1, picture_.width() - left, h - 2);
  if (rows.isEmpty()) return;
  QPainter painter(&picture_);
  painter.setCompositionMode(QPainter::RasterOp_SourceAndDestination);
  painter.fillRect(rows, ToColor(colours_.shade));
}

void TZQStatus::SetTitle(std::string_view title) {
  if (title_handler_) title_handler_(title);
}

void TZQStatus::Repaint() { update(); }

void TZQStatus::paintEvent(QPaintEvent* event) {
  ++paints_;
  QPainter painter(this);
  painter.drawImage(event->rect(), picture_, event->rect());
}

void TZQStatus::resizeEvent(QResizeEvent* event) {
  // The model keeps its grid until the next ZQclear; the picture keeps what it shows.
  MeasureCell();
  QWidget::resizeEvent(event);
}

}  // namespace isp
