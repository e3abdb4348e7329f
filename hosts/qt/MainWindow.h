// The kestrova-gui main window: the control in the middle, a menu bar with the control's context
// menu commands, its property page and its About box, and the result codes in the status bar.
#pragma once

#include <QMainWindow>

#include "hosts/qt/ControlWidget.h"

class QLabel;

namespace kestrova::qt {

class MainWindow final : public QMainWindow {
  public:
    // A control linked into the program.
    explicit MainWindow(CActiveKestrovaCtrl& control);
    // Any hosted control (not owned; it must outlive the window).
    explicit MainWindow(HostedControl& hosted);
    ~MainWindow() override;
    ControlWidget& controlWidget() { return *widget_; }
    // Shows the current result codes in the status bar.
    void ShowStatus();

  private:
    void Build();

    ControlWidget* widget_;
    QLabel* status_;
    uint32_t dblClickCookie_ = 0;
};

}  // namespace kestrova::qt
