// What every subcommand shares: GNU option parsing, usage and error messages, the layout of the
// JSON objects, and small file helpers.
#include <getopt.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/FileSafety.h"
#include "hosts/cli/Cli.h"
#include "transfer/TransferError.h"

namespace kestrova::cli {

std::string JsonStringOrNull(std::string_view text) {
    return text.empty() ? std::string("null") : JsonString(text);
}

// Setting a key again replaces its value. The value goes out verbatim, so text must already have
// passed through JsonString, and a key that is not in the layout is stored but never written.
JsonRecord& JsonRecord::Set(std::string_view key, std::string value) {
    values_.insert_or_assign(std::string(key), std::move(value));
    return *this;
}

// Walks the layout and not the map, whose order is alphabetical; that is what fixes the key order.
std::string JsonRecord::Text() const {
    std::string j = "{";
    for (const JsonKey& k : layout_) {
        // Only the opening brace is there before the first key, so that key alone gets no comma.
        if (j.size() > 1) j += ',';
        j += JsonString(k.name);
        j += ':';
        auto it = values_.find(k.name);
        j += it != values_.end() ? it->second : std::string(k.absent);
    }
    return j + "}";
}

// The defaults make a record usable at any stage: a photo that fails early still yields every key,
// with the two verdict flags false and the list of failed checks empty.
const std::vector<JsonKey> kRegisterLayout = {
    {"photo", "null"},          {"run", "null"},
    {"width", "null"},          {"height", "null"},
    {"detection_code", "null"}, {"face_found", "false"},
    {"left_eye", "null"},       {"right_eye", "null"},
    {"pupils", "null"},         {"turn", "null"},
    {"score", "null"},          {"determination_code", "null"},
    {"accepted", "false"},      {"failed_checks", "[]"},
    {"checks", "null"},         {"diagnostics", "null"},
    {"output", "null"},         {"error", "null"},
};

void PrintVersion() {
    std::printf("kestrova %s\n", KESTROVA_VERSION);
}

int UsageError(std::string_view command, std::string_view message) {
    // A string_view need not end in a null byte, so each one is printed with an explicit length.
    std::fprintf(stderr, "kestrova %.*s: %.*s\nTry 'kestrova %.*s --help'.\n", int(command.size()),
                 command.data(), int(message.size()), message.data(), int(command.size()),
                 command.data());
    return kExitUsage;
}

void PrintError(std::string_view command, std::string_view message) {
    std::fprintf(stderr, "kestrova %.*s: %.*s\n", int(command.size()), command.data(),
                 int(message.size()), message.data());
}

// Translates the option table into getopt's two forms and loops until getopt reports the end. The
// callback runs as each option is met, so options before a faulty one, or before --help, have
// already been handed over when this returns early.
int ParseOptions(int argc, char** argv, std::initializer_list<CliOption> options, const char* usage,
                 const std::function<bool(std::string_view name, const char* value)>& onOption,
                 std::vector<std::string>& operands) {
    const std::string command = argv[0];
    std::vector<option> longOptions;
    std::string shortOptions = ":";  // ':' first: report a missing value ourselves
    auto add = [&](const char* name, char shortName, bool hasValue, int id) {
        longOptions.push_back({name, hasValue ? required_argument : no_argument, nullptr, id});
        if (shortName) {
            shortOptions += shortName;
            if (hasValue) shortOptions += ':';
        }
    };
    // Ids start above any character value, so an id can't be confused with a short option, and id
    // - 256 is the option's index both in options and in longOptions. That holds only while help
    // and version are added after the caller's options.
    int id = 256;
    for (const CliOption& o : options)
        add(o.longName, o.shortName, o.hasValue, id++);
    add("help", 'h', false, 'h');
    add("version", 0, false, 'V');
    longOptions.push_back({nullptr, 0, nullptr, 0});

    // getopt names the program by argv[0]; messages below name the subcommand the same way.
    opterr = 0;
    optind = 0;  // a full reset of glibc's state
    for (;;) {
        int index = -1;
        const int c = getopt_long(argc, argv, shortOptions.c_str(), longOptions.data(), &index);
        if (c == -1) break;
        const char* const current = argv[optind - 1];
        if (c == '?') {
            // A value below 256 in an argument with a single dash is an unknown short option; long
            // ones are sorted out below.
            if (optopt && optopt < 256 && current[1] != '-')
                return UsageError(command, std::string("invalid option -- '") + char(optopt) + "'");
            const std::string text = current;
            // Cuts off a value, so "--colour=x" is reported as "--colour".
            const std::string name = text.substr(0, text.find('='));
            if (optopt >= 256)  // a known flag given a value
                return UsageError(command, std::string("option '--") +
                                               longOptions[size_t(optopt - 256)].name +
                                               "' doesn't allow an argument");
            // An abbreviation of several options: name them, as GNU tools do.
            std::string candidates;
            // Counts the long names that begin with what was typed after the two dashes. If a
            // command has an option "verbose", "--ver" matches it and "version", and both are
            // listed.
            int matches = 0;
            for (const option& o : longOptions)
                if (o.name && name.size() > 2 &&
                    std::string_view(o.name).starts_with(name.substr(2))) {
                    candidates += std::string(" '--") + o.name + "'";
                    ++matches;
                }
            if (matches > 1)
                return UsageError(
                    command, "option '" + name + "' is ambiguous; possibilities:" + candidates);
            return UsageError(command, "unrecognized option '" + name + "'");
        }
        if (c == ':') {
            // Options with a long name only carry an id of 256 or more even when given by their
            // short letter's absence, so this branch names a short letter and the next the
            // argument as typed.
            if (optopt && optopt < 256)
                return UsageError(
                    command, std::string("option requires an argument -- '") + char(optopt) + "'");
            return UsageError(command,
                              std::string("option '") + current + "' requires an argument");
        }
        if (c == 'h') {
            std::fputs(usage, stdout);
            return kExitOk;
        }
        if (c == 'V') {
            PrintVersion();
            return kExitOk;
        }
        const CliOption* found = nullptr;
        // A long option comes back as its id and a short one as its letter, so the first is an
        // index and the second has to be searched for.
        if (c >= 256) {
            found = options.begin() + (c - 256);
        } else {
            for (const CliOption& o : options)
                if (o.shortName == c) found = &o;
        }
        if (!found) return UsageError(command, "unrecognized option");
        // The callback has already printed its message, so none is added here.
        if (!onOption(found->longName, found->hasValue ? optarg : nullptr)) return kExitUsage;
    }
    // By default getopt_long moves operands behind the options as it goes, keeping their order, so
    // what is left from optind on is the operands even if options were mixed in between.
    for (int i = optind; i < argc; ++i)
        operands.emplace_back(argv[i]);
    return -1;
}

bool IsUrl(std::string_view s) {
    return s.starts_with("http://") || s.starts_with("https://");
}

std::string Unreadable(const std::string& path) {
    // The shared check: a FIFO or a device is refused without waiting on it.
    std::string why;
    // The descriptor is opened only as a test and closed at once; the result tells how things
    // stood at this moment, and a later open can still fail.
    const int fd = OpenRegularFile(path, &why);
    if (fd < 0) return why;
    ::close(fd);
    return {};
}

// Ignores case, so "loginpw" is treated as secret too. Equal lengths are settled first, which
// keeps the index inside both names; the casts are needed because tolower is undefined for
// negative char values.
bool IsSecretProperty(std::string_view name) {
    if (name.size() != kSecretProperty.size()) return false;
    for (size_t k = 0; k < name.size(); ++k)
        if (std::tolower(static_cast<unsigned char>(name[k])) !=
            std::tolower(static_cast<unsigned char>(kSecretProperty[k])))
            return false;
    return true;
}

// Splits at the first '=', so "A=b=c" gives "A" and "b=c", and "A=" gives an empty value. On
// false, name and value are left as they were.
bool SplitAssignment(std::string_view text, std::string& name, std::string& value) {
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos || eq == 0) return false;
    name = text.substr(0, eq);
    value = text.substr(eq + 1);
    return true;
}

