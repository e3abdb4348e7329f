// kestrova: the command-line host of the control.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "hosts/cli/Cli.h"

namespace kestrova::cli {

namespace {
// Built on the first call, so a command that registers itself before main runs still finds a
// constructed table. The map keeps names sorted, which sets the order both in the usage text and
// in the list that RunHelp prints for a wrong name.
std::map<std::string, Command>& Commands() {
    static std::map<std::string, Command> commands;
    return commands;
}

void PrintUsage(FILE* out) {
    std::fprintf(out,
                 "Usage: kestrova COMMAND [OPTION]... [ARGUMENT]...\n"
                 "  or:  kestrova help COMMAND\n"
                 "Registers portrait photos: finds the face and both pupils, makes the 120 x 160\n"
                 "normalized facial image, judges whether it suits registration, compares two\n"
                 "faces and drives the control like a script host.\n\n"
                 "Commands:\n");
    for (const auto& [name, c] : Commands())
        std::fprintf(out, "  %-10s %s\n", name.c_str(), c.summary);
    std::fprintf(out,
                 "\n"
                 "  -h, --help     display this help and exit\n"
                 "      --version  output version information and exit\n"
                 "\n"
                 "'kestrova help COMMAND' or 'kestrova COMMAND --help' describes one command.\n");
}

// Gets argc and argv already moved past the program name, so argv[0] is "help": for 'kestrova help
// a b' argc is 3 and the extra operand reported is b.
int RunHelp(int argc, char** argv) {
    if (argc == 1) {
        PrintUsage(stdout);
        return kExitOk;
    }
    if (argc > 2) return UsageError("help", std::string("extra operand '") + argv[2] + "'");
    auto it = Commands().find(argv[1]);
    if (it == Commands().end()) {
        std::string names;
        for (const auto& [name, c] : Commands())
            names += (names.empty() ? "" : ", ") + name;
        return UsageError("help", std::string("unrecognized command '") + argv[1] +
                                      "' (the commands are " + names + ")");
    }
    // run takes a writable char**, so the option needs an array of its own. The null entry ends
    // the list as in main's argv and is not part of the count of 2.
    char help[] = "--help";
    char* args[] = {argv[1], help, nullptr};
    return it->second.run(2, args);
}
}  // namespace

void RegisterCommand(const Command& command) {
    // A second command with the same name replaces the first.
    Commands()[command.name] = command;
}

}  // namespace kestrova::cli

int main(int argc, char** argv) {
    using namespace kestrova::cli;
    if (argc < 2) {
        std::fputs("kestrova: missing command\nTry 'kestrova --help'.\n", stderr);
        return kExitUsage;
    }
    // The built-in words are tested before the table, so a command registered under one of them
    // could not be reached.
    if (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
        PrintUsage(stdout);
        return kExitOk;
    }
    if (!std::strcmp(argv[1], "help")) return RunHelp(argc - 1, argv + 1);
    if (!std::strcmp(argv[1], "--version")) {
        PrintVersion();
        return kExitOk;
    }
    auto it = Commands().find(argv[1]);
    if (it == Commands().end()) {
        if (argv[1][0] == '-')
            std::fprintf(stderr, "kestrova: unrecognized option '%s'\n", argv[1]);
        else
            std::fprintf(stderr, "kestrova: unrecognized command '%s'\n", argv[1]);
        std::fputs("Try 'kestrova --help'.\n", stderr);
        return kExitUsage;
    }
    // The command sees its own name as argv[0], and what it returns becomes the exit status.
    return it->second.run(argc - 1, argv + 1);
}
