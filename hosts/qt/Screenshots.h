// Renders the control window and the manual normalization dialog into PNG files for the
// documentation, driving the dialog with synthetic mouse events (works on the offscreen platform).
#pragma once

#include <QPoint>
#include <QString>

namespace kestrova::qt {

class MainWindow;

// Writes control-empty.png before the automatic run has been made by the caller, then, for the
// window as it is: control.png, and from one manual normalization with pupils at leftEye and
// rightEye (photo pixels): dialog-photo.png, dialog-facial.png, dialog-paint.png and
// control-manual.png, and the property page: property-page.png. Returns the number of files that
// could not be written.
int MakeScreenshots(MainWindow& window, const QString& folder, QPoint leftEye, QPoint rightEye);
// The empty control before anything is loaded.
bool SaveEmptyControl(const QString& folder);

}  // namespace kestrova::qt
