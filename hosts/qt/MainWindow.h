// The kestrova-gui main window: the control in the middle, a menu bar with the control's context
// menu commands, its property page and its About box, and the results in words in the status bar.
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
    // Shows in the status bar, in words, what the control found and decided.
    void ShowStatus();
    QString statusText() const;

  private:
    void Build();

    ControlWidget* widget_;
    QLabel* status_;
    uint32_t dblClickCookie_ = 0;
};

}  // namespace kestrova::qt
