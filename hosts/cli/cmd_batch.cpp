// kestrova batch: registers many photos, up to -j of them at once, each in a worker process of
// its own (BatchWorkers). The photos and their output names come from BatchNaming, the report
// from BatchReport: it is rewritten as photos finish, rows in input order, so an interrupted job
// leaves a report that --resume continues from. This file holds the options and the job's loop.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hosts/cli/BatchNaming.h"
#include "hosts/cli/BatchReport.h"
#include "hosts/cli/BatchReview.h"
#include "hosts/cli/BatchWorkers.h"
#include "hosts/cli/Cli.h"
#include "hosts/cli/CliJson.h"

extern char** environ;

namespace kestrova::cli {
namespace {

namespace fs = std::filesystem;
using namespace batch;
using Clock = std::chrono::steady_clock;

constexpr const char* kName = "batch";
// Enough for a photo at the kit's 100-megapixel limit with the engine's working copies.
constexpr unsigned long long kDefaultMemoryCap = 2048 * kMiB;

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
    "      --mode=N, --set=NAME=VALUE, --set-file=NAME=FILE, --auto, --no-orient,\n"
    "      --keep-rejected     passed to every 'kestrova register'; LoginPW reaches the\n"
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

volatile sig_atomic_t g_interrupted = 0;  // the signal that stopped the job
void OnInterrupt(int signal) {
    g_interrupted = signal;
}

// A number from min to max.
bool ParseCount(const char* text, long min, long max, long& n) {
    char* end = nullptr;
    errno = 0;
    n = std::strtol(text, &end, 10);
    return *text && !*end && !errno && n >= min && n <= max;
}

// "1 photo", "2 photos".
std::string Count(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

constexpr const char* kKeptSuffix = ": exists; left as it is (--no-clobber)";

// Refuses to resume a report that another shard or listing wrote, or whose rows name outputs
// that this version would name otherwise (its facial JPEGs would then be made a second time under
// the new names, and the old ones left behind).
bool CheckResumable(const Report& report, const Shard& shard, const std::vector<Job>& jobs,
                    std::string& error) {
    const Shard& was = report.shard();
    const std::string name = report.path().string();
    if (was.recorded && shard.count == 1) {
        error = name + " is the report of shard " + was.Name() +
                ", not of a whole run; resume it with --shard " + was.Name();
        return false;
    }
    if (was.recorded && (was.index != shard.index || was.count != shard.count)) {
        error = name + " is the report of shard " + was.Name() + ", not of shard " + shard.Name();
        return false;
    }
    if (was.recorded && was.listing != shard.listing) {
        error = name + " is the report of shard " + was.Name() + " of another listing (" +
                was.listing + ", now " + shard.listing +
                "): the photos or their order changed since; register into a new report";
        return false;
    }
    for (const Job& job : jobs) {
        const Row* row = report.Find(job.key);
        if (!row || row->error() || row->cell("output").empty()) continue;
        if (PhotoKey(row->cell("output")) != PhotoKey(job.output)) {
            error = name + ": the row of " + job.input + " names its facial JPEG " +
                    row->cell("output") + ", but this version names it " + job.output +
                    " (output names no longer depend on the other photos); register into a new "
                    "folder, or move the report away and run again without --resume";
            return false;
        }
    }
    return true;
}

int RunBatch(int argc, char** argv) {
    std::vector<std::string> inputs, lists, passArgs;
    std::string outDir, reportPath, htmlPath, secret;
    bool resume = false, secretSet = false, jobsSet = false;
    bool dryRun = false, quiet = false, noClobber = false, verbose = false;
    long shardIndex = 0, shardCount = 1;
    unsigned long long memoryCap = kDefaultMemoryCap;
    unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
    if (const char* s = std::getenv(kSecretEnvironment)) {
        secret = s;
        secretSet = true;
    }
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
         {"no-orient", 0, false},
         {"keep-rejected", 0, false},
         {"no-clobber", 'n', false},
         {"dry-run", 0, false},
         {"quiet", 'q', false},
         {"verbose", 'v', false}},
        kUsage,
        [&](std::string_view name, const char* v) {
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
                if (!size || (*size && *size < 64 * kMiB)) {
                    UsageError(kName, std::string("invalid argument '") + v +
                                          "' for '--memory-limit' (0, or 64M or more)");
                    return false;
                }
                memoryCap = *size;
            } else if (a == "mode") {
                const std::string m = v;
                if (m.size() != 1 || m[0] < '0' || m[0] > '3') {
                    UsageError(kName, "invalid argument '" + m +
                                          "' for '--mode' (0 own, 1 reference, 2 to check, "
                                          "3 none)");
                    return false;
                }
                passArgs.push_back("--mode=" + m);
            } else if (a == "set" || a == "set-file") {
                std::string n, value;
                if (a == "set" ? !SplitAssignment(v, n, value) : false) {
                    UsageError(kName, std::string("--set wants NAME=VALUE, not '") + v + "'");
                    return false;
                }
                if (a == "set-file") {
                    if (const std::string why = ReadSetFile(v, n, value); !why.empty()) {
                        UsageError(kName, why);
                        return false;
                    }
                }
                if (IsSecretProperty(n)) {
                    secret = value;
                    secretSet = true;
                } else if (a == "set") {
                    passArgs.push_back("--set=" + std::string(v));
                } else {
                    std::error_code ec;
                    const std::string file = std::string(v).substr(n.size() + 1);
                    passArgs.push_back("--set-file=" + n + "=" + fs::absolute(file, ec).string());
                }
            } else {  // auto, no-orient, keep-rejected
                passArgs.push_back("--" + a);
            }
            return true;
        },
        inputs);
    if (parsed >= 0) return parsed;
    if (inputs.empty() && lists.empty())
        return UsageError(kName, "missing operand: no photos named");
    if (std::count(lists.begin(), lists.end(), "-") > 1)
        return UsageError(kName, "standard input can be read by one '--list -' only");
    if (outDir.empty()) return UsageError(kName, "missing option '--output=OUTDIR'");

