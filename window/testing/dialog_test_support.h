// What the dialog tests share: driving a modal dialog from inside its own event loop, and saving
// a picture of a window under $ISP_SCREENSHOT_DIR.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QImage>
#include <QMessageBox>
#include <QRect>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace isp::testing {

// Runs `act` once the modal loop of `dialog` runs. A dialog that `act` left open is ended with
// result -1, so that a step that failed fails its test instead of leaving the loop waiting.
inline void WhileModal(QDialog* dialog, std::function<void()> act) {
  QTimer::singleShot(0, dialog, [dialog, act = std::move(act)] {
    act();
    if (dialog->isVisible()) dialog->done(-1);
  });
}

// Answers a message box as a person who agrees: Yes, else Ok; a box with neither is rejected.
inline void AnswerYes(QMessageBox* box) {
  QAbstractButton* yes = box->button(QMessageBox::Yes);
  if (yes == nullptr) yes = box->button(QMessageBox::Ok);
  if (yes != nullptr) {
    yes->click();
  } else {
    box->reject();
  }
}

// The visible top-level window of that object name (a dialog made inside the code under test).
inline QWidget* ShownWindow(const QString& name) {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == name && widget->isVisible()) return widget;
  }
  return nullptr;
}

// The picture of `widget`; saved as <ISP_SCREENSHOT_DIR>/<name>.png when the variable is set
// and `name` is not empty.
inline QImage Screenshot(QWidget* widget, const QString& name) {
  const QImage image = widget->grab().toImage();
  const QString dir = qEnvironmentVariable("ISP_SCREENSHOT_DIR");
  if (!name.isEmpty() && !dir.isEmpty() && QDir().mkpath(dir))
    image.save(dir + "/" + name + ".png");
  return image;
}

// True when the pixels inside `area` are not all of one colour: something is drawn there.
inline bool HasDetail(const QImage& image, const QRect& area) {
  const QRect inside = area.intersected(image.rect());
  if (inside.isEmpty()) return false;
  const QRgb first = image.pixel(inside.topLeft());
  for (int y = inside.top(); y <= inside.bottom(); ++y) {
    for (int x = inside.left(); x <= inside.right(); ++x) {
      if (image.pixel(x, y) != first) return true;
    }
  }
  return false;
}

}  // namespace isp::testing
