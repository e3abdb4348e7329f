// The command-line host's subcommands. Each subcommand lives in its own cmd_<name>.cpp and
// registers itself with KESTROVA_CLI_COMMAND; main.cpp dispatches on the first argument.
//
// Exit statuses: 0 success (for register: the photo was accepted), 1 the operation failed or the
// photo was not accepted, 2 a usage error or a file that cannot be read.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// A JSON string literal (with quotes). Valid UTF-8 is copied; a byte that is not part of valid
// UTF-8 (a file name in another encoding) is written as the lone surrogate \udc80..\udcff of that
// byte, as Python's surrogateescape does, so that the name comes back byte for byte.
std::string JsonString(std::string_view text);

// "null" for empty text, else JsonString(text).
std::string JsonStringOrNull(std::string_view text);

// One JSON object of a command with a fixed key set and key order: the values are set by key in
// any order, and Text() writes every key of the layout, each missing one with its default.
struct JsonKey {
    const char* name;
    const char* absent;  // the JSON written when the value was not set
};
class JsonRecord {
  public:
    explicit JsonRecord(std::span<const JsonKey> layout) : layout_(layout) {}
    // value is JSON text.
    JsonRecord& Set(std::string_view key, std::string value);
    std::string Text() const;

  private:
    std::span<const JsonKey> layout_;
    std::map<std::string, std::string, std::less<>> values_;
};

// --- Options -------------------------------------------------------------------------------------

// One option of a subcommand. Both -x VALUE, -xVALUE and --long=VALUE, --long VALUE are accepted;
// long names may be abbreviated while unambiguous, and "--" ends the options (GNU conventions).
struct CliOption {
    const char* longName;
    char shortName;  // 0 for none
    bool hasValue;
};

// Parses argv (argv[0] the subcommand's name). Handles --help (printing usage on stdout) and
// --version itself. Calls onOption(longName, value) for every other option in command-line order
// (value null for a flag); it returns false after reporting a usage error with UsageError. The
// operands are collected in order. Returns -1 to go on, or the exit status to end with.
int ParseOptions(int argc, char** argv, std::initializer_list<CliOption> options, const char* usage,
                 const std::function<bool(std::string_view name, const char* value)>& onOption,
                 std::vector<std::string>& operands);

// Prints "kestrova COMMAND: message" and "Try 'kestrova COMMAND --help'." on stderr; returns
// kExitUsage.
int UsageError(std::string_view command, std::string_view message);

// An error that ends a command, on stderr as "kestrova COMMAND: message".
void PrintError(std::string_view command, std::string_view message);

// "kestrova VERSION", the line --version prints.
void PrintVersion();

// --- Shared by the photo commands ----------------------------------------------------------------

bool IsUrl(std::string_view s);

// Empty when path names a readable regular file; the reason otherwise ("PATH: why").
std::string Unreadable(const std::string& path);

// The property whose value is a secret: never printed, never put on a command line.
constexpr std::string_view kSecretProperty = "LoginPW";
// The environment variable that carries it instead.
constexpr const char* kSecretEnvironment = "KESTROVA_LOGINPW";
bool IsSecretProperty(std::string_view name);

// Parses NAME=VALUE (for --set); false when there is no NAME.
bool SplitAssignment(std::string_view text, std::string& name, std::string& value);
// Reads --set-file NAME=FILE: VALUE is FILE's content without one trailing newline. The reason on
// failure.
std::string ReadSetFile(std::string_view text, std::string& name, std::string& value);

// --timeout=SECONDS of the commands that download: every download of this process gives up
// after that long (a positive number, fractions allowed; the connection wait and the stall limit
// are shortened to fit). False after a usage error naming command.
bool ApplyTimeout(std::string_view command, const char* value);

// Empty when path may receive a JPEG; otherwise the reason: its extension names another image
// format (.png, .gif, .bmp, .tif, .webp, ...), so JPEG bytes would go out under a false name.
std::string NotAJpegName(const std::string& path);

// Writes bytes to path through a SafeFileWriter (mode 0644, as a delivered file), or to standard
// output when path is "-". With noClobber an existing path is an error and stays as it is. The
// reason on failure (with the system's), empty on success.
std::string WriteOutput(const std::string& path, const std::vector<uint8_t>& bytes, bool noClobber);

// The error for a std::bad_alloc that reached a command: memory ran out, and where the limit
// comes from when one is set (RLIMIT_AS, as `ulimit -v` or batch's --memory-limit set it).
std::string OutOfMemoryError(std::string_view during);

// The keys of register's JSON object, in order. batch writes the same keys after "path".
extern const std::vector<JsonKey> kRegisterLayout;

}  // namespace kestrova::cli