    // The whole listing, in a stable order, then this run's share of it: every shard sees the
    // same listing, names its photos alike and knows which other photo holds a name.
    std::string error;
    const Listing listing = Discover(inputs, lists, error);
    if (!error.empty()) {
        PrintError(kName, error);
        return kExitUsage;
    }
    const std::vector<Job> named = AssignOutputs(listing.photos, outDir);
    std::vector<Job> all;
    for (size_t k = 0; k < named.size(); ++k)
        if (long(k % size_t(shardCount)) == shardIndex) all.push_back(named[k]);
    Shard shard;
    if (shardCount > 1)
        shard = {shardIndex, shardCount, ListingDigest(listing.photos), all.size(), true};

    std::error_code ec;
    std::string defaultReport = "report.csv";
    if (shardCount > 1)
        defaultReport =
            "report-" + std::to_string(shardIndex) + "-of-" + std::to_string(shardCount) + ".csv";
    Report report(reportPath.empty() ? fs::path(outDir) / defaultReport : fs::path(reportPath));
    if (!dryRun) {
        fs::create_directories(outDir, ec);
        if (!fs::is_directory(outDir, ec)) {
            PrintError(kName, "cannot create " + outDir + (ec ? ": " + ec.message() : ""));
            return kExitUsage;
        }
        if (!report.CheckWritable(error)) {
            PrintError(kName, error);
            return kExitUsage;
        }
    }
    if (resume && (!report.Load(error) || !CheckResumable(report, shard, all, error))) {
        PrintError(kName, error + (error.ends_with("'kestrova batch'")
                                       ? "; move it away or run without --resume"
                                       : ""));
        return kExitUsage;
    }
    report.SetShard(shard);
    if (verbose && !quiet)
        for (const auto& s : listing.skipped)
            std::fprintf(stderr, "batch: %s: skipped for its extension\n", s.c_str());

    std::vector<std::string> order;
    for (const Job& j : all)
        order.push_back(j.key);
    report.SetOrder(order);
    if (shard.recorded) report.DropOthers();
    std::vector<Job> todo;
    size_t kept = 0;
    for (Job j : all) {
        if (resume && report.Has(j.key)) continue;
        if (noClobber && j.error.empty() && Exists(j.output)) {
            j.error = j.output + kKeptSuffix;
            ++kept;
        }
        todo.push_back(std::move(j));
    }
    const size_t skipped = all.size() - todo.size();

