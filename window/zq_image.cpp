#include "window/zq_image.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

namespace isp {
namespace {

constexpr int kButtonSize = 31;
// Where the build puts the icon files among the program's resources, as NAME.ico.
const char kIconFolder[] = ":/icons";

}  // namespace

QPixmap LoadIconResource(std::string_view resource_name) {
  const QString wanted = QString::fromLatin1(resource_name.data(),
                                             static_cast<qsizetype>(resource_name.size()));
  const QDir folder(QString::fromLatin1(kIconFolder));
  for (const QString& file : folder.entryList(QDir::Files)) {
    if (QFileInfo(file).completeBaseName().compare(wanted, Qt::CaseInsensitive) != 0) continue;
    QImageReader reader(folder.filePath(file), "ico");
    const QImage image = reader.read();
    if (image.isNull()) return {};
    return QPixmap::fromImage(image);
  }
  return {};
}

TZQImage::TZQImage(QWidget* parent) : QWidget(parent) {
  setFixedSize(kButtonSize, kButtonSize);
}

void TZQImage::ZQenable(std::string_view resource_name) {
  setEnabled(true);
  Load(resource_name);
}

void TZQImage::ZQdisable(std::string_view resource_name) {
  setEnabled(false);
  Load(resource_name);
}

void TZQImage::Load(std::string_view resource_name) {
  picture_ = LoadIconResource(resource_name);
  picture_name_ = QString::fromLatin1(resource_name.data(),
                                      static_cast<qsizetype>(resource_name.size()));
  ++loads_;
  update();
}

void TZQImage::paintEvent(QPaintEvent*) {
  if (picture_.isNull()) return;
  QPainter painter(this);
  painter.drawPixmap(0, 0, picture_);
}

void TZQImage::mousePressEvent(QMouseEvent* event) {
  if (isEnabled() && event->button() == Qt::LeftButton) {
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

void TZQImage::mouseReleaseEvent(QMouseEvent* event) {
  // Qt gives a disabled widget no mouse events; the test here keeps the rule in this class.
  if (isEnabled() && event->button() == Qt::LeftButton &&
      rect().contains(event->position().toPoint())) {
    emit clicked();
  }
  QWidget::mouseReleaseEvent(event);
}

}  // namespace isp

// The meta-object code of TZQImage goes with this file, so that a program using the button links
// only what the button needs.
#include "moc_zq_image.cpp"
