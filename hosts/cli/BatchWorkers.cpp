/*
 * Runs each photo in a child process and turns what that child printed, and how it ended, into a
 * report row. Spawn connects the child's stdout and stderr to pipes and fills a Running; outText
 * and errText must then be collected from those descriptors and the pid waited for before RowFor
 * is called, since RowFor reads just the texts and the wait status. Whether the output path was
 * taken is noted before the fork and travels in Running to RemoveOwnOutput, which RowFor calls for
 * an error row. Progress keeps its own clock and draws on stderr, while the size helpers share no
 * state with the rest.
 */
#include "hosts/cli/BatchWorkers.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "hosts/cli/DiagnosticsFields.h"

namespace kestrova::cli::batch {

namespace {

// Rounds to whole seconds first, so 59.6 prints as "1m00s". From an hour up the seconds are
// dropped: 3725 gives "1h02m". The range test also keeps infinity and huge estimates away from the
// cast to long.
std::string Duration(double seconds) {
    if (seconds < 0 || seconds > 1e7) return "?";
    long s = long(seconds + 0.5);
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%ldh%02ldm", s / 3600, (s / 60) % 60);
    else if (s >= 60)
        std::snprintf(buf, sizeof buf, "%ldm%02lds", s / 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%lds", s);
    return buf;
}

}  // namespace

bool Spawn(const WorkerSetup& setup, const Job& job, Running& r) {
    int outPipe[2], errPipe[2];
    // Close-on-exec keeps these ends out of other workers started meanwhile; a write end held by
    // another worker would delay end-of-file on this one's pipe until that worker exits too.
    if (pipe2(outPipe, O_CLOEXEC) != 0) return false;
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return false;
    }
    std::vector<std::string> args = {setup.self, "register", "--output=" + job.output};
    args.insert(args.end(), setup.args.begin(), setup.args.end());
    // Ends the options, so a photo whose name begins with '-' is still taken as an operand.
    args.push_back("--");
    args.push_back(job.input);
    // Both arrays only point into args and setup.env, so neither may change between here and
    // execve.
    std::vector<char*> argv, envp;
    for (auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : setup.env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    struct stat st {};
    // Must be asked before the fork, as afterwards the worker may already have created the file.
    // lstat also counts a dangling symlink as existing.
    const bool existed = ::lstat(job.output.c_str(), &st) == 0;
    // Everything the child needs is prepared here: between fork and exec it only makes calls
    // that are safe there.
    const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t pid = fork();
    if (pid == 0) {
        // The copies made by dup2 do not inherit close-on-exec, so descriptors 0 to 2 survive the
        // exec while the originals are closed by it.
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        if (devNull >= 0) dup2(devNull, 0);
        // An ignored signal stays ignored across exec, so the defaults are restored for the worker
        // here.
        signal(SIGPIPE, SIG_DFL);
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
#if !defined(__SANITIZE_ADDRESS__)
        // (A sanitizer runtime reserves terabytes of address space: no cap there.)
        if (setup.memoryCap) {
            // Soft and hard limit are set alike, so an unprivileged worker cannot raise its own
            // cap.
            const rlimit cap{setup.memoryCap, setup.memoryCap};
            setrlimit(RLIMIT_AS, &cap);
        }
#endif
        execve(setup.self.c_str(), argv.data(), envp.data());
        // _exit skips the exit handlers and the stdio buffers copied from the parent, which would
        // otherwise be flushed twice. Spawn still returns true in this case; the failure shows up
        // later as a worker with exit status 127.
        _exit(127);
    }
    if (devNull >= 0) close(devNull);
    // The parent has to drop its write ends, or its reads would never reach end-of-file after the
    // worker exits.
    close(outPipe[1]);
    close(errPipe[1]);
    if (pid < 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        return false;
    }
    // Clears texts left from an earlier worker in the same slot. It also resets index to 0, so the
    // caller has to set index after Spawn, not before.
    r = Running{};
    r.pid = pid;
    r.out = outPipe[0];
    r.err = errPipe[0];
    r.job = job;
    r.outputExisted = existed;
    return true;
}

// Because lstat does not follow links, a symlink, directory or device at the path fails the
// regular-file test and stays.
void RemoveOwnOutput(const Running& r) {
    if (r.outputExisted) return;
    struct stat st {};
    if (::lstat(r.job.output.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        ::unlink(r.job.output.c_str());
}

Row RowFor(const Running& r, int status, unsigned long long memoryCap) {
    Row row;
    row.cells["path"] = r.job.input;
    std::string firstLine = r.outText.substr(0, r.outText.find('\n'));
    auto obj = ParseJsonObject(firstLine);
    if (obj) {
        for (const char* c : Columns()) {
            auto it = obj->find(c);
            if (it != obj->end()) row.cells[c] = it->second.ToCell();
        }
        AddDiagnosticsCells(*obj, row.cells);
        // Set again so that nothing copied from the worker's object can replace the path the job
        // was given.
        row.cells["path"] = r.job.input;
    }
    std::string err;
    // The signal is tested first: a worker that was killed is an error even if it had already
    // printed a full object. After a normal exit with an object, err stays empty and the worker's
    // own "error" cell stands.
    if (WIFSIGNALED(status)) {
        err = std::string("worker stopped by signal ") + std::to_string(WTERMSIG(status)) + " (" +
              strsignal(WTERMSIG(status)) + ")";
        if (memoryCap)
            err += "; each worker may use " + std::to_string(memoryCap / kMiB) +
                   " MiB (--memory-limit)";
    } else if (!obj) {
        err = r.errText.substr(0, r.errText.find('\n'));
        if (err.empty())
            err = "worker gave no result (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
    }
    if (!err.empty()) row.cells["error"] = err;
    if (row.error()) {
        // An output that a failed worker may have begun is not a result.
        RemoveOwnOutput(r);
        row.cells["output"] = "";
        if (obj) (*obj)["output"] = JsonValue{};
    }
    // Built last, so that the JSON reflects the output cleared above.
    row.json = RowJson(r.job.input, obj ? &*obj : nullptr, err);
    return row;
}

Progress::Progress(size_t total, bool quiet)
    : total_(total), tty_(isatty(2) == 1), quiet_(quiet), start_(Clock::now()), last_(start_) {}

void Progress::Update(size_t done, size_t worked, bool force) {
    if (quiet_) return;
    const auto now = Clock::now();
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    // A rate only from photos that a worker registered, and only once it means something: rows
    // that were errors from the start take no time.
    std::string rate;
    if (worked > 0 && elapsed >= 1) {
        // With 40 of 100 done, 30 of them worked in 60 s, the rate is 0.5 and the 60 remaining
        // need 120 s: "0.5 photos/s, 2m00s left".
        const double perSecond = double(worked) / elapsed;
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.1f photos/s, %s left", perSecond,
                      Duration(double(total_ - done) / perSecond).c_str());
        rate = buf;
    }
    if (tty_) {
        // shown_ lets the first drawing, and the one after Clear, through without waiting out the
        // 100 ms.
        if (!force && shown_ && now - last_ < std::chrono::milliseconds(100)) return;
        const int width = 30;
        // 45 of 90 fills 15 of the 30 places and the resize pads with dots; a total of 0 shows a
        // full bar instead of dividing by zero.
        int fill = total_ ? int(double(done) / double(total_) * width) : width;
        std::string bar(size_t(fill), '#');
        bar.resize(width, '.');
        std::fprintf(stderr, "\r\033[K[%s] %zu/%zu%s%s", bar.c_str(), done, total_,
                     rate.empty() ? "" : "  ", rate.c_str());
        std::fflush(stderr);
        shown_ = true;
    } else {
        if (!force && now - last_ < std::chrono::seconds(5)) return;
        std::fprintf(stderr, "batch: %zu/%zu done%s%s\n", done, total_, rate.empty() ? "" : ", ",
                     rate.c_str());
    }
    // Reached only when something was printed, so skipped calls do not push the next output back.
    last_ = now;
}

void Progress::Clear() {
    if (quiet_ || !tty_ || !shown_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown_ = false;
}

void Progress::Finish(size_t done, size_t worked) {
    if (quiet_) return;
    Update(done, worked, true);
    if (tty_) std::fputc('\n', stderr);
    shown_ = false;
}

std::optional<unsigned long long> ParseSize(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(text.c_str(), &end, 10);
    // strtoull accepts a minus sign and wraps, which would turn "-1" into the largest value, hence
    // the look at the first character.
    if (errno || end == text.c_str() || text[0] == '-') return std::nullopt;
    std::string suffix = end;
    // One final B is optional: "512MB" equals "512M", and "100B" is plain 100.
    if (!suffix.empty() && (suffix.back() == 'B' || suffix.back() == 'b')) suffix.pop_back();
    unsigned long long unit = 1;
    if (suffix == "K" || suffix == "k")
        unit = 1024;
    else if (suffix == "M" || suffix == "m")
        unit = kMiB;
    else if (suffix == "G" || suffix == "g")
        unit = 1024 * kMiB;
    else if (!suffix.empty())
        return std::nullopt;
    // Dividing the maximum avoids the overflow that n * unit could hit; with G the largest n
    // accepted is 17179869183.
    if (n > ~0ull / unit) return std::nullopt;
    return n * unit;
}

unsigned long long MachineMemory() {
    std::ifstream in("/proc/meminfo");
    unsigned long long total = 0, available = 0;
    for (std::string key; in >> key;) {
        unsigned long long kb = 0;
        in >> kb;
        if (key == "MemTotal:") total = kb * 1024;
        if (key == "MemAvailable:") available = kb * 1024;
        // Drops the rest of the line, the "kB" unit, so the next word read is a key again.
        in.ignore(256, '\n');
    }
    return available ? available : total;
}

}  // namespace kestrova::cli::batch
