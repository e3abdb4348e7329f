// The kestrova-gui main window: the control in the middle, a menu bar with the control's context
// menu commands, its property page and its About box, and the results in words in the status bar.
#pragma once

#include <QMainWindow>

#include "hosts/qt/ControlWidget.h"

class QLabel;

class QDialog;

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
    // The explanation of the last determination: the facial image with the regions each check
    // measured and one line per check; a message when nothing was judged. Non-modal, so the
    // operator may keep it open beside the control. Null when there was nothing to explain.
    QDialog* ShowExplanation();

  private:
    void Build();
    QDialog* explanation_ = nullptr;

    ControlWidget* widget_;
    QLabel* status_;
    uint32_t dblClickCookie_ = 0;
};

}  // namespace kestrova::qt
