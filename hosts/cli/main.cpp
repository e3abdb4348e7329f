// kestrova: the command-line host of the control.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "hosts/cli/Cli.h"

namespace kestrova::cli {

namespace {
std::map<std::string, Command>& Commands() {
    static std::map<std::string, Command> commands;
    return commands;
}

void PrintUsage(FILE* out) {
    std::fprintf(out,
                 "usage: kestrova COMMAND [ARGS...]\n"
                 "       kestrova --help | --version\n\ncommands:\n");
    for (const auto& [name, c] : Commands())
        std::fprintf(out, "  %-10s %s\n", name.c_str(), c.summary);
    std::fprintf(out, "\n'kestrova COMMAND --help' describes one command.\n");
}
}  // namespace

void RegisterCommand(const Command& command) {
    Commands()[command.name] = command;
}

}  // namespace kestrova::cli

int main(int argc, char** argv) {
    using namespace kestrova::cli;
    if (argc < 2) {
        PrintUsage(stderr);
        return kExitUsage;
    }
    if (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") ||
        !std::strcmp(argv[1], "help")) {
        PrintUsage(stdout);
        return kExitOk;
    }
    if (!std::strcmp(argv[1], "--version")) {
        std::printf("kestrova %s\n", KESTROVA_VERSION);
        return kExitOk;
    }
    auto it = Commands().find(argv[1]);
    if (it == Commands().end()) {
        std::fprintf(stderr, "kestrova: unknown command '%s'\n", argv[1]);
        PrintUsage(stderr);
        return kExitUsage;
    }
    return it->second.run(argc - 1, argv + 1);
}
