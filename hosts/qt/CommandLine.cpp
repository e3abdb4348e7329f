// kestrova-gui's options. The help text is QCommandLineParser's, with a GNU usage line in front
// so that help2man can make the manual page from it.
#include "hosts/qt/CommandLine.h"

#include <QCommandLineParser>
#include <cstdio>

namespace kestrova::qt {

namespace {

constexpr char kProgram[] = "kestrova-gui";

// Options QGuiApplication and QApplication take from argv themselves. They are accepted here so
// that `kestrova-gui -platform offscreen PHOTO` works as with any Qt program, and hidden from the
// help, which Qt documents.
struct QtOption {
    // Without dashes, as QCommandLineOption wants it.
    const char* name;
    // Must be true for an option followed by a value. Otherwise the parser would take "offscreen"
    // in `-platform offscreen PHOTO` as a positional argument, and PHOTO would be refused as an
    // extra operand.
    bool takesValue;
};
constexpr QtOption kQtOptions[] = {
    {"platform", true},        {"platformpluginpath", true},
    {"platformtheme", true},   {"plugin", true},
    {"qwindowgeometry", true}, {"qwindowicon", true},
    {"qwindowtitle", true},    {"session", true},
    {"display", true},         {"geometry", true},
    {"style", true},           {"stylesheet", true},
    {"qmljsdebugger", true},   {"reverse", false},
    {"widgetcount", false},
};

void PrintUsageError(const QString& message) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kProgram, message.toLocal8Bit().constData(),
                 kProgram);
}

// The argument as the user wrote it for an option the parser did not know by name.
QString OriginalOption(const QStringList& args, const QString& name) {
    // Starts at 1 because args[0] is the program.
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        // What follows "--" is positional even when it starts with a dash, so it cannot be the
        // unknown option.
        if (a == "--") break;
        if (!a.startsWith('-')) continue;
        // Strips the dashes and any "=value" to get the form the parser reports. left() with -1,
        // when there is no '=', keeps the whole string.
        QString bare = a.mid(a.startsWith("--") ? 2 : 1);
        bare = bare.left(bare.indexOf('='));
        // The dashes stay and the value goes: "-colour=red" with the name "colour" gives
        // "-colour".
        if (bare == name) return a.left(a.indexOf('=') < 0 ? a.size() : a.indexOf('='));
    }
    // Reached when no argument matches the name as a whole. The dashes are then chosen by length:
    // "x" gives "-x" and "colour" gives "--colour".
    return (name.size() == 1 ? "-" : "--") + name;
}

// Builds the text for --help from the parser's own, so an option added to the parser shows up here
// without further work.
QString HelpText(const QCommandLineParser& parser) {
    QString text = parser.helpText();
    // Qt's first line names the program as invoked; a manual page wants its name and both forms.
    text.remove(0, text.indexOf('\n') + 1);
    // arg() fills both %1 places before the parser's text is appended, so a percent sign in that
    // text is never taken for a placeholder.
    return QString(
               "Usage: %1 [OPTION]... [PHOTO]\n"
               "  or:  %1 --screenshots DIR --eyes X1,Y1,X2,Y2 [OPTION]... PHOTO\n")
               .arg(kProgram) +
           text;
}

}  // namespace

