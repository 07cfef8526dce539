// A person answering the port dialog, one look at a time from a test's timer: the port COM7 is
// ticked once the dialog's probe has enabled it, then Ok. While the probe runs the controls are
// disabled and the answer waits; when COM7 never comes, Cancel, so that the test fails instead of
// hanging.
#pragma once

#include <QRadioButton>
#include <QString>

#include "window/dialogs.h"

namespace isp::testing {

class PortDialogAnswer {
 public:
  enum class Step { kWaiting, kOk, kGaveUp };

  // One look at the shown dialog.
  Step Look(TISP_RS& dialog) {
    for (int i = 1; i < dialog.ZQRS->entryCount(); ++i) {
      QRadioButton* entry = dialog.ZQRS->entry(i);
      if (entry->text().remove(QLatin1Char('&')) == QStringLiteral("COM7") && entry->isEnabled()) {
        entry->click();
      }
    }
    if (dialog.Bok->isEnabled()) {
      dialog.Bok->click();
      looks_ = 0;
      return Step::kOk;
    }
    if (++looks_ > kMostLooks) {
      dialog.Bcancel->click();
      looks_ = 0;
      return Step::kGaveUp;
    }
    return Step::kWaiting;
  }
  // The dialog is not shown (now): the next one starts a new wait.
  void Reset() { looks_ = 0; }

 private:
  static constexpr int kMostLooks = 400;
  int looks_ = 0;
};

}  // namespace isp::testing
