// The options of kestrova batch, its usage text and their checks.
#include "hosts/cli/BatchOptions.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "hosts/cli/BatchWorkers.h"
#include "hosts/cli/Cli.h"

namespace kestrova::cli::batch {

namespace {

namespace fs = std::filesystem;

// The command name handed to UsageError with each complaint.
constexpr const char* kName = "batch";

// The limits and defaults told here are plain text: a change to the option table, or to a check in
// ParseBatchOptions, must be repeated here.
constexpr const char* kUsage =
    "Usage: kestrova batch [OPTION]... -o OUTDIR INPUT...\n"
    "  or:  kestrova batch [OPTION]... -o OUTDIR --list=FILE\n"
    "Register every photo named: files, folders (searched recursively for .jpg .jpeg .png .bmp\n"
    ".gif .tif .tiff .pcx .tga .ico .wbmp .wmf), http(s) URLs and the lines of list files. Each\n"
    "accepted photo gives one facial JPEG (with the normalization mark) in OUTDIR, at the photo's\n"
    "path relative to its input folder; a name ending in .jpg is kept, any other gets .jpg\n"
    "appended (a.jpeg -> a.jpeg.jpg). A file named here goes to its file name, a relative path\n"
    "of a list keeps its folders, a URL goes to HOST[_PORT]/PATH (its query added to the name).\n"
    "Where two photos come to one name, the first listed keeps it and the others get an error.\n"
    "\n"
    "Options:\n"
    "  -o, --output=OUTDIR     where the facial JPEGs and (by default) the report go\n"
    "      --list=FILE         also register the photos of FILE, one path or URL a line (blank\n"
    "                          lines skipped); '-' reads standard input\n"
    "  -j, --jobs=N            photos registered at once (default: the number of cores, fewer\n"
    "                          when N times the memory cap would exceed the available memory)\n"
    "      --memory-limit=SIZE the address-space cap of each worker, in bytes or with a K, M\n"
    "                          or G suffix; 0 for none (default 2G)\n"
    "      --report=FILE       the report, one row per photo in input order; FILE ending in\n"
    "                          .json gives a JSON array, anything else CSV (default\n"
    "                          OUTDIR/report.csv, or OUTDIR/report-K-of-N.csv with --shard)\n"
    "      --resume            keep the rows of the report an earlier run wrote and skip those\n"
    "                          photos (photos whose row records an error are tried again); a\n"
    "                          file that is not such a report, or the report of another shard\n"
    "                          or listing, is refused\n"
    "      --shard=K/N         register only share K of N (K from 0 to N-1): every N-th photo\n"
    "                          of the listing, starting at the K-th, for array jobs; 'kestrova\n"
    "                          merge' joins the shards' reports\n"
    "      --html=FILE         also write FILE, a page to review the photos: each one's\n"
    "                          thumbnail beside its facial image, verdict, failed checks and\n"
    "                          diagnostics flags, with a filter by verdict and by check\n"
    "  -n, --no-clobber        leave an output that exists as it is (the photo's row says so)\n"
    "      --dry-run           register nothing: list each photo and where its output would go\n"
    "  -q, --quiet             no progress and no summary on stderr (errors are still shown)\n"
    "  -v, --verbose           also name the files of the folders skipped for their extension\n"
    "      --mode=N, --set=NAME=VALUE, --set-file=NAME=FILE, --auto, --described,\n"
    "      --no-orient, --keep-rejected\n"
    "                          passed to every 'kestrova register'; LoginPW reaches the\n"
    "                          workers through their environment, never their command line\n"
    "  -h, --help              display this help and exit\n"
    "      --version           output version information and exit\n"
    "\n"
    "stdout: one JSON object per photo, in input order (\"path\" and then the 'register' fields);\n"
    "paths are written as given. With --dry-run, one object per photo with \"path\", \"output\",\n"
    "\"action\" (register, done, exists or error) and \"error\".\n"
    "stderr: progress (a bar on a terminal, plain lines otherwise) and a summary.\n"
    "Report columns: path, detection_code, determination_code, score, accepted, failed_checks,\n"
    "left_eye, right_eye, output, error, then the diagnostics: eye_distance_px, sharpness,\n"
    "blurred, exposure_mean, clipped_share, clipped_dark, clipped_bright, exposure,\n"
    "roll_degrees, faces_seen, grey, chroma, cast_a, cast_b (see the README). A shard's report\n"
    "starts with a line that names its share and listing. A missing input, a photo that does\n"
    "not load and an output that would replace an input photo are rows with their error.\n"
    "\n"
    "Exit status: 0 every photo has a row without error; 1 some photo had an error or the report\n"
    "could not be written; 2 usage, or a report that cannot be written or resumed; 130\n"
    "interrupted by Ctrl-C (143 by SIGTERM): running photos are stopped and get no row, the\n"
    "report stays consistent.\n";

// A number from min to max.
bool ParseCount(const char* text, long min, long max, long& n) {
    // An empty text, trailing characters and a value too large for long (errno) all fail: "", "8x"
    // and "0" are refused for 1 to 256. Leading blanks and a plus sign pass, as strtol skips them.
    // n is overwritten even on failure, so callers parse into a local and copy it only after
    // success.
    char* end = nullptr;
    errno = 0;
    n = std::strtol(text, &end, 10);
    return *text && !*end && !errno && n >= min && n <= max;
}

}  // namespace

// Returns -1 when the batch may go on; any other value comes from ParseOptions or UsageError and
// ends the command. The options are filled in as they are read, so o may be half set when the
// result is not -1.
int ParseBatchOptions(int argc, char** argv, BatchOptions& o) {
    // These references are the fields of o itself: whatever the handler below assigns is already
    // in the caller's structure.
    auto& inputs = o.inputs;
    auto& lists = o.lists;
    auto& passArgs = o.passArgs;
    auto& outDir = o.outDir;
    auto& reportPath = o.reportPath;
    auto& htmlPath = o.htmlPath;
    auto& secret = o.secret;
    auto& secretSet = o.secretSet;
    auto& resume = o.resume;
    auto& dryRun = o.dryRun;
    auto& quiet = o.quiet;
    auto& noClobber = o.noClobber;
    auto& verbose = o.verbose;
    auto& shardIndex = o.shardIndex;
    auto& shardCount = o.shardCount;
    auto& memoryCap = o.memoryCap;
    auto& jobsSet = o.jobsSet;
    unsigned& jobs = o.jobs;
    // hardware_concurrency() may return 0 when the number is unknown, and the batch needs at least
    // one job. jobsSet tells this default from a number the user gave.
    jobs = std::max(1u, std::thread::hardware_concurrency());
    // Read before the command line, so that a secret given with --set or --set-file replaces the
    // one from the environment. secretSet keeps an empty secret apart from none at all.
    if (const char* s = std::getenv(kSecretEnvironment)) {
        secret = s;
        secretSet = true;
    }
    // Each entry is the long name, the short letter (0 for none) and whether a value follows. A
    // new option also needs its own branch in the handler: a name without one reaches the last
    // branch and is passed on to the workers.
    const int parsed = ParseOptions(
        argc, argv,
        {{"output", 'o', true},
         {"list", 0, true},
         {"html", 0, true},
         {"jobs", 'j', true},
         {"report", 0, true},
         {"resume", 0, false},
         {"shard", 0, true},
         {"memory-limit", 0, true},
         {"mode", 0, true},
         {"set", 0, true},
         {"set-file", 0, true},
         {"auto", 0, false},
         {"described", 0, false},
         {"no-orient", 0, false},
         {"keep-rejected", 0, false},
         {"no-clobber", 'n', false},
         {"dry-run", 0, false},
         {"quiet", 'q', false},
         {"verbose", 'v', false}},
        kUsage,
        [&](std::string_view name, const char* v) {
            // The handler runs once per option. It returns false after it has reported the mistake
            // itself, and true to carry on. A repeated single-valued option keeps its last value,
            // while lists and passed arguments add up.
            const std::string a(name);
            if (a == "output") {
                outDir = v;
            } else if (a == "list") {
                lists.emplace_back(v);
            } else if (a == "html") {
                htmlPath = v;
            } else if (a == "no-clobber") {
                noClobber = true;
            } else if (a == "dry-run") {
                dryRun = true;
            } else if (a == "quiet") {
                quiet = true;
            } else if (a == "verbose") {
                verbose = true;
            } else if (a == "jobs") {
                long n = 0;
                if (!ParseCount(v, 1, 256, n)) {
                    UsageError(kName, std::string("invalid argument '") + v +
                                          "' for '--jobs' (a number from 1 to 256)");
                    return false;
                }
                jobs = unsigned(n);
                jobsSet = true;
            } else if (a == "report") {
                reportPath = v;
            } else if (a == "resume") {
                resume = true;
            } else if (a == "shard") {
                const std::string text = v;
                const size_t slash = text.find('/');
                // The count is parsed first because it bounds the index: for 3/4, n becomes 4 and
                // K may be 0 to 3, so 4/4 is refused. In 1/2/3 the part after the first slash is
                // "2/3", which fails as a number.
                long k = 0, n = 0;
                if (slash == std::string::npos ||
                    !ParseCount(text.substr(slash + 1).c_str(), 1, 1'000'000, n) ||
                    !ParseCount(text.substr(0, slash).c_str(), 0, n - 1, k)) {
                    UsageError(kName, "invalid argument '" + text +
                                          "' for '--shard' (K/N with K from 0 to N-1)");
                    return false;
                }
                shardIndex = k;
                shardCount = n;
            } else if (a == "memory-limit") {
                auto size = ParseSize(v);
                // 0 is let through and means no cap. Any other size must reach 64 MiB: 32M is
                // refused, 64M is accepted.
                if (!size || (*size && *size < 64 * kMiB)) {
                    UsageError(kName, std::string("invalid argument '") + v +
                                          "' for '--memory-limit' (0, or 64M or more)");
                    return false;
                }
                memoryCap = *size;
            } else if (a == "mode") {
                const std::string m = v;
                // Exactly one digit from 0 to 3, so "10" and "01" fail here, once, and not in
                // every worker.
                if (m.size() != 1 || m[0] < '0' || m[0] > '3') {
                    UsageError(kName, "invalid argument '" + m +
                                          "' for '--mode' (0 own, 1 reference, 2 to check, "
                                          "3 none)");
                    return false;
                }
                passArgs.push_back("--mode=" + m);
            } else if (a == "set" || a == "set-file") {
                std::string n, value;
                // Only --set is split here; for --set-file the condition is false and ReadSetFile
                // below fills n and value instead.
                if (a == "set" ? !SplitAssignment(v, n, value) : false) {
                    UsageError(kName, std::string("--set wants NAME=VALUE, not '") + v + "'");
                    return false;
                }
                if (a == "set-file") {
                    // An empty answer means success. The file is read at this point even when only
                    // its name is passed on, so an unreadable one stops the batch before any photo
                    // is tried.
                    if (const std::string why = ReadSetFile(v, n, value); !why.empty()) {
                        UsageError(kName, why);
                        return false;
                    }
                }
                // This test must come before anything is added to passArgs: arguments of a running
                // process can be seen by other users of the machine. The secret is kept in its own
                // field, whichever of the two options brought it.
                if (IsSecretProperty(n)) {
                    secret = value;
                    secretSet = true;
                } else if (a == "set") {
                    passArgs.push_back("--set=" + std::string(v));
                } else {
                    std::error_code ec;
                    // Skips the name and its "=": with n "Memo", the argument Memo=a.txt is cut at
                    // 5 and leaves a.txt. This relies on n being as long as the name that was
                    // typed.
                    const std::string file = std::string(v).substr(n.size() + 1);
                    // The path is made absolute so that it names the same file whatever the
                    // current folder of the process that opens it. The contents read above are not
                    // passed on.
                    passArgs.push_back("--set-file=" + n + "=" + fs::absolute(file, ec).string());
                }
            } else {  // auto, described, no-orient, keep-rejected
                // These flags take no value and go on under the same name.
                passArgs.push_back("--" + a);
            }
            return true;
        },
        inputs);
    // Must precede the checks below, or a command that is already finished would also get a
    // complaint about missing photos.
    if (parsed >= 0) return parsed;
    if (inputs.empty() && lists.empty())
        return UsageError(kName, "missing operand: no photos named");
    // The first reader uses up standard input, so a second "-" would find nothing and add no
    // photos. Ordinary list files may be repeated, since Discover drops photos it has seen.
    if (std::count(lists.begin(), lists.end(), "-") > 1)
        return UsageError(kName, "standard input can be read by one '--list -' only");
    // Also catches --output= with an empty value. Whether the folder exists is not looked at here.
    if (outDir.empty()) return UsageError(kName, "missing option '--output=OUTDIR'");
    return -1;
}

}  // namespace kestrova::cli::batch