// Works in stages: declare the options, parse, answer --help and --version, then check the values
// and their combinations. The first problem found is the one reported. The results gather in a
// local object that is moved to *out at the very end, so a return of 0 or 2 leaves the caller's
// object untouched.
int ParseGuiCommandLine(const QStringList& args, GuiCommandLine* out) {
    QCommandLineParser parser;
    // Qt's own options are single-dash words (-platform offscreen).
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        "Open a window hosting the Kestrova photo-registration control. Properties are set\n"
        "before the control's window is created, so a photo given as PHOTO or as InputImageURL\n"
        "is loaded, normalized and assessed as soon as the window opens. Right-click for the\n"
        "context menu, double-click for the manual normalization dialog.");

    const QCommandLineOption help({"h", "help"}, "Display this help and exit.");
    const QCommandLineOption version("version", "Output version information and exit.");
    const QCommandLineOption props(
        "props",
        "Set the properties read from FILE: NAME=VALUE lines; blank lines and lines starting "
        "with # are skipped. May be given more than once; files are read in order, before any "
        "--set.",
        "FILE");
    const QCommandLineOption set("set",
                                 "Set the property NAME (in any case) to VALUE before the window "
                                 "is created. May be given more than once.",
                                 "NAME=VALUE");
    const QCommandLineOption screenshots(
        "screenshots",
        "Render the window, one manual normalization of PHOTO and the property page into PNG "
        "files in DIR and exit, without showing a window.",
        "DIR");
    const QCommandLineOption eyes(
        "eyes", "With --screenshots: the pupils for the manual normalization, in photo pixels.",
        "X1,Y1,X2,Y2");
    const QCommandLineOption module(
        "module",
        "Host the control as other hosts do: created by its ProgID from the module registered "
        "with 'kestrova regsvr' instead of the copy built into this program.");
    const QCommandLineOption described(
        "described",
        "Leave PrecisePupils off, as the control's own default: the described face search and "
        "eye finding alone. This program turns the precise mode on otherwise (before --props "
        "and --set, which may set it too).");
    parser.addOptions({help, version, module, props, set, screenshots, eyes, described});
    for (const QtOption& q : kQtOptions) {
        QCommandLineOption o(q.name, QString(), q.takesValue ? "value" : QString());
        o.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(o);
    }
    parser.addPositionalArgument(
        "PHOTO",
        "The photo to load at start-up: a local path or an http(s) URL; the same as "
        "--set InputImageURL=PHOTO.");

    // parse() only reports failure, whereas process() would print and end the program itself. That
    // keeps the wording and the exit status in this function's hands.
    if (!parser.parse(args)) {
        // The parser gives these names without their dashes, so OriginalOption looks up how the
        // user typed the first one.
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty()) {
            PrintUsageError(
                QString("unrecognized option '%1'").arg(OriginalOption(args, unknown.first())));
        } else {
            QString message = parser.errorText();
            // Fits the parser's sentence to the "program: message" form: the final full stop goes
            // and the first letter becomes small. The empty check protects the access to
            // message[0].
            if (message.endsWith('.')) message.chop(1);
            if (!message.isEmpty()) message[0] = message[0].toLower();
            PrintUsageError(message);
        }
        return 2;
    }
    // Comes before the value checks below, so --help together with a malformed --eyes still prints
    // the help. An unknown option has already ended the call by now.
    if (parser.isSet(help)) {
        std::fputs(HelpText(parser).toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::printf("%s %s\n", kProgram, KESTROVA_VERSION);
        return 0;
    }

    GuiCommandLine line;
    line.propsFiles = parser.values(props);
    line.precise = !parser.isSet(described);
    for (const QString& kv : parser.values(set)) {
        // Only the first '=' splits, so "A=b=c" sets A to "b=c". A position of 0 means an empty
        // name and -1 means no '=' at all, and both are refused. "A=" passes with an empty value.
        const qsizetype eq = kv.indexOf('=');
        if (eq <= 0) {
            PrintUsageError(QString("--set wants NAME=VALUE, not '%1'").arg(kv));
            return 2;
        }
        line.sets.append({kv.left(eq), kv.mid(eq + 1)});
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.size() > 1) {
        PrintUsageError(QString("extra operand '%1'").arg(positional[1]));
        return 2;
    }
    if (!positional.isEmpty()) line.photo = positional.first();
    if (parser.isSet(eyes)) {
        const QStringList parts = parser.value(eyes).split(',');
        for (const QString& p : parts) {
            bool ok = false;
            // Trimming lets "10, 20, 30, 40" through when it is quoted as one argument. At the
            // first part that is not an integer the loop stops and leaves fewer than four values
            // for the check below to catch.
            const int v = p.trimmed().toInt(&ok);
            if (!ok) break;
            line.eyes << v;
        }
        // Both counts are needed. "1,2,x,4" has four parts but yields two values, while
        // "1,2,3,4,x" yields four values but has five parts.
        if (parts.size() != 4 || line.eyes.size() != 4) {
            PrintUsageError(
                QString("--eyes wants X1,Y1,X2,Y2 in pixels, not '%1'").arg(parser.value(eyes)));
            return 2;
        }
    }
    line.screenshotsDir = parser.value(screenshots);
    // Eyes that were given but malformed have already returned, so an empty list here means that
    // --eyes was absent.
    if (parser.isSet(screenshots) && line.eyes.isEmpty()) {
        PrintUsageError("--screenshots needs --eyes X1,Y1,X2,Y2");
        return 2;
    }
    if (parser.isSet(eyes) && !parser.isSet(screenshots)) {
        PrintUsageError("--eyes is only for --screenshots");
        return 2;
    }
    line.fromModule = parser.isSet(module);
    if (line.fromModule && parser.isSet(screenshots)) {
        PrintUsageError("--screenshots renders the control built into this program, not --module");
        return 2;
    }
    *out = std::move(line);
    // Differs from the exit statuses 0 and 2, so the caller can tell "run the window" from "exit
    // now".
    return -1;
}

}  // namespace kestrova::qt
