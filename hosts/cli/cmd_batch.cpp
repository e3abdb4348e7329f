// kestrova batch: registers many photos. Each photo runs in its own `kestrova register` process
// (the engine is one per process, and a photo that brings a worker down costs only its own row);
// up to -j of them run at once. Rows reach the report as photos finish, so an interrupted job
// leaves a report that --resume continues from.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hosts/cli/Cli.h"
#include "hosts/cli/CliJson.h"

extern char** environ;

namespace kestrova::cli {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kUsage =
    "usage: kestrova batch INPUT... -o OUTDIR [-j N] [--report FILE] [--resume]\n"
    "                      [--mode N] [--set NAME=VALUE]...\n"
    "\n"
    "Registers every photo named: files, folders (searched recursively for .jpg .jpeg .png .bmp\n"
    ".gif .tif .tiff .pcx .tga .ico .wbmp .wmf) and http URLs. Each accepted photo gives one "
    "facial\n"
    "JPEG (with the normalization mark) in OUTDIR, at the photo's path relative to its input "
    "folder\n"
    "with the extension .jpg.\n"
    "\n"
    "  -o OUTDIR        where the facial JPEGs and (by default) the report go\n"
    "  -j N             photos registered at once, each in its own process (default: all cores)\n"
    "  --report FILE    the report, one row per photo; FILE ending in .json gives a JSON array,\n"
    "                   anything else CSV (default OUTDIR/report.csv)\n"
    "  --resume         keep the rows of an earlier run's report and skip those photos (photos\n"
    "                   whose row records an error are tried again)\n"
    "  --mode N, --set NAME=VALUE   passed to every 'kestrova register'\n"
    "\n"
    "stdout: one JSON object per photo as it finishes (the 'register' fields plus \"path\").\n"
    "stderr: progress (a bar on a terminal, plain lines otherwise) and a summary.\n"
    "Report columns: path, detection_code, determination_code, score, accepted, failed_checks,\n"
    "left_eye, right_eye, output, error.\n"
    "Exit status: 0 every photo has a row without error; 1 some photo failed to load or the job "
    "was\n"
    "interrupted (Ctrl-C: running photos are stopped, the report stays consistent); 2 usage.\n";

const char* const kColumns[] = {"path",     "detection_code", "determination_code", "score",
                                "accepted", "failed_checks",  "left_eye",           "right_eye",
                                "output",   "error"};

volatile sig_atomic_t g_interrupted = 0;
void OnInterrupt(int) {
    g_interrupted = 1;
}

struct Job {
    std::string input;   // path or URL as the worker gets it
    std::string output;  // facial JPEG path
};

struct Row {
    std::map<std::string, std::string> cells;  // column -> text
    std::string json;                          // the row as one JSON object
    bool error() const {
        auto it = cells.find("error");
        return it != cells.end() && !it->second.empty();
    }
};

bool IsUrl(const std::string& s) {
    return s.rfind("http://", 0) == 0 || s.rfind("https://", 0) == 0;
}

bool IsPhotoName(const fs::path& p) {
    static const std::set<std::string> kExt = {".jpg",  ".jpeg", ".png", ".bmp", ".gif",  ".tif",
                                               ".tiff", ".pcx",  ".tga", ".ico", ".wbmp", ".wmf"};
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return kExt.count(ext) > 0;
}

std::string CsvCell(const std::string& s) {
    if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// Splits one CSV record (as CsvCell writes them); false when quoting is broken.
bool SplitCsv(const std::string& line, std::vector<std::string>& out) {
    out.clear();
    std::string cell;
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                cell += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                cell += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            out.push_back(cell);
            cell.clear();
        } else {
            cell += c;
        }
    }
    if (quoted) return false;
    out.push_back(cell);
    return true;
}

// The output name for a photo: its path below the input folder, extension .jpg, made unique.
std::string OutputFor(const fs::path& outDir, const fs::path& relative,
                      std::set<std::string>& taken) {
    fs::path base = outDir / relative;
    base.replace_extension();
    std::string candidate = base.string() + ".jpg";
    for (int n = 2; taken.count(candidate); ++n)
        candidate = base.string() + "-" + std::to_string(n) + ".jpg";
    taken.insert(candidate);
    return candidate;
}

std::string UrlStem(const std::string& url) {
    std::string s = url;
    if (auto q = s.find_first_of("?#"); q != std::string::npos) s = s.substr(0, q);
    auto slash = s.find_last_of('/');
    std::string name = slash == std::string::npos ? s : s.substr(slash + 1);
    if (name.empty() || name.find("..") != std::string::npos) name = "download";
    return name;
}

