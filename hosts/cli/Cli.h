// The command-line host's subcommands. Each subcommand lives in its own cmd_<name>.cpp and
// registers itself with KESTROVA_CLI_COMMAND; main.cpp dispatches on the first argument.
//
// Exit statuses: 0 success (for register: the photo was accepted), 1 the operation failed or the
// photo was not accepted, 2 a usage error or a file that cannot be read.
#pragma once

#include <string>
#include <string_view>

namespace kestrova::cli {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

struct Command {
    const char* name;
    const char* summary;  // one line for the command list
    // argv[0] is the subcommand's name; the rest are its arguments.
    int (*run)(int argc, char** argv);
};

void RegisterCommand(const Command& command);

struct CommandRegistrar {
    explicit CommandRegistrar(const Command& command) { RegisterCommand(command); }
};

#define KESTROVA_CLI_COMMAND(ident, name, summary, fn) \
    static ::kestrova::cli::CommandRegistrar kestrova_cli_##ident({name, summary, fn})

// A JSON string literal (with quotes) of UTF-8 text; bytes that are not valid UTF-8 are written
// as \u00XX escapes of the byte so that the output stays valid JSON.
std::string JsonString(std::string_view text);

}  // namespace kestrova::cli
