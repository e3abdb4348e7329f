// The command line of kestrova-gui, parsed with QCommandLineParser before anything needs a
// display: --help, --version and usage errors are answered on a machine without one.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <utility>

namespace kestrova::qt {

struct GuiCommandLine {
    QStringList propsFiles;                   // --props FILE, in the order given
    QList<std::pair<QString, QString>> sets;  // --set NAME=VALUE, in the order given
    QString photo;                            // PHOTO, empty when none
    QString screenshotsDir;                   // --screenshots DIR, empty when not asked
    QList<int> eyes;                          // --eyes X1,Y1,X2,Y2: four values or none
    bool fromModule = false;                  // --module
    bool precise = true;                      // PrecisePupils on, unless --described
};

// Parses args (args[0] is the program). Returns -1 when the window should run, with *out filled;
// otherwise the exit status, after printing the help or version on stdout (0) or a usage error
// with a hint on stderr (2). Qt's own GUI options (-platform, -style, ...) are accepted and left
// for QApplication, which reads them from argv itself.
int ParseGuiCommandLine(const QStringList& args, GuiCommandLine* out);

}  // namespace kestrova::qt
