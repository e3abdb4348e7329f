// kestrova batch: registers many photos, up to -j of them at once, each in a worker process of
// its own (BatchWorkers). The options come from BatchOptions, the photos and their output names
// from BatchNaming, the report from BatchReport: it is rewritten as photos finish, rows in input
// order, so an interrupted job leaves a report that --resume continues from. This file holds the
// job itself: resume checks, the dry run, and the loop that runs the workers.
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
#include <vector>

#include "hosts/cli/BatchNaming.h"
#include "hosts/cli/BatchOptions.h"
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

volatile sig_atomic_t g_interrupted = 0;  // the signal that stopped the job
// Stores the number and does nothing else: printing, killing workers or writing the report from a
// handler could run in the middle of the same work in the loop.
void OnInterrupt(int signal) {
    g_interrupted = signal;
}

// "1 photo", "2 photos".
std::string Count(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// lstat does not follow links, so a symlink whose target is gone still counts as existing and
// --no-clobber leaves it alone.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Doubles as a marker: finish and Tell recognise a kept photo by its error ending in this text, so
// nothing may be appended after it.
constexpr const char* kKeptSuffix = ": exists; left as it is (--no-clobber)";

// Refuses to resume a report that another shard or listing wrote, or whose rows name outputs
// that this version would name otherwise (its facial JPEGs would then be made a second time under
// the new names, and the old ones left behind).
bool CheckResumable(const Report& report, const Shard& shard, const std::vector<Job>& jobs,
                    std::string& error) {
    const Shard& was = report.shard();
    const std::string name = report.path().string();
    // A report with no recorded shard passes this test and the two after it, even when the present
    // run is a shard.
    if (was.recorded && shard.count == 1) {
        error = name + " is the report of shard " + was.Name() +
                ", not of a whole run; resume it with --shard " + was.Name();
        return false;
    }
    if (was.recorded && (was.index != shard.index || was.count != shard.count)) {
        error = name + " is the report of shard " + was.Name() + ", not of shard " + shard.Name();
        return false;
    }
    // Shares go by position, so one photo added at the front of a listing cut in 3 moves photo 0
    // to position 1, from shard 0 to shard 1. Matching index and count are therefore not enough.
    if (was.recorded && was.listing != shard.listing) {
        error = name + " is the report of shard " + was.Name() + " of another listing (" +
                was.listing + ", now " + shard.listing +
                "): the photos or their order changed since; register into a new report";
        return false;
    }
    for (const Job& job : jobs) {
        const Row* row = report.Find(job.key);
        // A photo without a row, with an error row or with no output cell has no earlier facial
        // JPEG whose name could clash.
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
    BatchOptions options;
    // A status of 0 or more means the run ends here with that exit status; a negative one means
    // carry on.
    if (const int status = ParseBatchOptions(argc, argv, options); status >= 0) return status;
    const auto& inputs = options.inputs;
    const auto& lists = options.lists;
    const auto& passArgs = options.passArgs;
    const auto& outDir = options.outDir;
    const auto& reportPath = options.reportPath;
    const auto& htmlPath = options.htmlPath;
    const auto& secret = options.secret;
    const auto& secretSet = options.secretSet;
    const auto& resume = options.resume;
    const auto& dryRun = options.dryRun;
    const auto& quiet = options.quiet;
    const auto& noClobber = options.noClobber;
    const auto& verbose = options.verbose;
    const auto& shardIndex = options.shardIndex;
    const auto& shardCount = options.shardCount;
    const auto& memoryCap = options.memoryCap;
    const auto& jobsSet = options.jobsSet;
    // A copy, unlike the references above, because the memory cap may lower it further down.
    unsigned jobs = options.jobs;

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
    // With 3 shards, shard 1 takes photos 1, 4, 7 and so on. A plain run has shardCount 1, where
    // every remainder is 0, so index 0 takes the whole listing.
    for (size_t k = 0; k < named.size(); ++k)
        if (long(k % size_t(shardCount)) == shardIndex) all.push_back(named[k]);
    // The digest covers the whole listing and not just this share, so all shards of one run record
    // the same one and merge can compare them. The photo count is the share's own; merge uses it
    // to tell whether a shard was completed.
    Shard shard;
    if (shardCount > 1)
        shard = {shardIndex, shardCount, ListingDigest(listing.photos), all.size(), true};

    std::error_code ec;
    // The shard is part of the default name (report-0-of-3.csv), so shards that register into one
    // folder do not overwrite each other's report.
    std::string defaultReport = "report.csv";
    if (shardCount > 1)
        defaultReport =
            "report-" + std::to_string(shardIndex) + "-of-" + std::to_string(shardCount) + ".csv";
    Report report(reportPath.empty() ? fs::path(outDir) / defaultReport : fs::path(reportPath));
    if (!dryRun) {
        // The result of creating the folder is not tested, since is_directory below decides
        // whether there is a folder to use. A dry run skips this block and creates nothing.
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
    // Runs for a dry run too, which needs the loaded rows to tell which photos are done.
    if (resume && (!report.Load(error) || !CheckResumable(report, shard, all, error))) {
        PrintError(kName, error + (error.ends_with("'kestrova batch'")
                                       ? "; move it away or run without --resume"
                                       : ""));
        return kExitUsage;
    }
    // Must come after CheckResumable, which compares the shard read from the file with this one;
    // set earlier, the report would be compared with itself.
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
            // The jobs in all do not carry the kept error, so the test for an existing output is
            // made again here. Done comes first: a photo with a row is not looked up on disk.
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
    // The link names the running binary whatever argv[0] or the current folder is. On failure
    // read_symlink gives an empty path and argv[0] serves instead.
    setup.self = fs::read_symlink("/proc/self/exe", ec).string();
    if (setup.self.empty()) setup.self = argv[0];
    setup.args = passArgs;
    setup.memoryCap = memoryCap;
    // An inherited value is left out, so setup.env holds at most the one from the options. The '='
    // in the prefix keeps variables whose names merely begin the same way.
    const std::string secretPrefix = std::string(kSecretEnvironment) + "=";
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).rfind(secretPrefix, 0) != 0) setup.env.emplace_back(*e);
    if (secretSet) setup.env.push_back(secretPrefix + secret);
    if (!jobsSet && memoryCap) {
        // Keep the caps of all workers within the machine's memory.
        const unsigned long long memory = MachineMemory();
        // With 8 GiB of memory, a cap of 1 GiB and 16 jobs this gives 8. A cap above the memory
        // divides to 0 and is raised to 1, so a worker can still start. An unknown size (0) leaves
        // jobs as it was.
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
    // The flags stay 0, without SA_RESTART, so a signal ends a waiting call early and the loop
    // soon sees g_interrupted.
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // When the reader of stdout goes away, writes fail instead of killing the job, and the report
    // is still written.
    signal(SIGPIPE, SIG_IGN);

    Progress progress(todo.size(), quiet);
    std::vector<Running> running;
    std::vector<std::optional<Row>> finished(todo.size());
    // next is the first photo not started and printed the first slot not passed on. done counts
    // every row made, worked only those that came from a worker process, so photos with an error
    // before the start are in done alone.
    size_t next = 0, printed = 0, done = 0, worked = 0, errors = 0, accepted = 0;
    auto lastWrite = Clock::now();
    auto finish = [&](size_t index, Row row) {
        // The counters read the row here because it is moved into its slot below.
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
        // Stops at the first empty slot: with 0 and 2 finished only row 0 goes out, and 1 and 2
        // follow together once 1 is in. A moved-from slot still tests as filled, so it is printed
        // that keeps a row from going out twice.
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
            // Takes no worker slot, so a long stretch of kept photos passes in one turn of this
            // inner loop.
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
        // Rebuilt every round, since pipes close and workers come and go.
        std::vector<pollfd> fds;
        for (auto& r : running) {
            if (r.out >= 0) fds.push_back({r.out, POLLIN, 0});
            if (r.err >= 0) fds.push_back({r.err, POLLIN, 0});
        }
        // The 200 ms limit keeps progress and report writes going while workers are silent, and
        // bounds the delay when a signal arrives just before the call.
        if (!fds.empty()) poll(fds.data(), fds.size(), 200);
        for (const auto& p : fds) {
            // A pipe whose writer has closed may raise POLLHUP without POLLIN; the read then
            // returns 0, which is how the end is noticed.
            if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            for (auto& r : running) {
                int* fd = p.fd == r.out ? &r.out : p.fd == r.err ? &r.err : nullptr;
                if (!fd) continue;
                char buf[4096];
                ssize_t n = read(*fd, buf, sizeof buf);
                if (n > 0) {
                    std::string& text = fd == &r.out ? r.outText : r.errText;
                    // Past 1 MiB (1,048,576 bytes) the text is dropped but still read, or the
                    // worker would block on a full pipe and not end.
                    if (text.size() < (1u << 20)) text.append(buf, size_t(n));
                } else if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
                    // The -1 is what lets the worker be reaped below. EINTR and EAGAIN do not get
                    // here and are tried again next round.
                    close(*fd);
                    *fd = -1;
                }
            }
        }
        for (auto it = running.begin(); it != running.end();) {
            // A worker is reaped once both pipes have ended, so RowFor sees its complete output.
            if (it->out >= 0 || it->err >= 0) {
                ++it;
                continue;
            }
            int status = 0;
            if (waitpid(it->pid, &status, 0) < 0) status = 0;
            // Ctrl-C reaches the whole foreground process group, workers included. Without an
            // interrupt of the batch itself, a worker killed by either signal does count as a
            // result and gets a row.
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
        // At most about one rewrite a second, however fast photos finish. A failure here is only
        // printed; the exit status depends on the Write after the loop.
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
        // Runs after all have been signalled, so they shut down side by side, and waits for each
        // one before its output is removed.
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
            // If photo 1 was stopped and 0 and 2 finished, flush halted at 1 and row 2 is passed
            // on here. After an uninterrupted run no slot is left.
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
    // An interrupt outranks errors and a failed write; SIGTERM (15) gives 143.
    if (g_interrupted) return 128 + g_interrupted;  // 130 for Ctrl-C
    if (errors || !written) return kExitFailed;
    return kExitOk;
}

}  // namespace

KESTROVA_CLI_COMMAND(batch, "batch",
                     "register a folder or list of photos into facial JPEGs and a report",
                     RunBatch);

}  // namespace kestrova::cli
