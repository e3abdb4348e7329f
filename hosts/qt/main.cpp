// kestrova-gui: a window hosting the photo-registration control.
//
//   kestrova-gui [--props FILE] [--set NAME=VALUE]... [PHOTO]
//   kestrova-gui --screenshots DIR --eyes X1,Y1,X2,Y2 [--set ...] PHOTO
//
// Properties are set before the control's window is created, so that a photo named by
// InputImageURL is loaded, normalized and assessed at start-up as a web page's parameters would
// make it happen. A PHOTO argument is a shorthand for --set InputImageURL=PHOTO. --screenshots
// renders the window and one manual normalization (pupils at the photo pixels --eyes gives) into
// PNG files and exits.
#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <cstdio>
#include <cstring>
#include <string>

#include "control/CActiveKestrovaCtrl.h"
#include "control/Module.h"
#include "hosts/qt/ControlProperties.h"
#include "hosts/qt/MainWindow.h"
#include "hosts/qt/Screenshots.h"

namespace {
int Usage() {
    std::fprintf(stderr,
                 "usage: kestrova-gui [--props FILE] [--set NAME=VALUE]... [PHOTO]\n"
                 "       kestrova-gui --screenshots DIR --eyes X1,Y1,X2,Y2 [--set ...] PHOTO\n");
    return 2;
}
}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (!kestrova::ModuleStartup()) {
        QMessageBox::critical(nullptr, "Kestrova", "Kestrova Initialization Fail");
        return 1;
    }
    int status = 0;
    {
        kestrova::CActiveKestrovaCtrl control;
        const QStringList args = app.arguments();
        QString screenshots;
        QList<int> eyes;
        for (qsizetype i = 1; i < args.size(); ++i) {
            const std::string a = args[i].toStdString();
            std::string error;
            const bool takesValue =
                a == "--props" || a == "--set" || a == "--screenshots" || a == "--eyes";
            if (takesValue && i + 1 >= args.size()) return Usage();
            if (a == "--props") {
                if (!kestrova::qt::LoadPropertiesFile(control, args[++i].toStdString(), &error)) {
                    std::fprintf(stderr, "kestrova-gui: %s\n", error.c_str());
                    return 2;
                }
            } else if (a == "--set") {
                const std::string kv = args[++i].toStdString();
                const size_t eq = kv.find('=');
                if (eq == std::string::npos) return Usage();
                if (!kestrova::qt::SetPropertyFromText(control, kv.substr(0, eq), kv.substr(eq + 1),
                                                       &error)) {
                    std::fprintf(stderr, "kestrova-gui: %s\n", error.c_str());
                    return 2;
                }
            } else if (a == "--screenshots") {
                screenshots = args[++i];
            } else if (a == "--eyes") {
                for (const QString& v : args[++i].split(','))
                    eyes << v.toInt();
                if (eyes.size() != 4) return Usage();
            } else if (a == "--help" || a == "-h") {
                Usage();
                return 0;
            } else if (!a.empty() && a[0] != '-') {
                // A file named on the command line is local: make it absolute, as local paths are.
                const QFileInfo file(args[i]);
                control.m_inputImageURL = file.exists() ? file.absoluteFilePath().toStdString() : a;
            } else {
                return Usage();
            }
        }
        if (!screenshots.isEmpty() && !kestrova::qt::SaveEmptyControl(screenshots)) return 1;
        kestrova::qt::MainWindow window(control);
        window.controlWidget().CreateControlWindow();
        window.ShowStatus();
        if (!screenshots.isEmpty()) {
            if (eyes.size() != 4) return Usage();
            status = kestrova::qt::MakeScreenshots(window, screenshots, {eyes[0], eyes[1]},
                                                   {eyes[2], eyes[3]}) == 0
                         ? 0
                         : 1;
        } else {
            window.show();
            status = app.exec();
        }
    }
    kestrova::ModuleShutdown();
    return status;
}
