// kestrova-gui: a window hosting the photo-registration control.
//
//   kestrova-gui [--props FILE] [--set NAME=VALUE]... [PHOTO]
//
// Properties are set before the control's window is created, so that a photo named by
// InputImageURL is loaded, normalized and assessed at start-up as a web page's parameters would
// make it happen. A PHOTO argument is a shorthand for --set InputImageURL=PHOTO.
#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstring>
#include <string>

#include "control/CActiveKestrovaCtrl.h"
#include "control/Module.h"
#include "hosts/qt/ControlProperties.h"
#include "hosts/qt/MainWindow.h"

namespace {
int Usage() {
    std::fprintf(stderr, "usage: kestrova-gui [--props FILE] [--set NAME=VALUE]... [PHOTO]\n");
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
        for (qsizetype i = 1; i < args.size(); ++i) {
            const std::string a = args[i].toStdString();
            std::string error;
            if ((a == "--props" || a == "--set") && i + 1 >= args.size()) return Usage();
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
            } else if (a == "--help" || a == "-h") {
                Usage();
                return 0;
            } else if (!a.empty() && a[0] != '-') {
                control.m_inputImageURL = a;
            } else {
                return Usage();
            }
        }
        kestrova::qt::MainWindow window(control);
        window.controlWidget().CreateControlWindow();
        window.ShowStatus();
        window.show();
        status = app.exec();
    }
    kestrova::ModuleShutdown();
    return status;
}