std::string ReadSetFile(std::string_view text, std::string& name, std::string& value) {
    std::string file;
    if (!SplitAssignment(text, name, file) || file.empty())
        return "--set-file wants NAME=FILE, not '" + std::string(text) + "'";
    std::ifstream in(file, std::ios::binary);
    if (!in) return file + ": " + std::strerror(errno);
    value.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Takes off one line ending, whether "\n" or "\r\n": "abc\r\n" becomes "abc", while "abc\n\n"
    // keeps its first newline.
    if (!value.empty() && value.back() == '\n') value.pop_back();
    if (!value.empty() && value.back() == '\r') value.pop_back();
    return {};
}

bool ApplyTimeout(std::string_view command, const char* value) {
    char* end = nullptr;
    errno = 0;
    const double seconds = std::strtod(value, &end);
    // Written as !(seconds > 0) so that NaN is refused along with zero and negatives. Trailing
    // text such as "5s" fails on *end, and the ceiling of one day keeps the conversion to
    // milliseconds within range.
    if (errno || end == value || *end || !(seconds > 0) || seconds > 86400) {
        UsageError(command, std::string("invalid argument '") + value +
                                "' for '--timeout' (seconds, more than 0)");
        return false;
    }
    TransferSettings settings = CurrentTransferSettings();
    // For 2.5 this gives 2500 ms in total, a connection wait of at most 2500 ms and a stall limit
    // of at most 2 s. The two smaller limits are only ever lowered, and the floors of 1 stop a
    // tiny timeout from being truncated to 0.
    const long ms = std::max(1L, long(seconds * 1000));
    settings.totalTimeoutMs = ms;
    settings.connectTimeoutMs = std::min(settings.connectTimeoutMs, ms);
    settings.lowSpeedSeconds = std::min(settings.lowSpeedSeconds, std::max(1L, ms / 1000));
    SetTransferSettings(settings);
    return true;
}