class Report {
  public:
    Report(fs::path path) : path_(std::move(path)), json_(path_.extension() == ".json") {}

    // Reads an earlier run's rows; false (with a message) when the file exists but is unreadable.
    bool Load(std::string& error) {
        std::error_code ec;
        if (!fs::exists(path_, ec)) return true;
        std::ifstream in(path_);
        if (!in) {
            error = "cannot read the report " + path_.string();
            return false;
        }
        std::string line;
        if (json_) {
            while (std::getline(in, line)) {
                while (!line.empty() && (line.back() == ',' || line.back() == '\r'))
                    line.pop_back();
                if (line.empty() || line == "[" || line == "]") continue;
                auto obj = ParseJsonObject(line);
                if (!obj) continue;  // a line cut short by a crash: that photo is redone
                Row row;
                for (const char* c : kColumns) {
                    auto it = obj->find(c);
                    row.cells[c] = it == obj->end() ? "" : it->second.ToCell();
                }
                row.json = line;
                Keep(std::move(row));
            }
            return true;
        }
        std::vector<std::string> header, cells;
        if (!std::getline(in, line) || !SplitCsv(line, header)) return true;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!SplitCsv(line, cells) || cells.size() != header.size()) continue;
            Row row;
            for (size_t k = 0; k < header.size(); ++k)
                row.cells[header[k]] = cells[k];
            Keep(std::move(row));
        }
        return true;
    }

    bool Has(const std::string& input) const {
        auto it = rows_.find(input);
        return it != rows_.end() && !it->second.error();
    }

    void Add(Row row) {
        Keep(std::move(row));
        dirty_ = true;
    }

    // Rewrites the whole report through a temporary file, so a crash or Ctrl-C at any moment
    // leaves either the old or the new report, never half of one.
    bool Write(std::string& error) {
        fs::path tmp = path_;
        tmp += ".tmp";
        {
            std::ofstream out(tmp, std::ios::trunc);
            if (!out) {
                error = "cannot write the report " + tmp.string();
                return false;
            }
            if (json_) {
                out << "[\n";
                for (size_t k = 0; k < order_.size(); ++k)
                    out << rows_[order_[k]].json << (k + 1 < order_.size() ? ",\n" : "\n");
                out << "]\n";
            } else {
                for (size_t k = 0; k < std::size(kColumns); ++k)
                    out << (k ? "," : "") << kColumns[k];
                out << "\n";
                for (const auto& key : order_) {
                    Row& r = rows_[key];
                    for (size_t k = 0; k < std::size(kColumns); ++k)
                        out << (k ? "," : "") << CsvCell(r.cells[kColumns[k]]);
                    out << "\n";
                }
            }
            out.flush();
            if (!out) {
                error = "cannot write the report " + tmp.string() + " (disk full?)";
                return false;
            }
        }
        std::error_code ec;
        fs::rename(tmp, path_, ec);
        if (ec) {
            error = "cannot replace the report " + path_.string() + ": " + ec.message();
            return false;
        }
        dirty_ = false;
        return true;
    }

    bool dirty() const { return dirty_; }
    const fs::path& path() const { return path_; }

  private:
    void Keep(Row row) {
        std::string key = row.cells["path"];
        if (row.json.empty()) {
            std::string j = "{";
            for (size_t k = 0; k < std::size(kColumns); ++k)
                j += std::string(k ? "," : "") + JsonString(kColumns[k]) + ":" +
                     JsonString(row.cells[kColumns[k]]);
            row.json = j + "}";
        }
        if (!rows_.count(key)) order_.push_back(key);
        rows_[key] = std::move(row);
    }

    fs::path path_;
    bool json_;
    bool dirty_ = false;
    std::map<std::string, Row> rows_;
    std::vector<std::string> order_;
};

struct Running {
    pid_t pid = -1;
    int out = -1;  // worker's stdout
    int err = -1;  // worker's stderr
    std::string outText, errText;
    Job job;
};

bool Spawn(const std::string& self, const Job& job, const std::vector<std::string>& passArgs,
           Running& r) {
    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0) return false;
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return false;
    }
    std::vector<std::string> args = {self, "register", job.input, "-o", job.output};
    args.insert(args.end(), passArgs.begin(), passArgs.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, self.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(outPipe[1]);
    close(errPipe[1]);
    if (rc != 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        return false;
    }
    r = Running{};
    r.pid = pid;
    r.out = outPipe[0];
    r.err = errPipe[0];
    r.job = job;
    return true;
}

