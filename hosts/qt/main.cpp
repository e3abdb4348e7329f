// kestrova-gui: a window hosting the photo-registration control.
//
//   kestrova-gui [--module] [--props FILE]... [--set NAME=VALUE]... [PHOTO]
//   kestrova-gui --screenshots DIR --eyes X1,Y1,X2,Y2 [--set ...] PHOTO
//
// Properties are set before the control's window is created, so that a photo named by
// InputImageURL is loaded, normalized and assessed at start-up as a web page's parameters would
// make it happen. A PHOTO argument is a shorthand for --set InputImageURL=PHOTO. --screenshots
// renders the window and one manual normalization (pupils at the photo pixels --eyes gives) into
// PNG files and exits. --module hosts the control the way other hosts do, created by its ProgID
// from the registered module (kestrova regsvr) instead of the copy linked into this program.
#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <cstdio>
#include <string>
#include <vector>

#include "control/CActiveKestrovaCtrl.h"
#include "control/Module.h"
#include "control/Registry.h"
#include "hosts/qt/CommandLine.h"
#include "hosts/qt/ControlProperties.h"
#include "hosts/qt/HostedControl.h"
#include "hosts/qt/MainWindow.h"
#include "hosts/qt/Screenshots.h"

namespace {

// The command line is read under a QCoreApplication, which needs no display, so that --help,
// --version and usage errors work anywhere; QApplication comes only when a window is wanted.
// It gets a copy of argv, since Qt may take its own options out of the one it is given.
int ParseArguments(int argc, char** argv, kestrova::qt::GuiCommandLine* line) {
    std::vector<char*> copy(argv, argv + argc + 1);
    int copyCount = argc;
    QCoreApplication core(copyCount, copy.data());
    return kestrova::qt::ParseGuiCommandLine(QCoreApplication::arguments(), line);
}

// Applies --props, then --set, then PHOTO. False after printing why.
bool ApplyProperties(kestrova::CActiveKestrovaCtrl& control,
                     const kestrova::qt::GuiCommandLine& line) {
    std::string error;
    control.m_precisePupils = line.precise;
    for (const QString& file : line.propsFiles) {
        if (!kestrova::qt::LoadPropertiesFile(control, file.toStdString(), &error)) {
            std::fprintf(stderr, "kestrova-gui: %s\n", error.c_str());
            return false;
        }
    }
    for (const auto& [name, value] : line.sets) {
        if (!kestrova::qt::SetPropertyFromText(control, name.toStdString(), value.toStdString(),
                                               &error)) {
            std::fprintf(stderr, "kestrova-gui: %s\n", error.c_str());
            return false;
        }
    }
    if (!line.photo.isEmpty()) {
        // A file named on the command line is local: make it absolute, as local paths are.
        const QFileInfo file(line.photo);
        control.m_inputImageURL =
            file.exists() ? file.absoluteFilePath().toStdString() : line.photo.toStdString();
    }
    return true;
}

// The control the window hosts: the linked one, or with --module one of the registered module
// that takes over its properties. Null after printing why.
std::unique_ptr<kestrova::qt::HostedControl> HostedFor(kestrova::CActiveKestrovaCtrl& control,
                                                       bool fromModule) {
    if (!fromModule) return std::make_unique<kestrova::qt::LinkedControl>(control);
    std::string error;
    auto hosted = kestrova::qt::OpenModuleControl(control, &error);
    if (!hosted) std::fprintf(stderr, "kestrova-gui: %s\n", error.c_str());
    return hosted;
}

}  // namespace

int main(int argc, char** argv) {
    kestrova::qt::GuiCommandLine line;
    if (const int status = ParseArguments(argc, argv, &line); status >= 0) return status;

    QApplication app(argc, argv);
    if (!kestrova::ModuleStartup()) {
        QMessageBox::critical(nullptr, "Kestrova", "Kestrova Initialization Fail");
        return 1;
    }
    int status = 0;
    {
        kestrova::CActiveKestrovaCtrl control;
        std::unique_ptr<kestrova::qt::HostedControl> hosted;  // outlives the window
        if (!ApplyProperties(control, line)) {
            status = 2;
        } else if (!line.screenshotsDir.isEmpty() &&
                   !kestrova::qt::SaveEmptyControl(line.screenshotsDir)) {
            status = 1;
        } else if (hosted = HostedFor(control, line.fromModule); !hosted) {
            status = 1;
        } else {
            kestrova::qt::MainWindow window(*hosted);
            window.controlWidget().CreateControlWindow();
            window.ShowStatus();
            if (!line.screenshotsDir.isEmpty()) {
                const QList<int>& e = line.eyes;
                status = kestrova::qt::MakeScreenshots(window, line.screenshotsDir, {e[0], e[1]},
                                                       {e[2], e[3]}) == 0
                             ? 0
                             : 1;
            } else {
                window.show();
                status = app.exec();
            }
        }
    }
    kestrova::FreeUnusedModules();
    kestrova::ModuleShutdown();
    return status;
}
