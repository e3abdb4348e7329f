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
    for (const auto& [name, c] : Commands()) std::fprintf(out, "  %-10s %s\n", name.c_str(), c.summary);
    std::fprintf(out, "\n'kestrova COMMAND --help' describes one command.\n");
}
}  // namespace

void RegisterCommand(const Command& command) { Commands()[command.name] = command; }

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    size_t i = 0;
    auto escapeByte = [&](unsigned char b) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", b);
        out += buf;
    };
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
            ++i;
        } else if (c == '\n') {
            out += "\\n";
            ++i;
        } else if (c == '\r') {
            out += "\\r";
            ++i;
        } else if (c == '\t') {
            out += "\\t";
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            escapeByte(c);
            ++i;
        } else if (c < 0x80) {
            out += char(c);
            ++i;
        } else {
            // Copy a well-formed UTF-8 sequence; escape a stray byte.
            int len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
            bool valid = len > 0 && i + len <= text.size() && !(c == 0xC0 || c == 0xC1);
            for (int k = 1; valid && k < len; ++k)
                valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
            if (valid) {
                out.append(text.substr(i, len));
                i += len;
            } else {
                escapeByte(c);
                ++i;
            }
        }
    }
    out += '"';
    return out;
}

}  // namespace kestrova::cli

int main(int argc, char** argv) {
    using namespace kestrova::cli;
    if (argc < 2) {
        PrintUsage(stderr);
        return kExitUsage;
    }
    if (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "help")) {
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