// Turns a finished worker's output into a report row.
Row RowFor(const Running& r, int status) {
    Row row;
    row.cells["path"] = r.job.input;
    std::string firstLine = r.outText.substr(0, r.outText.find('\n'));
    auto obj = ParseJsonObject(firstLine);
    if (obj) {
        for (const char* c : kColumns) {
            auto it = obj->find(c);
            if (it != obj->end()) row.cells[c] = it->second.ToCell();
        }
        row.cells["path"] = r.job.input;
        JsonObject withPath = *obj;
        JsonValue p;
        p.kind = JsonValue::Kind::kString;
        p.text = r.job.input;
        withPath["path"] = p;
        std::string j = "{";
        bool first = true;
        for (const auto& [k, v] : withPath) {
            j += std::string(first ? "" : ",") + JsonString(k) + ":" + v.ToJson();
            first = false;
        }
        row.json = j + "}";
    }
    std::string err;
    if (WIFSIGNALED(status)) {
        err = std::string("worker stopped by signal ") + std::to_string(WTERMSIG(status));
    } else if (!obj) {
        err = r.errText.substr(0, r.errText.find('\n'));
        if (err.empty())
            err = "worker gave no result (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
    }
    if (!err.empty()) {
        row.cells["error"] = err;
        row.json.clear();
    }
    if (row.error()) {
        // An output that a failed worker may have begun is not a result.
        std::error_code ec;
        fs::remove(r.job.output, ec);
        row.cells["output"] = "";
    }
    return row;
}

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

class Progress {
  public:
    Progress(size_t total) : total_(total), tty_(isatty(2)), start_(Clock::now()), last_(start_) {}

    void Update(size_t done, bool force = false) {
        auto now = Clock::now();
        double elapsed = std::chrono::duration<double>(now - start_).count();
        double rate = elapsed > 0 ? double(done) / elapsed : 0;
        double left = rate > 0 ? double(total_ - done) / rate : -1;
        if (tty_) {
            if (!force && now - last_ < std::chrono::milliseconds(100)) return;
            const int width = 30;
            int fill = total_ ? int(double(done) / double(total_) * width) : width;
            std::string bar(size_t(fill), '#');
            bar.resize(width, '.');
            std::fprintf(stderr, "\r[%s] %zu/%zu  %.1f photos/s  %s left   ", bar.c_str(), done,
                         total_, rate, Duration(left).c_str());
            if (done == total_ || force) std::fprintf(stderr, "\n");
        } else {
            if (!force && now - last_ < std::chrono::seconds(5)) return;
            std::fprintf(stderr, "batch: %zu/%zu done, %.1f photos/s, %s left\n", done, total_,
                         rate, Duration(left).c_str());
        }
        last_ = now;
    }

  private:
    size_t total_;
    bool tty_;
    Clock::time_point start_, last_;
};

int Usage(const char* message) {
    if (message) std::fprintf(stderr, "kestrova batch: %s\n\n", message);
    std::fputs(kUsage, stderr);
    return kExitUsage;
}

