// TZQImage: a command button that is a picture. An enabled button shows its active icon and emits
// clicked(); a disabled one shows its inactive icon and ignores clicks. The eight 31 x 31 icons
// are carried in the executable and looked up by name without regard to case ("IA_prog").
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QWidget>
#include <string_view>

namespace isp {

class TZQImage : public QWidget {
  Q_OBJECT
 public:
  explicit TZQImage(QWidget* parent = nullptr);

  // Enable the control and load its picture from the named icon (active: "IA_...").
  void ZQenable(std::string_view resource_name);
  // Disable the control and load its picture from the named icon (inactive: "II_...").
  void ZQdisable(std::string_view resource_name);

  // The name of the icon shown now, as it was asked for, and how many times a picture was loaded.
  const QString& pictureName() const { return picture_name_; }
  int loads() const { return loads_; }
  const QPixmap& picture() const { return picture_; }

 signals:
  void clicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  // A left press while enabled is taken, so that its release comes back here.
  void mousePressEvent(QMouseEvent* event) override;
  // A left release inside the button while enabled is a click.
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void Load(std::string_view resource_name);
  QPixmap picture_;
  QString picture_name_;
  int loads_ = 0;
};

// The icon of that name, looked up without regard to case; a null pixmap for an unknown name.
QPixmap LoadIconResource(std::string_view resource_name);

}  // namespace isp