// Judges by the last extension, in lower case, so "face.PNG" is refused. A name without an
// extension, "-" included, or with one that isn't listed is accepted.
std::string NotAJpegName(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    static const char* const kOther[] = {
        ".png", ".gif", ".bmp", ".tif", ".tiff", ".webp", ".heic", ".heif", ".avif", ".jxl", ".ppm",
        ".pgm", ".pnm", ".pbm", ".tga", ".pcx",  ".ico",  ".wbmp", ".wmf",  ".psd",  ".jp2"};
    for (const char* other : kOther)
        if (ext == other)
            return "'" + path + "': the facial image is written as JPEG, not as " + ext.substr(1) +
                   "; give a .jpg name (or - for standard output)";
    return {};
}

std::string WriteOutput(const std::string& path, const std::vector<uint8_t>& bytes,
                        bool noClobber) {
    if (path == "-") {
        // Text still buffered by stdio has to go out first, because write bypasses that buffer and
        // the bytes would overtake it.
        std::fflush(stdout);
        size_t done = 0;
        // write may take only part of the data, so the loop goes on from what was accepted, and it
        // retries when a signal interrupts the call.
        while (done < bytes.size()) {
            const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return std::string("standard output: ") + std::strerror(errno);
            done += size_t(n);
        }
        return {};
    }
    std::string why;
    SafeWriteOptions options{.mode = 0644, .applyUmask = false};
    if (noClobber) options.existing = ExistingFile::kNone;
    if (!WriteFileSafely(path, std::span<const uint8_t>(bytes), options, &why))
        return why.empty() ? path + ": cannot be written" : why;
    return {};
}

std::string OutOfMemoryError(std::string_view during) {
    std::string text = "out of memory " + std::string(during);
    struct rlimit limit {};
    // The soft limit is the one the system enforces, so that is the one named; the shift turns
    // bytes into whole MiB, 536870912 into 512.
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        text += " (the address space is limited to " +
                std::to_string(uint64_t(limit.rlim_cur) >> 20) +
                " MiB, by ulimit -v or --memory-limit)";
    return text;
}

}  // namespace kestrova::cli
