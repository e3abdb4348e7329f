// What the Qt tests share: one QApplication for the process (offscreen platform), and small
// helpers to read colours of rendered images.
#pragma once

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QTimer>
#include <functional>
#include <string>

namespace kestrova::test {

// The application lives until the process ends: destroying it among the exit handlers would run
// after Qt's own globals are gone.
inline QApplication& App() {
    static int argc = 1;
    static char name[] = "kestrova_qt_tests";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

inline std::string Rgb(QColor c) {
    // Appended, not `"(" + ...`: GCC 12 misreads that as an overlapping copy (-Wrestrict).
    std::string text(1, '(');
    text += std::to_string(c.red()) + ", " + std::to_string(c.green()) + ", ";
    text += std::to_string(c.blue()) + ")";
    return text;
}

inline bool Near(QColor a, QColor b, int tolerance = 2) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Pixels in r that differ from the background colour.
inline int InkPixels(const QImage& img, QRect r, QColor background) {
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (!Near(img.pixelColor(x, y), background, 40)) ++n;
    return n;
}

// Runs f on the next turn of the event loop, once a modal window is up.
inline void WhenModal(std::function<void(QWidget*)> f) {
    QTimer::singleShot(0, [f] {
        QWidget* w = QApplication::activeModalWidget();
        f(w);
    });
}

}  // namespace kestrova::test
