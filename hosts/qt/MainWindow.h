// The kestrova-gui main window: the control in the middle, a menu bar with the control's context
// menu commands, its property page and its About box, and the result codes in the status bar.
#pragma once

#include <QMainWindow>

#include "hosts/qt/ControlWidget.h"

class QLabel;

namespace kestrova::qt {

class MainWindow final : public QMainWindow {
  public:
    explicit MainWindow(CActiveKestrovaCtrl& control);
    ControlWidget& controlWidget() { return *widget_; }
    // Shows the current result codes in the status bar.
    void ShowStatus();

  private:
    ControlWidget* widget_;
    QLabel* status_;
};

}  // namespace kestrova::qt
