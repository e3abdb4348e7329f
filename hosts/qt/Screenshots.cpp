/*
 * Puts windows into a wanted state, grabs them and saves the pictures as PNG files.
 * MakeScreenshots() takes the main window first, then plays a manual run through mouse events sent
 * straight to the dialog, and ends with the property page. The dialog part is queued in advance
 * because the call that opens the dialog blocks.
 */
#include "hosts/qt/Screenshots.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QMouseEvent>
#include <QTimer>

#include "control/Dispatch.h"
#include "hosts/qt/DialogViews.h"
#include "hosts/qt/MainWindow.h"
#include "hosts/qt/ManualDialogView.h"

namespace kestrova::qt {

namespace {

// A move has no causing button, while held is the state after the event, which is why a release
// passes none. sendEvent() returns only after the widget has handled the event, so the next step
// sees its effect.
void Send(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButtons held) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, at, w->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

void Click(QWidget* w, QPoint at) {
    Send(w, QEvent::MouseButtonPress, at, Qt::LeftButton);
    Send(w, QEvent::MouseButtonRelease, at, Qt::NoButton);
}

bool Save(QWidget* w, const QString& folder, const QString& name) {
    return w->grab().save(QDir(folder).filePath(name));
}

}  // namespace

// The control is declared before the window and so destroyed after it, as the window's destructor
// still calls the control.
bool SaveEmptyControl(const QString& folder) {
    CActiveKestrovaCtrl control;
    MainWindow window(control);
    window.show();
    QApplication::processEvents();
    return Save(&window, folder, "control-empty.png");
}

int MakeScreenshots(MainWindow& window, const QString& folder, QPoint leftEye, QPoint rightEye) {
    int failed = 0;
    window.show();
    QApplication::processEvents();
    failed += !Save(&window, folder, "control.png");

    // The pictures read the control's photo, so they need the linked control.
    CActiveKestrovaCtrl* linked = window.controlWidget().linkedControl();
    if (!linked || linked->m_displayState < 0) return failed + 4;
    CActiveKestrovaCtrl& control = *linked;
    const int photoW = control.m_photo.Width();
    const int photoH = control.m_photo.Height();
    // Queued before ManualDlg() below, so that it runs inside the modal dialog's event loop, where
    // the view can be found as the active modal widget.
    QTimer::singleShot(0, [&] {
        auto* view = dynamic_cast<ManualDialogView*>(QApplication::activeModalWidget());
        if (!view) return;
        CManualNormalizationDlg& m = view->model();
        // Scales a photo pixel to the dialog, starting one pixel inside the picture area: with a
        // photo 1000 wide and an inner width of 300, x 500 lands at a.left + 1 + 150.
        auto photoPoint = [&](QPoint p) {
            const Rect a = m.PictureArea();
            const Rect inner = CManualNormalizationDlg::Inner(a);
            return QPoint(a.left + 1 + p.x() * inner.Width() / photoW,
                          a.top + 1 + p.y() * inner.Height() / photoH);
        };
        // Cells are 3 pixels wide and the added 1 hits the middle one: column 60 covers offsets
        // 180 to 182 and gives 181.
        auto facialPoint = [&](int c, int r) {
            const Rect a = m.PictureArea();
            return QPoint(a.left + c * 3 + 1, a.top + r * 3 + 1);
        };
        view->Tick();
        Click(view, photoPoint(leftEye));
        failed += !Save(view, folder, "dialog-photo.png");
        Click(view, photoPoint(rightEye));
        view->Tick();
        failed += !Save(view, folder, "dialog-facial.png");

        Click(view, facialPoint(3, 3));  // pick the background
        view->brushSizeBox()->setCurrentIndex(3);
        // setCurrentIndex() does not emit activated, so it is emitted by hand for the model to
        // learn of the new size.
        emit view->brushSizeBox()->activated(3);
        // One stroke along row 4: a press at column 100, moves through columns 100 to 117 with the
        // button held, and a release at the last of them.
        Send(view, QEvent::MouseButtonPress, facialPoint(100, 4), Qt::LeftButton);
        for (int c = 100; c < 118; ++c)
            Send(view, QEvent::MouseMove, facialPoint(c, 4), Qt::LeftButton);
        Send(view, QEvent::MouseButtonRelease, facialPoint(117, 4), Qt::NoButton);
        view->Tick();
        Send(view, QEvent::MouseMove, facialPoint(60, 140), Qt::NoButton);
        failed += !Save(view, folder, "dialog-paint.png");
        Click(view->button(CManualNormalizationDlg::kSave), QPoint(10, 10));
    });
    if (!control.ManualDlg()) failed += 2;
    window.ShowStatus();
    QApplication::processEvents();
    failed += !Save(&window, folder, "control-manual.png");

    // Each object uses the one before it, so this order makes them go in reverse, the page first
    // and while its parent window still exists.
    DispatchPropertyAccess access(control);
    CActiveKestrovaPropPage model(access);
    PropertyPageView page(model, &window);
    page.show();
    QApplication::processEvents();
    failed += !Save(&page, folder, "property-page.png");
    return failed;
}

}  // namespace kestrova::qt
