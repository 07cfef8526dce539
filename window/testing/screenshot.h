// Saves a picture a window test made as NAME.png in the folder ISP_SCREENSHOT_DIR names (created
// when missing); nothing when the variable is unset.
#pragma once

#include <QDir>
#include <QImage>
#include <QString>
#include <QtGlobal>

namespace isp::testing {

// True when the picture was saved or no folder is named; false when saving failed.
inline bool SaveScreenshot(const QImage& picture, const QString& name) {
  const QString dir = qEnvironmentVariable("ISP_SCREENSHOT_DIR");
  if (dir.isEmpty()) return true;
  if (!QDir().mkpath(dir)) return false;
  return picture.save(QDir(dir).filePath(name + QStringLiteral(".png")), "PNG");
}

}  // namespace isp::testing