    if (dryRun) {
        static const std::vector<JsonKey> layout = {
            {"path", "null"}, {"output", "null"}, {"action", "null"}, {"error", "null"}};
        for (const Job& j : all) {
            JsonRecord r(layout);
            r.Set("path", JsonString(j.input));
            const bool done = resume && report.Has(j.key);
            const bool exists = noClobber && j.error.empty() && !done && Exists(j.output);
            const char* action = done               ? "done"
                                 : exists           ? "exists"
                                 : !j.error.empty() ? "error"
                                                    : "register";
            r.Set("action", JsonString(action));
            if (j.error.empty() || exists) r.Set("output", JsonString(j.output));
            if (!j.error.empty() && !exists) r.Set("error", JsonString(j.error));
            std::printf("%s\n", r.Text().c_str());
        }
        if (!quiet)
            std::fprintf(stderr, "batch: dry run: %s to register, %zu done, %zu kept; report %s\n",
                         Count(todo.size() - kept, "photo", "photos").c_str(), skipped, kept,
                         report.path().c_str());
        return kExitOk;
    }

    WorkerSetup setup;
    setup.self = fs::read_symlink("/proc/self/exe", ec).string();
    if (setup.self.empty()) setup.self = argv[0];
    setup.args = passArgs;
    setup.memoryCap = memoryCap;
    const std::string secretPrefix = std::string(kSecretEnvironment) + "=";
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).rfind(secretPrefix, 0) != 0) setup.env.emplace_back(*e);
    if (secretSet) setup.env.push_back(secretPrefix + secret);
    if (!jobsSet && memoryCap) {
        // Keep the caps of all workers within the machine's memory.
        const unsigned long long memory = MachineMemory();
        if (memory) jobs = unsigned(std::clamp<unsigned long long>(memory / memoryCap, 1, jobs));
    }

    if (!quiet) {
        const size_t registering = todo.size() - kept;
        const unsigned atOnce = unsigned(std::min<size_t>(jobs, std::max<size_t>(registering, 1)));
        std::string line = "batch: " + Count(registering, "photo", "photos") + " to register";
        if (registering > 1) line += ", " + std::to_string(atOnce) + " at a time";
        if (memoryCap && registering)
            line += std::string(registering > 1 ? ", each" : ",") + " in at most " +
                    std::to_string(memoryCap / kMiB) + " MiB";
        std::fprintf(stderr, "%s\n", line.c_str());
    }

    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    Progress progress(todo.size(), quiet);
    std::vector<Running> running;
    std::vector<std::optional<Row>> finished(todo.size());
    size_t next = 0, printed = 0, done = 0, worked = 0, errors = 0, accepted = 0;
    auto lastWrite = Clock::now();
    auto finish = [&](size_t index, Row row) {
        if (row.error() && !row.cell("error").ends_with(kKeptSuffix)) ++errors;
        if (row.cells["accepted"] == "true") ++accepted;
        ++done;
        finished[index] = std::move(row);
    };
    // A row's error on stderr; a photo kept by --no-clobber is no error, and --quiet hides it.
    auto Tell = [&](const Row& row) {
        if (!row.error()) return;
        const std::string& why = row.cell("error");
        if (!why.ends_with(kKeptSuffix))
            PrintError(kName, why);
        else if (!quiet)
            std::fprintf(stderr, "batch: %s\n", why.c_str());
    };
    // Rows reach stdout and the report in input order: each as soon as those before it are in.
    auto flush = [&]() {
        bool any = false;
        for (; printed < finished.size() && finished[printed]; ++printed) {
            if (!any) progress.Clear();
            any = true;
            Tell(*finished[printed]);
            std::printf("%s\n", finished[printed]->json.c_str());
            report.Add(std::move(*finished[printed]));
        }
        if (any) std::fflush(stdout);
    };

    while (next < todo.size() || !running.empty()) {
        if (g_interrupted) break;
        while (!g_interrupted && running.size() < jobs && next < todo.size()) {
            const Job& job = todo[next];
            Running r;
            if (!job.error.empty()) {
                finish(next, ErrorRow(job.input, job.error));
            } else {
                fs::create_directories(fs::path(job.output).parent_path(), ec);
                if (!Spawn(setup, job, r)) {
                    finish(next, ErrorRow(job.input, std::string("cannot start a worker: ") +
                                                         std::strerror(errno)));
                } else {
                    r.index = next;
                    running.push_back(std::move(r));
                }
            }
            ++next;
        }
        std::vector<pollfd> fds;
        for (auto& r : running) {
            if (r.out >= 0) fds.push_back({r.out, POLLIN, 0});
            if (r.err >= 0) fds.push_back({r.err, POLLIN, 0});
        }
        if (!fds.empty()) poll(fds.data(), fds.size(), 200);
        for (const auto& p : fds) {
            if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            for (auto& r : running) {
                int* fd = p.fd == r.out ? &r.out : p.fd == r.err ? &r.err : nullptr;
                if (!fd) continue;
                char buf[4096];
                ssize_t n = read(*fd, buf, sizeof buf);
                if (n > 0) {
                    std::string& text = fd == &r.out ? r.outText : r.errText;
                    if (text.size() < (1u << 20)) text.append(buf, size_t(n));
                } else if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
                    close(*fd);
                    *fd = -1;
                }
            }
        }
        for (auto it = running.begin(); it != running.end();) {
            if (it->out >= 0 || it->err >= 0) {
                ++it;
                continue;
            }
            int status = 0;
            if (waitpid(it->pid, &status, 0) < 0) status = 0;
            if (g_interrupted && WIFSIGNALED(status) &&
                (WTERMSIG(status) == SIGINT || WTERMSIG(status) == SIGTERM)) {
                // Stopped by the same Ctrl-C: not a result of the photo, done again on resume.
                RemoveOwnOutput(*it);
            } else {
                finish(it->index, RowFor(*it, status, memoryCap));
                ++worked;
            }
            it = running.erase(it);
        }
        flush();
        progress.Update(done, worked);
        if (report.dirty() && Clock::now() - lastWrite > std::chrono::seconds(1)) {
            if (!report.Write(error)) {
                progress.Clear();
                PrintError(kName, error);
            }
            lastWrite = Clock::now();
        }
    }

    if (g_interrupted) {
        // Stop what is running; those photos get no row, so --resume does them again.
        for (auto& r : running)
            kill(r.pid, SIGTERM);
        for (auto& r : running) {
            int status = 0;
            waitpid(r.pid, &status, 0);
            if (r.out >= 0) close(r.out);
            if (r.err >= 0) close(r.err);
            RemoveOwnOutput(r);
        }
    }
    // Rows finished after a gap left by a stopped photo still reach the report.
    for (size_t k = printed; k < finished.size(); ++k)
        if (finished[k]) {
            progress.Clear();
            Tell(*finished[k]);
            std::printf("%s\n", finished[k]->json.c_str());
            report.Add(std::move(*finished[k]));
        }
    std::fflush(stdout);
    progress.Finish(done, worked);
    bool written = report.Write(error);
    if (!written) PrintError(kName, error);
    if (!htmlPath.empty() && !WriteReview(htmlPath, report.Rows(), error)) {
        PrintError(kName, error);
        written = false;
    }
    if (!quiet) {
        std::string line = "batch: " + Count(all.size(), "photo", "photos") + ", " +
                           std::to_string(worked) + " registered now (" + std::to_string(accepted) +
                           " accepted), " + std::to_string(skipped) + " skipped as done";
        if (kept) line += ", " + std::to_string(kept) + " kept (--no-clobber)";
        line += ", " + Count(errors, "error", "errors");
        if (!listing.skipped.empty())
            line += ", " + Count(listing.skipped.size(), "file", "files") +
                    " skipped for the extension";
        if (g_interrupted) line += ", interrupted";
        std::fprintf(stderr, "%s; report %s\n", line.c_str(), report.path().c_str());
    }
    if (g_interrupted) return 128 + g_interrupted;  // 130 for Ctrl-C
    if (errors || !written) return kExitFailed;
    return kExitOk;
}

}  // namespace

KESTROVA_CLI_COMMAND(batch, "batch",
                     "register a folder or list of photos into facial JPEGs and a report",
                     RunBatch);

}  // namespace kestrova::cli
