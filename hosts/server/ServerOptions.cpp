// kestrova-server's options, parsed the GNU way as kestrova's are: --opt=value or --opt value,
// unambiguous abbreviations of long options, -h, and -- to end the options.
#include "hosts/server/ServerOptions.h"

#include <getopt.h>

#include <charconv>
#include <fstream>
#include <vector>

namespace kestrova::server {

const char kServerUsage[] =
    "Usage: kestrova-server [OPTION]...\n"
    "A reference registration server for Kestrova: a download program that serves photos from a\n"
    "folder and an upload program that stores posted facial JPEGs with their record keys.\n"
    "\n"
    "Options (a value follows after = or as the next argument; options may be abbreviated\n"
    "while unambiguous):\n"
    "  --root DIR            folder the download program serves (default: .)\n"
    "  --store DIR           folder uploads are stored in as <n>.jpg and <n>.json\n"
    "                        (default: the root folder, so stored faces can be fetched again)\n"
    "  --host ADDR           address to listen on (default: 127.0.0.1, loopback only)\n"
    "  --port N              port to listen on (default: 8080; 0 picks a free port)\n"
    "  --download-path P     path of the download program (default: /download)\n"
    "  --upload-path P       path of the upload program (default: /upload)\n"
    "  --user NAME           require HTTP basic authentication for uploads with this user...\n"
    "  --password-file FILE  ...and the password on the first line of FILE\n"
    "  --max-body BYTES      largest request body accepted (default: 33554432)\n"
    "  --request-timeout S   seconds a request and its reply may take at most (default: 60)\n"
    "  --max-client-connections N\n"
    "                        connections one client address may hold open (default: 16)\n"
    "  --quiet               do not log requests on stderr (each log line otherwise begins\n"
    "                        with the time in UTC, as 2026-12-31T23:59:59Z)\n"
    "  -h, --help            show this text\n"
    "  --version             print the version\n"
    "\n"
    "Download: GET <download-path>?download_file=NAME[&...] answers the file NAME below the root\n"
    "folder; names with \"..\", absolute names and links that lead outside the folder are "
    "refused.\n"
    "Upload: POST <upload-path> with a multipart/form-data body whose part \"upload_file\" holds "
    "the\n"
    "file; the part's content is stored as the multipart rules give it, and every other part is\n"
    "stored as a record key. The reply is JSON naming the stored file.\n"
    "On start the server prints \"listening on http://HOST:PORT\" on stdout. SIGINT or SIGTERM "
    "stop it.\n";

namespace {

// Accepts plain decimal digits that fill the whole text. from_chars takes no plus sign, leading
// space or 0x prefix, and no minus for an unsigned type, so "", "-1", "+5" and "80x" are refused;
// a number too large for size_t comes back as an error code with out untouched.
bool ParseSize(const std::string& text, size_t& out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

// The long options; each takes a value unless listed in kFlags.
const char* const kValued[] = {"root",
                               "store",
                               "host",
                               "port",
                               "download-path",
                               "upload-path",
                               "user",
                               "password-file",
                               "max-body",
                               "request-timeout",
                               "max-client-connections"};
// Order matters here and in kValued: ParseServerOptions numbers both lists in one run and turns an
// id back into a name by its index. A new name also needs a branch in that function, or it would
// be accepted and do nothing.
const char* const kFlags[] = {"help", "version", "quiet"};

// The long options that begin with typed (for an ambiguous abbreviation's message).
std::string Candidates(const std::string& typed) {
    // Each match is appended with a space in front, so "p" gives " '--port' '--password-file'" and
    // a prefix of no option gives an empty string. The caller tells one match from several by
    // these spaces.
    std::string out;
    auto add = [&](const char* name) {
        if (std::string(name).starts_with(typed)) out += std::string(" '--") + name + "'";
    };
    for (const char* n : kValued)
        add(n);
    for (const char* n : kFlags)
        add(n);
    return out;
}

}  // namespace

// Works in two stages: the loop lets getopt_long split argv and stores each value, then the checks
// that involve several options run once all are known, so their order on the command line doesn't
// matter. A repeated option keeps its last value. On false, options may be partly filled.
bool ParseServerOptions(int argc, char** argv, ServerOptions& options, std::string& error) {
    // Distinct values: glibc calls an abbreviation ambiguous only between options that differ.
    std::vector<option> longOptions;
    // Ids start above every character code, so 'h' and the characters getopt_long puts in optopt
    // cannot be mistaken for a long option. An id minus 256 is the index in longOptions: root is
    // 256, port 259, help 267.
    int id = 256;
    for (const char* n : kValued)
        longOptions.push_back({n, required_argument, nullptr, id++});
    for (const char* n : kFlags)
        longOptions.push_back({n, no_argument, nullptr, id++});
    longOptions.push_back({nullptr, 0, nullptr, 0});
    // Keeps getopt_long from printing to stderr itself; the message goes back through error
    // instead.
    opterr = 0;
    optind = 0;  // a full reset of glibc's state
    for (;;) {
        // The leading ':' makes a missing value come back as ':' instead of '?', which keeps the
        // two messages below apart.
        const int c = getopt_long(argc, argv, ":h", longOptions.data(), nullptr);
        if (c == -1) break;
        const std::string current = argv[optind - 1];
        // glibc leaves optopt 0 for an unknown or ambiguous long option, the option's id for a
        // long option whose value is missing or unwanted, and the character itself for a bad short
        // option. The branches below sort the cases by that.
        if (c == '?' || c == ':') {
            const std::string typed = current.substr(0, current.find('='));
            if (c == ':' && (optopt == 0 || optopt >= 256)) {
                error = "option '" + typed + "' requires an argument";
            } else if (c == '?' && optopt == 0 && typed.starts_with("--")) {
                const std::string candidates = Candidates(typed.substr(2));
                // The search starts past the first space, so a hit means a second candidate: "--p"
                // is ambiguous, while "--zzz" has no candidate and is unrecognized.
                error = candidates.find(' ', 1) != std::string::npos
                            ? "option '" + typed + "' is ambiguous; possibilities:" + candidates
                            : "unrecognized option '" + typed + "'";
            } else if (c == '?' && optopt >= 256) {
                error = "option '" + typed + "' doesn't allow an argument";
            } else {
                error = "invalid option -- '" + std::string(1, char(optopt)) + "'";
            }
            return false;
        }
        // Brings -h and abbreviations to the full name the branches compare: "--por" returns 259,
        // entry 3, hence "--port".
        const std::string arg = c == 'h' ? std::string("--help")
                                         : std::string("--") + longOptions[size_t(c - 256)].name;
        // optarg is set whenever a branch below calls this: those options are registered with
        // required_argument, and a missing value has already returned as ':'.
        auto value = [&](std::string& out) {
            out = optarg;
            return true;
        };
        std::string text;
        if (arg == "--help") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else if (arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "--root") {
            if (!value(options.root)) return false;
        } else if (arg == "--store") {
            if (!value(options.store)) return false;
        } else if (arg == "--host") {
            if (!value(options.host)) return false;
        } else if (arg == "--download-path") {
            if (!value(options.downloadPath)) return false;
        } else if (arg == "--upload-path") {
            if (!value(options.uploadPath)) return false;
        } else if (arg == "--user") {
            if (!value(options.user)) return false;
        } else if (arg == "--password-file") {
            if (!value(options.passwordFile)) return false;
        } else if (arg == "--port") {
            size_t port = 0;
            if (!value(text)) return false;
            // Parsed as size_t and bounded before the cast, so a large number is refused rather
            // than wrapped into a valid port.
            if (!ParseSize(text, port) || port > 65535) {
                error = "invalid argument '" + text + "' for '--port' (a number from 0 to 65535)";
                return false;
            }
            options.port = int(port);
        } else if (arg == "--request-timeout" || arg == "--max-client-connections") {
            size_t n = 0;
            if (!value(text)) return false;
            if (!ParseSize(text, n) || n == 0 || n > 86400) {
                error = "invalid argument '" + text + "' for '" + arg + "' (a positive number)";
                return false;
            }
            (arg == "--request-timeout" ? options.requestTimeoutSeconds
                                        : options.maxClientConnections) = int(n);
        } else if (arg == "--max-body") {
            if (!value(text)) return false;
            if (!ParseSize(text, options.maxBodyBytes) || options.maxBodyBytes == 0) {
                error = "invalid argument '" + text +
                        "' for '--max-body' (a positive number of "
                        "bytes)";
                return false;
            }
        }
    }
    if (optind < argc) {
        error = std::string("extra operand '") + argv[optind] + "'";
        return false;
    }
    // Help skips the remaining checks, so it works beside an incomplete set such as --user alone.
    // Errors found in the loop still win.
    if (options.help) return true;
    if (options.user.empty() != options.passwordFile.empty()) {
        error = "--user and --password-file go together";
        return false;
    }
    if (!options.passwordFile.empty()) {
        std::ifstream in(options.passwordFile);
        // getline fails on a file with no bytes; a file whose first line is blank reads well and
        // is caught by the empty check further down.
        if (!in || !std::getline(in, options.password)) {
            error = "cannot read the password file";
            return false;
        }
        // getline drops the newline but not the carriage return of a CRLF file, which would
        // otherwise become part of the password. At most one is removed.
        if (!options.password.empty() && options.password.back() == '\r')
            options.password.pop_back();
        // An empty password would let anyone in who sends none.
        if (options.password.empty()) {
            error = "the password file holds an empty password";
            return false;
        }
    }
    if (options.downloadPath.empty() || options.downloadPath[0] != '/' ||
        options.uploadPath.empty() || options.uploadPath[0] != '/') {
        error = "program paths must begin with /";
        return false;
    }
    if (options.store.empty()) options.store = options.root;
    return true;
}

}  // namespace kestrova::server