int RunBatch(int argc, char** argv) {
    std::vector<std::string> inputs, passArgs;
    std::string outDir, reportPath;
    bool resume = false;
    unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](const char* what) -> const char* {
            if (i + 1 >= argc) return nullptr;
            (void)what;
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return kExitOk;
        } else if (a == "-o" || a == "--output") {
            const char* v = value("-o");
            if (!v) return Usage("-o needs a folder");
            outDir = v;
        } else if (a == "-j" || a == "--jobs") {
            const char* v = value("-j");
            char* end = nullptr;
            long n = v ? std::strtol(v, &end, 10) : 0;
            if (!v || *end || n < 1 || n > 256) return Usage("-j needs a number from 1 to 256");
            jobs = unsigned(n);
        } else if (a == "--report") {
            const char* v = value("--report");
            if (!v) return Usage("--report needs a file");
            reportPath = v;
        } else if (a == "--resume") {
            resume = true;
        } else if (a == "--mode" || a == "--set") {
            const char* v = value(a.c_str());
            if (!v) return Usage((a + " needs a value").c_str());
            passArgs.push_back(a);
            passArgs.push_back(v);
        } else if (!a.empty() && a[0] == '-') {
            return Usage(("unknown option " + a).c_str());
        } else {
            inputs.push_back(a);
        }
    }
    if (inputs.empty()) return Usage("no photos named");
    if (outDir.empty()) return Usage("-o OUTDIR is required");

    std::error_code ec;
    fs::create_directories(outDir, ec);
    if (!fs::is_directory(outDir, ec)) {
        std::fprintf(stderr, "kestrova batch: cannot create %s\n", outDir.c_str());
        return kExitUsage;
    }
    fs::path outAbs = fs::absolute(outDir);
    Report report(reportPath.empty() ? outAbs / "report.csv" : fs::absolute(reportPath));
    std::string error;
    if (resume && !report.Load(error)) {
        std::fprintf(stderr, "kestrova batch: %s\n", error.c_str());
        return kExitUsage;
    }

    // Gather the photos in a stable order.
    std::vector<Job> all;
    std::set<std::string> taken, seen;
    for (const std::string& in : inputs) {
        if (IsUrl(in)) {
            if (seen.insert(in).second) all.push_back({in, OutputFor(outAbs, UrlStem(in), taken)});
            continue;
        }
        fs::path p = fs::absolute(in);
        if (fs::is_directory(p, ec)) {
            std::vector<fs::path> found;
            for (auto it = fs::recursive_directory_iterator(
                     p, fs::directory_options::skip_permission_denied, ec);
                 it != fs::recursive_directory_iterator(); it.increment(ec)) {
                if (ec) break;
                if (it->is_regular_file(ec) && IsPhotoName(it->path())) found.push_back(it->path());
            }
            std::sort(found.begin(), found.end());
            for (const auto& f : found) {
                std::string key = f.lexically_normal().string();
                if (seen.insert(key).second)
                    all.push_back({key, OutputFor(outAbs, f.lexically_relative(p), taken)});
            }
        } else if (fs::exists(p, ec)) {
            std::string key = p.lexically_normal().string();
            if (seen.insert(key).second)
                all.push_back({key, OutputFor(outAbs, p.filename(), taken)});
        } else {
            std::fprintf(stderr, "kestrova batch: %s does not exist\n", in.c_str());
            return kExitUsage;
        }
    }
    std::vector<Job> todo;
    for (const Job& j : all)
        if (!(resume && report.Has(j.input))) todo.push_back(j);
    const size_t skipped = all.size() - todo.size();

    std::string self = fs::read_symlink("/proc/self/exe", ec).string();
    if (self.empty()) self = argv[0];

    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    Progress progress(todo.size());
    std::vector<Running> running;
    size_t next = 0, done = 0, errors = 0, accepted = 0;
    auto lastWrite = Clock::now();

    while ((next < todo.size() || !running.empty())) {
        if (g_interrupted) break;
        while (!g_interrupted && running.size() < jobs && next < todo.size()) {
            Running r;
            if (!Spawn(self, todo[next], passArgs, r)) {
                Row row;
                row.cells["path"] = todo[next].input;
                row.cells["error"] = std::string("cannot start a worker: ") + std::strerror(errno);
                report.Add(std::move(row));
                ++errors;
                ++done;
            } else {
                running.push_back(std::move(r));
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
            Row row = RowFor(*it, status);
            if (row.error()) ++errors;
            if (row.cells["accepted"] == "true") ++accepted;
            std::printf("%s\n", row.json.c_str());
            std::fflush(stdout);
            report.Add(std::move(row));
            ++done;
            it = running.erase(it);
        }
        progress.Update(done);
        if (report.dirty() && Clock::now() - lastWrite > std::chrono::seconds(1)) {
            if (!report.Write(error)) std::fprintf(stderr, "kestrova batch: %s\n", error.c_str());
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
            fs::remove(r.job.output, ec);
        }
        progress.Update(done, true);
    }
    bool written = report.Write(error);
    if (!written) std::fprintf(stderr, "kestrova batch: %s\n", error.c_str());
    std::fprintf(stderr,
                 "batch: %zu photos, %zu registered now (%zu accepted), %zu skipped as done, %zu "
                 "errors%s; report %s\n",
                 all.size(), done, accepted, skipped, errors, g_interrupted ? ", interrupted" : "",
                 report.path().c_str());
    if (g_interrupted || errors || !written) return kExitFailed;
    return kExitOk;
}

}  // namespace

KESTROVA_CLI_COMMAND(batch, "batch",
                     "register a folder or list of photos into facial JPEGs and a report",
                     RunBatch);

}  // namespace kestrova::cli
