// kestrova batch: registers many photos. Each photo runs in its own `kestrova register` process
// (the engine is one per process, and a photo that brings a worker down costs only its own row);
// up to -j of them run at once, each under a memory cap. The report is rewritten as photos
// finish, rows in input order, so an interrupted job leaves a report that --resume continues
// from.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/FileSafety.h"
#include "hosts/cli/Cli.h"
#include "hosts/cli/CliJson.h"
#include "hosts/cli/DiagnosticsFields.h"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace kestrova::cli {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kName = "batch";
constexpr unsigned long long kMiB = 1024ull * 1024;
// Enough for a photo at the kit's 100-megapixel limit with the engine's working copies.
constexpr unsigned long long kDefaultMemoryCap = 2048 * kMiB;

constexpr const char* kUsage =
    "Usage: kestrova batch [OPTION]... -o OUTDIR INPUT...\n"
    "Register every photo named: files, folders (searched recursively for .jpg .jpeg .png .bmp\n"
    ".gif .tif .tiff .pcx .tga .ico .wbmp .wmf) and http(s) URLs. Each accepted photo gives one\n"
    "facial JPEG (with the normalization mark) in OUTDIR, at the photo's path relative to its\n"
    "input folder with the extension .jpg (a URL's at HOST[_PORT]/PATH, its query added to the\n"
    "name). Each photo runs in its own 'kestrova register' process.\n"
    "\n"
    "Options:\n"
    "  -o, --output=OUTDIR     where the facial JPEGs and (by default) the report go\n"
    "  -j, --jobs=N            photos registered at once (default: the number of cores, fewer\n"
    "                          when N times the memory cap would exceed the available memory)\n"
    "      --memory-limit=SIZE the address-space cap of each worker, in bytes or with a K, M\n"
    "                          or G suffix; 0 for none (default 2G)\n"
    "      --report=FILE       the report, one row per photo in input order; FILE ending in\n"
    "                          .json gives a JSON array, anything else CSV (default\n"
    "                          OUTDIR/report.csv, or OUTDIR/report-K-of-N.csv with --shard)\n"
    "      --resume            keep the rows of the report an earlier run wrote and skip those\n"
    "                          photos (photos whose row records an error are tried again); a\n"
    "                          file that is not such a report is refused\n"
    "      --shard=K/N         register only share K of N (K from 0 to N-1): every N-th photo\n"
    "                          of the sorted list, starting at the K-th, for array jobs\n"
    "      --mode=N, --set=NAME=VALUE, --set-file=NAME=FILE, --auto, --no-orient,\n"
    "      --keep-rejected     passed to every 'kestrova register'; LoginPW reaches the\n"
    "                          workers through their environment, never their command line\n"
    "  -h, --help              display this help and exit\n"
    "      --version           output version information and exit\n"
    "\n"
    "stdout: one JSON object per photo, in input order (\"path\" and then the 'register' fields).\n"
    "stderr: progress (a bar on a terminal, plain lines otherwise) and a summary.\n"
    "Report columns: path, detection_code, determination_code, score, accepted, failed_checks,\n"
    "left_eye, right_eye, output, error, then the diagnostics: eye_distance_px, sharpness,\n"
    "blurred, exposure_mean, clipped_share, clipped_dark, clipped_bright, exposure,\n"
    "roll_degrees, faces_seen, grey, chroma, cast_a, cast_b (see the README). A missing input, a "
    "photo that does not load and an\n"
    "output that would replace an input photo are rows with their error.\n"
    "\n"
    "Exit status: 0 every photo has a row without error; 1 some photo had an error or the report\n"
    "could not be written; 2 usage, or a report that cannot be written or resumed; 130\n"
    "interrupted by Ctrl-C (143 by SIGTERM): running photos are stopped and get no row, the\n"
    "report stays consistent.\n";

// These names are the CSV header, the cell keys of a Row and what Load compares an old header
// with. Adding, renaming or moving a column therefore makes --resume refuse CSV reports written
// before the change.
const std::vector<const char*> kColumns =
    WithDiagnosticsColumns({"path", "detection_code", "determination_code", "score", "accepted",
                            "failed_checks", "left_eye", "right_eye", "output", "error"});

// The JSON object of a row: "path", then the keys of register's object.
const std::vector<JsonKey>& BatchLayout() {
    // Built on the first call and then shared, so it does not depend on the order in which globals
    // are initialized.
    static const std::vector<JsonKey> layout = [] {
        std::vector<JsonKey> l = {{"path", "null"}};
        l.insert(l.end(), kRegisterLayout.begin(), kRegisterLayout.end());
        return l;
    }();
    return layout;
}

// The handler only stores here and the main loop looks at it between steps, since little else may
// be done inside a signal handler. The number is kept for the exit status.
volatile sig_atomic_t g_interrupted = 0;  // the signal that stopped the job
void OnInterrupt(int signal) {
    g_interrupted = signal;
}

// input is also the key of the photo's row in the report, so it must be the same text in each run
// for --resume to find it.
struct Job {
    std::string input;   // path or URL as the worker gets it
    std::string output;  // facial JPEG path
    std::string error;   // set when the photo cannot be tried (it gets this error row)
};

// cells feed a CSV report and the error and accepted tests; json feeds stdout and a JSON report.
// Whoever changes a result must change both, as RowFor does when it empties the output.
struct Row {
    std::map<std::string, std::string> cells;  // column -> text
    std::string json;                          // the row as one JSON object
    // A JSON null turns into an empty cell, so an "error" of null counts as no error.
    bool error() const {
        auto it = cells.find("error");
        return it != cells.end() && !it->second.empty();
    }
};

// The one place that builds a row's JSON object: from the worker's object when there is one.
std::string RowJson(const std::string& path, const JsonObject* worker, const std::string& error) {
    // Without a worker's object the row still names the photo, under "photo" as well as "path". An
    // empty error leaves alone the one the worker's object may carry.
    JsonRecord j(BatchLayout());
    if (worker)
        for (const auto& [key, value] : *worker)
            j.Set(key, value.ToJson());
    else
        j.Set("photo", JsonString(path));
    j.Set("path", JsonString(path));
    if (!error.empty()) j.Set("error", JsonString(error));
    return j.Text();
}

// For a photo that no worker ran for; the cells not set here are written as empty ones.
Row ErrorRow(const std::string& path, const std::string& error) {
    Row row;
    row.cells["path"] = path;
    row.cells["error"] = error;
    row.json = RowJson(path, nullptr, error);
    return row;
}

bool IsPhotoName(const fs::path& p) {
    // Applied only to files found inside folders; a file named on the command line is tried
    // whatever its extension.
    static const std::set<std::string> kExt = {".jpg",  ".jpeg", ".png", ".bmp", ".gif",  ".tif",
                                               ".tiff", ".pcx",  ".tga", ".ico", ".wbmp", ".wmf"};
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return kExt.count(ext) > 0;
}

// Quotes a cell only when it holds a separator, a quote or a line break, and doubles the quotes
// inside: a"b is written as "a""b".
std::string CsvCell(const std::string& s) {
    if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// Splits CSV text as CsvCell writes it into records; a quoted cell may hold commas, quotes and
// line breaks. False when the quoting is broken.
bool ParseCsv(const std::string& text, std::vector<std::vector<std::string>>& records) {
    records.clear();
    std::vector<std::string> record;
    std::string cell;
    // any tells a record that has begun from the end of the text. It is needed because cell alone
    // can't show that: after "a," at the end of the text the cell is empty, yet a last empty cell
    // is still due.
    bool quoted = false, any = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // Two quotes in a row inside a quoted cell stand for one; this must be tested before
            // the single quote, which closes the cell.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                cell += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                cell += c;
            }
            continue;
        }
        if (c == '"') {
            if (!cell.empty()) return false;  // a quote inside an unquoted cell
            quoted = any = true;
        } else if (c == ',') {
            record.push_back(std::move(cell));
            cell.clear();
            any = true;
        } else if (c == '\n' || c == '\r') {
            // CR LF counts as one line end; otherwise the LF would add a record with a single
            // empty cell.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            record.push_back(std::move(cell));
            cell.clear();
            records.push_back(std::move(record));
            record.clear();
            any = false;
        } else {
            cell += c;
            any = true;
        }
    }
    if (quoted) return false;
    // The last record may lack its line break.
    if (any || !cell.empty()) {
        record.push_back(std::move(cell));
        records.push_back(std::move(record));
    }
    return true;
}

// The output name for a photo: its path below the input folder, extension .jpg, made unique.
// relative keeps its extension unless stem says it has none to drop.
std::string OutputFor(const fs::path& outDir, const fs::path& relative,
                      std::set<std::string>& taken, bool stem = false) {
    // a/b.png gives a/b.jpg below outDir. If a/b.bmp follows, that name is in taken and it becomes
    // a/b-2.jpg, the next one a/b-3.jpg. The numbers depend on the order of the calls, so the
    // photos must come in a stable order.
    fs::path base = outDir / relative;
    if (!stem) base.replace_extension();
    std::string candidate = base.string() + ".jpg";
    for (int n = 2; taken.count(candidate); ++n)
        candidate = base.string() + "-" + std::to_string(n) + ".jpg";
    taken.insert(candidate);
    return candidate;
}

// A name made safe as one path component.
std::string SafeComponent(std::string s) {
    // Separators and control characters become underscores, so the result can't add a folder
    // level. The names . and .. and an empty one become _, and a leading dot is replaced so that
    // no hidden file results.
    for (char& c : s)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
    if (s.empty() || s == "." || s == "..") return "_";
    if (s[0] == '.') s[0] = '_';
    return s;
}

// Where a URL's facial JPEG goes below OUTDIR, without extension: HOST[_PORT]/PATH, the query
// added to the last name, so that the same URL always gets the same name.
fs::path UrlRelative(const std::string& url) {
    // HOST:8080/a/b.png?x=1 after the scheme gives HOST_8080/a/b_x=1. The text must contain "://";
    // the caller passes only what IsUrl accepts.
    std::string rest = url.substr(url.find("://") + 3);
    // The fragment is cut before the query is looked for, because a question mark behind the #
    // belongs to the fragment.
    if (auto hash = rest.find('#'); hash != std::string::npos) rest.resize(hash);
    std::string query;
    if (auto q = rest.find('?'); q != std::string::npos) {
        query = rest.substr(q + 1);
        rest.resize(q);
    }
    const size_t slash = rest.find('/');
    std::string host = rest.substr(0, slash);
    // A login written before the host is dropped and so does not show up in a folder name.
    if (auto at = host.rfind('@'); at != std::string::npos) host = host.substr(at + 1);
    std::replace(host.begin(), host.end(), ':', '_');
    fs::path rel = SafeComponent(host);
    std::vector<std::string> names;
    for (size_t at = slash; at != std::string::npos && at < rest.size();) {
        const size_t next = rest.find('/', at + 1);
        const std::string name =
            rest.substr(at + 1, next == std::string::npos ? next : next - at - 1);
        // Empty names and dot names are left out rather than resolved, so the path can't climb out
        // of the host's folder.
        if (!name.empty() && name != "." && name != "..") names.push_back(SafeComponent(name));
        at = next;
    }
    if (names.empty()) names.push_back("index");
    if (!query.empty()) {
        // The photo's extension is dropped before the query is added. The query may hold a dot
        // itself, which is why OutputFor is told not to cut an extension here: b_v=1.2 would lose
        // its .2.
        names.back() = fs::path(names.back()).stem().string() + "_" + SafeComponent(query);
    } else {
        names.back() = fs::path(names.back()).stem().string();
    }
    for (const auto& n : names)
        rel /= n;
    return rel;
}

// The report in memory: rows_ holds the rows by input, order_ the sequence in which they are
// written. The expected order of calls is CheckWritable, Load when resuming, SetOrder, then Add
// and Write as photos finish. SetOrder comes after Load so that old rows are sorted in among the
// new inputs. Paths ending in exactly .json select the JSON form, all others CSV.
class Report {
  public:
    Report(fs::path path) : path_(std::move(path)), json_(path_.extension() == ".json") {}

    // Reads the rows of a report an earlier run wrote; false (with a message) when the file
    // exists but cannot be read or is not such a report: it is never overwritten then.
    bool Load(std::string& error) {
        std::error_code ec;
        // A report that is missing, or empty as below, is no error: --resume then simply starts
        // from nothing.
        if (!fs::exists(path_, ec)) return true;
        std::ifstream in(path_, std::ios::binary);
        if (!in) {
            error = "cannot read the report " + path_.string() + ": " + std::strerror(errno);
            return false;
        }
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        if (text.empty()) return true;
        const std::string refuse = path_.string() +
                                   " is not a report of 'kestrova batch'; move it away or run "
                                   "without --resume";
        if (json_) {
            // Reads the layout Render writes, not JSON in general: a line with [, one object per
            // line, a line with ]. The same array spread over lines in another way is refused.
            // Without the closing bracket the file counts as incomplete.
            std::istringstream lines(text);
            std::string line;
            bool opened = false, closed = false;
            while (std::getline(lines, line)) {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (line.empty()) continue;
                if (closed) break;
                if (!opened) {
                    if (line != "[") break;
                    opened = true;
                    continue;
                }
                if (line == "]") {
                    closed = true;
                    continue;
                }
                // The comma between rows belongs to the array; ParseJsonObject would reject it as
                // text behind the object.
                if (line.back() == ',') line.pop_back();
                auto obj = ParseJsonObject(line);
                if (!obj || !obj->count("path") ||
                    (*obj)["path"].kind != JsonValue::Kind::kString) {
                    closed = false;
                    break;
                }
                Row row;
                // A JSON report is written from row.json; the cells serve here for the path and
                // for telling whether the row has an error.
                for (const char* c : kColumns) {
                    auto it = obj->find(c);
                    row.cells[c] = it == obj->end() ? "" : it->second.ToCell();
                }
                // The error argument is empty because an error of the earlier run is already among
                // the object's keys.
                row.json = RowJson(row.cells["path"], &*obj, "");
                Keep(std::move(row));
            }
            if (!closed) {
                error = refuse;
                return false;
            }
            return true;
        }
        std::vector<std::vector<std::string>> records;
        if (!ParseCsv(text, records) || records.empty() ||
            records[0] != std::vector<std::string>(std::begin(kColumns), std::end(kColumns))) {
            error = refuse;
            return false;
        }
        for (size_t r = 1; r < records.size(); ++r) {
            // A record with too few or too many cells can't be matched to columns, so the whole
            // file is refused rather than guessed at. A blank line is such a record: it has one
            // cell.
            if (records[r].size() != std::size(kColumns)) {
                error = refuse;
                return false;
            }
            Row row;
            for (size_t k = 0; k < std::size(kColumns); ++k)
                row.cells[kColumns[k]] = records[r][k];
            Keep(std::move(row));
        }
        return true;
    }

    // Finds out before the first photo whether the report can be written where it goes.
    bool CheckWritable(std::string& error) const {
        std::error_code ec;
        // path_ was made absolute by the caller, so it has a parent folder even for a bare file
        // name.
        const fs::path dir = path_.parent_path();
        if (!fs::is_directory(dir, ec)) {
            error = "cannot write the report " + path_.string() + ": no folder " + dir.string();
            return false;
        }
        if (fs::is_directory(path_, ec)) {
            error = "cannot write the report " + path_.string() + ": is a directory";
            return false;
        }
        // Creating a file beside the report tests what Write needs, a new file in that folder,
        // without touching the report that may be there. mkstemp picks an unused name and fills it
        // into probe.
        std::string probe = (dir / ".kestrova-report-XXXXXX").string();
        const int fd = ::mkstemp(probe.data());
        if (fd < 0) {
            error = "cannot write the report " + path_.string() + ": " + std::strerror(errno);
            return false;
        }
        ::close(fd);
        ::unlink(probe.c_str());
        return true;
    }

    // True only for a row without error. A failed photo is thus tried again, while its old row
    // stays in the report until Add replaces it.
    bool Has(const std::string& input) const {
        auto it = rows_.find(input);
        return it != rows_.end() && !it->second.error();
    }

    // Marks the report for writing; Load uses Keep directly, because rows just read are already on
    // disk.
    void Add(Row row) {
        Keep(std::move(row));
        dirty_ = true;
    }

    // The rows of these inputs come first, in this order; rows of earlier runs for other photos
    // follow in their old order.
    void SetOrder(const std::vector<std::string>& inputs) {
        // placed drops repeats: with inputs b, c and old rows a, b the order becomes b, c, a.
        // Inputs are placed before they have a row, so rows that arrive later land in the right
        // position whatever order they finish in.
        std::vector<std::string> order;
        std::set<std::string> placed;
        for (const auto& in : inputs)
            if (placed.insert(in).second) order.push_back(in);
        for (const auto& key : order_)
            if (placed.insert(key).second) order.push_back(key);
        order_ = std::move(order);
        placed_ = std::move(placed);
    }

    // The report's bytes: the rows that exist, in order.
    std::string Render() const {
        // Keys in order_ that have no row yet are passed over, so a report written halfway through
        // is complete in itself. Load reads this exact form back, so the line layout of the JSON
        // and the header of the CSV must change in both places.
        std::string out;
        if (json_) {
            // Collected first because the last row must go without a comma, and only the keys with
            // rows tell which one is last.
            std::vector<const Row*> rows;
            for (const auto& key : order_)
                if (auto it = rows_.find(key); it != rows_.end()) rows.push_back(&it->second);
            out += "[\n";
            for (size_t k = 0; k < rows.size(); ++k)
                out += rows[k]->json + (k + 1 < rows.size() ? ",\n" : "\n");
            out += "]\n";
            return out;
        }
        for (size_t k = 0; k < std::size(kColumns); ++k)
            out += std::string(k ? "," : "") + kColumns[k];
        out += "\n";
        for (const auto& key : order_) {
            auto it = rows_.find(key);
            if (it == rows_.end()) continue;
            for (size_t k = 0; k < std::size(kColumns); ++k) {
                auto cell = it->second.cells.find(kColumns[k]);
                out += std::string(k ? "," : "") +
                       CsvCell(cell == it->second.cells.end() ? "" : cell->second);
            }
            out += "\n";
        }
        return out;
    }

    // Rewrites the whole report through a new temporary file beside it (never a name planted in
    // the folder), so a crash or Ctrl-C at any moment leaves either the old or the new report,
    // never half of one.
    bool Write(std::string& error) {
        std::string why;
        // On failure dirty_ stays set, so the main loop tries again later.
        if (!WriteFileSafely(path_.string(), Render(), {}, &why)) {
            error = "cannot write the report " + path_.string() + ": " + why;
            return false;
        }
        dirty_ = false;
        return true;
    }

    bool dirty() const { return dirty_; }
    const fs::path& path() const { return path_; }

  private:
    // Puts a row in under its path. A known key keeps its place in order_ and only the row is
    // replaced; a new key goes to the end.
    void Keep(Row row) {
        std::string key = row.cells["path"];
        // Rows read from CSV have no JSON yet. It is built from the cells, with text as strings
        // and empty cells as null, so numbers from such a report come back as strings.
        if (row.json.empty()) {
            JsonObject obj;
            for (const char* c : kColumns) {
                JsonValue v;
                if (!row.cells[c].empty()) {
                    v.kind = JsonValue::Kind::kString;
                    v.text = row.cells[c];
                }
                obj[c] = v;
            }
            row.json = RowJson(key, &obj, "");
        }
        if (placed_.insert(key).second) order_.push_back(key);
        rows_[key] = std::move(row);
    }

    fs::path path_;
    bool json_;
    bool dirty_ = false;
    std::map<std::string, Row> rows_;
    std::vector<std::string> order_;
    std::set<std::string> placed_;  // the keys in order_
};

// A worker that was started and not yet reaped. out and err turn to -1 when that pipe has ended;
// with both at -1 the worker can be waited for. The pid must be waited for exactly once, or a
// zombie stays behind.
struct Running {
    pid_t pid = -1;
    int out = -1;  // worker's stdout
    int err = -1;  // worker's stderr
    std::string outText, errText;
    size_t index = 0;            // in the todo list
    bool outputExisted = false;  // the output was there before this worker started
    Job job;
};

struct WorkerSetup {
    std::string self;                  // this program
    std::vector<std::string> args;     // after "register PHOTO -o OUT"
    std::vector<std::string> env;      // the workers' environment
    unsigned long long memoryCap = 0;  // bytes of address space; 0 none
};

bool Spawn(const WorkerSetup& setup, const Job& job, Running& r) {
    int outPipe[2], errPipe[2];
    // Close-on-exec keeps these ends out of other workers. A later worker that inherited a writing
    // end would hold the pipe open, and the end of this one's output would not be seen until that
    // other worker had finished too.
    if (pipe2(outPipe, O_CLOEXEC) != 0) return false;
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return false;
    }
    std::vector<std::string> args = {setup.self, "register", "--output=" + job.output};
    args.insert(args.end(), setup.args.begin(), setup.args.end());
    args.push_back("--");
    args.push_back(job.input);
    // The pointers lead into args and setup.env, so neither may change before execve has been
    // called. execve wants both lists closed by a null pointer.
    std::vector<char*> argv, envp;
    for (auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : setup.env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    // Asked before the fork, since afterwards the file could already be the worker's own. lstat
    // does not follow links, so a link that leads nowhere also counts as something that was there.
    struct stat st {};
    const bool existed = ::lstat(job.output.c_str(), &st) == 0;
    // Everything the child needs is prepared here: between fork and exec it only makes calls
    // that are safe there.
    const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t pid = fork();
    if (pid == 0) {
        // The copies made by dup2 do not carry close-on-exec, so stdout and stderr stay open in
        // the worker while the original pipe ends vanish at execve.
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        if (devNull >= 0) dup2(devNull, 0);
        // An ignored signal stays ignored across execve, so without this the worker would inherit
        // the SIG_IGN that RunBatch sets for SIGPIPE. The other two must not run the parent's
        // handler in the child.
        signal(SIGPIPE, SIG_DFL);
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
#if !defined(__SANITIZE_ADDRESS__)
        // (A sanitizer runtime reserves terabytes of address space: no cap there.)
        if (setup.memoryCap) {
            // The limit is kept across execve and so applies to the worker, not to this process.
            const rlimit cap{setup.memoryCap, setup.memoryCap};
            setrlimit(RLIMIT_AS, &cap);
        }
#endif
        execve(setup.self.c_str(), argv.data(), envp.data());
        // Reached only when execve failed. _exit skips the exit handlers and stdio buffers copied
        // from the parent, which could otherwise print pending output twice. 127 is the shell's
        // status for a command that could not be run, and it shows up in the row's error.
        _exit(127);
    }
    if (devNull >= 0) close(devNull);
    // The parent must give up its writing ends, or reading would not come to an end after the
    // worker has gone.
    close(outPipe[1]);
    close(errPipe[1]);
    if (pid < 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        return false;
    }
    r = Running{};
    r.pid = pid;
    r.out = outPipe[0];
    r.err = errPipe[0];
    r.job = job;
    r.outputExisted = existed;
    return true;
}

// Removes the output of a worker whose photo ended in an error, only when this worker created
// it: a file that was there before (a photo, an earlier result) is never touched.
void RemoveOwnOutput(const Running& r) {
    if (r.outputExisted) return;
    struct stat st {};
    // Only a regular file is removed; a link, folder or device at that path stays.
    if (::lstat(r.job.output.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        ::unlink(r.job.output.c_str());
}

// Turns a finished worker's output into a report row.
Row RowFor(const Running& r, int status, unsigned long long memoryCap) {
    // The result comes from three sources: the object on the worker's first line of stdout, its
    // exit status and its stderr. A death by signal counts as an error even when an object was
    // printed; without an object the first line of stderr becomes the error. Otherwise the
    // object's own error, if it has one, stands.
    Row row;
    row.cells["path"] = r.job.input;
    std::string firstLine = r.outText.substr(0, r.outText.find('\n'));
    auto obj = ParseJsonObject(firstLine);
    if (obj) {
        for (const char* c : kColumns) {
            auto it = obj->find(c);
            // Keys the worker did not send are left out of cells and written as empty cells.
            if (it != obj->end()) row.cells[c] = it->second.ToCell();
        }
        // The measures lie inside the nested "diagnostics" object, so the loop above does not find
        // them by their column names.
        AddDiagnosticsCells(*obj, row.cells);
        // The job's text stays the key, whatever the object brought along; --resume looks the row
        // up by it.
        row.cells["path"] = r.job.input;
    }
    std::string err;
    if (WIFSIGNALED(status)) {
        err = std::string("worker stopped by signal ") + std::to_string(WTERMSIG(status)) + " (" +
              strsignal(WTERMSIG(status)) + ")";
        // The cap is only a hint: running out of address space often ends in an abort, but the
        // signal alone does not prove it.
        if (memoryCap)
            err += "; each worker may use " + std::to_string(memoryCap / kMiB) +
                   " MiB (--memory-limit)";
    } else if (!obj) {
        err = r.errText.substr(0, r.errText.find('\n'));
        if (err.empty())
            err = "worker gave no result (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
    }
    if (!err.empty()) row.cells["error"] = err;
    // Tests the cell, not err, so an error the worker reported itself also removes the output and
    // empties the field.
    if (row.error()) {
        // An output that a failed worker may have begun is not a result.
        RemoveOwnOutput(r);
        row.cells["output"] = "";
        // A default JsonValue is null; this keeps the JSON in step with the emptied cell.
        if (obj) (*obj)["output"] = JsonValue{};
    }
    row.json = RowJson(r.job.input, obj ? &*obj : nullptr, err);
    return row;
}

// Two units at most: 42 gives 42s, 180 gives 3m00s, 3725 gives 1h02m. Rounding comes before the
// unit is chosen, so 59.6 becomes 1m00s and not 60s. A negative value means unknown and gives a
// question mark.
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

// Progress on stderr: a bar redrawn in place on a terminal, a line every few seconds otherwise.
// Anything else printed while the bar shows first clears its line.
class Progress {
  public:
    Progress(size_t total) : total_(total), tty_(isatty(2)), start_(Clock::now()), last_(start_) {}

    void Update(size_t done, bool force = false) {
        auto now = Clock::now();
        double elapsed = std::chrono::duration<double>(now - start_).count();
        double rate = elapsed > 0 ? double(done) / elapsed : 0;
        // Before the first photo is done there is no rate to divide by; -1 makes Duration print a
        // question mark.
        double left = rate > 0 ? double(total_ - done) / rate : -1;
        if (tty_) {
            // At most ten redraws a second, except right after Clear, when the bar is missing and
            // comes back at once.
            if (!force && shown_ && now - last_ < std::chrono::milliseconds(100)) return;
            const int width = 30;
            // Rounded down, so the bar is full only when all are done: 30 of 120 fill 7 of 30
            // places. With nothing to do it is full, which also avoids a division by zero.
            int fill = total_ ? int(double(done) / double(total_) * width) : width;
            std::string bar(size_t(fill), '#');
            bar.resize(width, '.');
            // Returns to the start of the line and erases it, so a shorter text leaves no remains
            // of a longer one.
            std::fprintf(stderr, "\r\033[K[%s] %zu/%zu  %.1f photos/s  %s left", bar.c_str(), done,
                         total_, rate, Duration(left).c_str());
            std::fflush(stderr);
            shown_ = true;
        } else {
            // last_ starts as the start time, so the first plain line comes after five seconds
            // too.
            if (!force && now - last_ < std::chrono::seconds(5)) return;
            std::fprintf(stderr, "batch: %zu/%zu done, %.1f photos/s, %s left\n", done, total_,
                         rate, Duration(left).c_str());
        }
        last_ = now;
    }
    // Before other output: the bar's line is emptied (it is drawn again on the next update).
    void Clear() {
        if (!tty_ || !shown_) return;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        shown_ = false;
    }
    // The last state, and the line ended.
    void Finish(size_t done) {
        Update(done, true);
        if (tty_) std::fputc('\n', stderr);
        shown_ = false;
    }

  private:
    size_t total_;
    bool tty_;
    bool shown_ = false;
    Clock::time_point start_, last_;
};

// SIZE in bytes, or with a K, M or G suffix (powers of 1024).
std::optional<unsigned long long> ParseSize(const std::string& text) {
    // 512M and 512MB both give 512 times 1024 squared, and 100B gives 100. Fractions are refused:
    // 1.5G leaves .5G as the suffix, which matches no unit.
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    // strtoull reports overflow only through errno and does not reset it, so an old value must be
    // cleared first.
    errno = 0;
    const unsigned long long n = std::strtoull(text.c_str(), &end, 10);
    if (errno || end == text.c_str() || text[0] == '-') return std::nullopt;
    std::string suffix = end;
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
    // Compares by division, because the product itself would wrap around before it could be
    // tested.
    if (n > ~0ull / unit) return std::nullopt;
    return n * unit;
}

// The memory the machine can give: MemAvailable, else MemTotal; 0 when unknown.
unsigned long long MachineMemory() {
    // Each line is a name, a number and usually a unit; the rest of the line is skipped so that
    // the unit is not read as the next name. The numbers are in units of 1024 bytes. If the file
    // can't be opened, both values stay 0.
    std::ifstream in("/proc/meminfo");
    unsigned long long total = 0, available = 0;
    for (std::string key; in >> key;) {
        unsigned long long kb = 0;
        in >> kb;
        if (key == "MemTotal:") total = kb * 1024;
        if (key == "MemAvailable:") available = kb * 1024;
        in.ignore(256, '\n');
    }
    return available ? available : total;
}

// A number from min to max.
bool ParseCount(const char* text, long min, long max, long& n) {
    // The whole text must be the number: an empty text, a trailing character as in 4x, or a value
    // too large for long all give false. n is written even then, so it may be used only after
    // true.
    char* end = nullptr;
    errno = 0;
    n = std::strtol(text, &end, 10);
    return *text && !*end && !errno && n >= min && n <= max;
}

// Runs the job in stages: options, checks of the output folder and the report, the list of photos
// with their outputs, the worker setup, then the loop that starts, reads and reaps workers. Usage
// errors return before any worker is started. Afterwards each photo's trouble is a row in the
// report, and the job goes on with the others.
int RunBatch(int argc, char** argv) {
    std::vector<std::string> inputs, passArgs;
    std::string outDir, reportPath, secret;
    bool resume = false, secretSet = false, jobsSet = false;
    long shardIndex = 0, shardCount = 1;
    unsigned long long memoryCap = kDefaultMemoryCap;
    // hardware_concurrency may return 0 when the number is unknown; at least one worker must run.
    unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
    // The value from the environment is the starting point; --set or --set-file replaces it when
    // given.
    if (const char* s = std::getenv(kSecretEnvironment)) {
        secret = s;
        secretSet = true;
    }
    const int parsed = ParseOptions(
        argc, argv,
        {{"output", 'o', true},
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
         {"keep-rejected", 0, false}},
        kUsage,
        [&](std::string_view name, const char* v) {
            const std::string a(name);
            if (a == "output") {
                outDir = v;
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
                // N is parsed first because it sets the upper bound for K; the order of these
                // tests matters. 0/1 is the whole list, while 3/3 is refused, as K may be at most
                // 2.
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
                // 0 switches the cap off, so only sizes between 1 byte and 64 MiB are refused.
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
                    // The file is read here as well, so that one that can't be read stops the job
                    // before the first photo and not once per worker.
                    if (const std::string why = ReadSetFile(v, n, value); !why.empty()) {
                        UsageError(kName, why);
                        return false;
                    }
                }
                // The secret is held back from passArgs, since a process's arguments can be seen
                // by other users of the machine; it goes into setup.env further down.
                if (IsSecretProperty(n)) {
                    secret = value;
                    secretSet = true;
                } else if (a == "set") {
                    passArgs.push_back("--set=" + std::string(v));
                } else {
                    std::error_code ec;
                    const std::string file = std::string(v).substr(n.size() + 1);
                    // Only the name and the path are passed on; each worker reads the file itself.
                    passArgs.push_back("--set-file=" + n + "=" + fs::absolute(file, ec).string());
                }
            } else {  // auto, no-orient, keep-rejected
                passArgs.push_back("--" + a);
            }
            return true;
        },
        inputs);
    // A result of 0 or more is the exit status of a run that ends here; a negative one means go
    // on.
    if (parsed >= 0) return parsed;
    if (inputs.empty()) return UsageError(kName, "missing operand: no photos named");
    if (outDir.empty()) return UsageError(kName, "missing option '--output=OUTDIR'");

    std::error_code ec;
    // The folder must exist before the report is checked, because the default report lies in it.
    // The folder test decides, not ec: a folder that was already there is fine.
    fs::create_directories(outDir, ec);
    if (!fs::is_directory(outDir, ec)) {
        PrintError(kName, "cannot create " + outDir);
        return kExitUsage;
    }
    const fs::path outAbs = fs::absolute(outDir).lexically_normal();
    std::string defaultReport = "report.csv";
    if (shardCount > 1)
        defaultReport =
            "report-" + std::to_string(shardIndex) + "-of-" + std::to_string(shardCount) + ".csv";
    Report report(reportPath.empty() ? outAbs / defaultReport
                                     : fs::absolute(reportPath).lexically_normal());
    std::string error;
    // CheckWritable comes first, so a report that can't be written is noticed before hours of
    // work. Without --resume an existing report is not read, and the first Write replaces it.
    if (!report.CheckWritable(error) || (resume && !report.Load(error))) {
        PrintError(kName, error);
        return kExitUsage;
    }

    // Gather the photos in a stable order: inputs as given, each folder's photos sorted.
    std::vector<Job> all;
    // seen drops photos named twice, for instance as a file and again through its folder; photos
    // holds the local inputs that no output may replace; taken holds the output names already
    // given.
    std::set<std::string> taken, seen, photos;
    struct Found {
        std::string input;
        fs::path relative;  // below OUTDIR
        bool stem = false;  // relative has no extension to drop
        std::string error;
    };
    std::vector<Found> found;
    for (const std::string& in : inputs) {
        if (IsUrl(in)) {
            if (seen.insert(in).second) found.push_back({in, UrlRelative(in), true, {}});
            continue;
        }
        // Made absolute and freed of . and .. parts, so different spellings of one path give one
        // key, and the key does not depend on the current folder when a later run resumes. Links
        // are not resolved.
        fs::path p = fs::absolute(in).lexically_normal();
        if (fs::is_directory(p, ec)) {
            std::vector<fs::path> files;
            for (auto it = fs::recursive_directory_iterator(
                     p, fs::directory_options::skip_permission_denied, ec);
                 it != fs::recursive_directory_iterator(); it.increment(ec)) {
                if (ec) break;
                if (it->is_regular_file(ec) && IsPhotoName(it->path())) files.push_back(it->path());
            }
            // The order in which a folder lists its files is not fixed. Sorting makes the shards
            // of an array job, each a process of its own, divide the same list.
            std::sort(files.begin(), files.end());
            for (const auto& f : files) {
                std::string key = f.lexically_normal().string();
                if (seen.insert(key).second)
                    found.push_back({key, f.lexically_relative(p), false, {}});
            }
        } else {
            std::string key = p.string();
            if (!seen.insert(key).second) continue;
            std::string why;
            // symlink_status does not follow a link, so only a name that is not there at all gets
            // its error here; a broken link goes to a worker, which reports it.
            if (!fs::exists(fs::symlink_status(p, ec))) why = in + ": " + std::strerror(ENOENT);
            found.push_back({key, p.filename(), false, why});
        }
    }
    for (const auto& f : found)
        if (!IsUrl(f.input)) photos.insert(f.input);
    // Names taken by the photos themselves are never given to an output.
    for (size_t k = 0; k < found.size(); ++k) {
        // With N = 3 and K = 1 the entries 1, 4, 7 and so on are taken. The position counts in the
        // whole list, before --resume drops anything, so a resumed shard keeps its share.
        if (shardCount > 1 && long(k % size_t(shardCount)) != shardIndex) continue;
        Job job{found[k].input, OutputFor(outAbs, found[k].relative, taken, found[k].stem),
                found[k].error};
        // Two tests, as one alone is not enough: the set knows all the inputs, those of other
        // shards included, but compares text; equivalent recognizes this photo through a link or
        // another spelling. If the output does not exist yet, equivalent gives false.
        if (job.error.empty() && (photos.count(job.output) ||
                                  (!IsUrl(job.input) && fs::equivalent(job.input, job.output, ec))))
            job.error = job.output + ": is an input photo; the facial JPEG would replace it";
        all.push_back(std::move(job));
    }
    std::vector<std::string> order;
    for (const Job& j : all)
        order.push_back(j.input);
    report.SetOrder(order);
    // Photos that have a good row from before are left out; their rows are already in the report.
    // Without --resume all are done.
    std::vector<Job> todo;
    for (const Job& j : all)
        if (!(resume && report.Has(j.input))) todo.push_back(j);
    const size_t skipped = all.size() - todo.size();

    WorkerSetup setup;
    // The full path of the running program, so that the workers are the same program even when it
    // was found through PATH, which execve does not search.
    setup.self = fs::read_symlink("/proc/self/exe", ec).string();
    if (setup.self.empty()) setup.self = argv[0];
    setup.args = passArgs;
    setup.memoryCap = memoryCap;
    const std::string secretPrefix = std::string(kSecretEnvironment) + "=";
    // An inherited entry for the secret is left out and the final value added once, so the worker
    // doesn't see two entries with the same name.
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).rfind(secretPrefix, 0) != 0) setup.env.emplace_back(*e);
    if (secretSet) setup.env.push_back(secretPrefix + secret);
    if (!jobsSet && memoryCap) {
        // Keep the caps of all workers within the machine's memory.
        const unsigned long long memory = MachineMemory();
        // With 12 GiB available, a cap of 2 GiB and 16 cores this gives 6 workers. At least one
        // remains even when the cap is larger than the memory. An explicit --jobs is taken as it
        // is.
        if (memory) jobs = unsigned(std::clamp<unsigned long long>(memory / memoryCap, 1, jobs));
    }

    if (memoryCap)
        std::fprintf(stderr,
                     "batch: %zu photos to register, %u at a time, each in at most %llu MiB\n",
                     todo.size(), jobs, memoryCap / kMiB);
    else
        std::fprintf(stderr, "batch: %zu photos to register, %u at a time\n", todo.size(), jobs);

    // Zero flags mean no SA_RESTART, so a signal makes a waiting poll return at once and the loop
    // sees g_interrupted without delay. Installed only now, so that Ctrl-C during the search
    // through the folders still ends the program at once.
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // If the reader of stdout goes away, writing fails instead of ending the process, and the
    // report is still completed.
    signal(SIGPIPE, SIG_IGN);

    Progress progress(todo.size());
    std::vector<Running> running;
    std::vector<std::optional<Row>> finished(todo.size());
    size_t next = 0, printed = 0, done = 0, errors = 0, accepted = 0;
    auto lastWrite = Clock::now();
    // Counts a result and parks it under its index; flush passes it on when its turn comes.
    auto finish = [&](size_t index, Row row) {
        if (row.error()) ++errors;
        if (row.cells["accepted"] == "true") ++accepted;
        ++done;
        finished[index] = std::move(row);
    };
    // Rows reach stdout and the report in input order: each as soon as those before it are in.
    auto flush = [&]() {
        bool any = false;
        // Stops at the first gap: if photos 0, 1 and 3 are done, 0 and 1 go out and 3 waits for 2.
        // The row is moved out but its place stays filled, so printed must advance past it to keep
        // it from being used again.
        for (; printed < finished.size() && finished[printed]; ++printed) {
            if (!any) progress.Clear();
            any = true;
            if (finished[printed]->error()) PrintError(kName, finished[printed]->cells["error"]);
            std::printf("%s\n", finished[printed]->json.c_str());
            report.Add(std::move(*finished[printed]));
        }
        if (any) std::fflush(stdout);
    };

    // One round fills the free places, reads what the workers have written, reaps those that are
    // done and passes rows on.
    while (next < todo.size() || !running.empty()) {
        if (g_interrupted) break;
        // A photo with an error from the start, or one whose worker can't be started, gets its row
        // here and takes no place, so the loop goes straight on to the next.
        while (!g_interrupted && running.size() < jobs && next < todo.size()) {
            const Job& job = todo[next];
            Running r;
            if (!job.error.empty()) {
                finish(next, ErrorRow(job.input, job.error));
            } else {
                // The output may lie in subfolders copied from the input tree; they are made here,
                // before the worker starts.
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
        // Both pipes of each worker are watched together. Reading one to its end first could block
        // for good: the worker would wait for space in the other pipe while this process waited
        // for the first to close.
        std::vector<pollfd> fds;
        for (auto& r : running) {
            if (r.out >= 0) fds.push_back({r.out, POLLIN, 0});
            if (r.err >= 0) fds.push_back({r.err, POLLIN, 0});
        }
        // The 200 ms limit lets the progress display and the timed report go on while the workers
        // are silent. With no pipe open there is nothing to wait for.
        if (!fds.empty()) poll(fds.data(), fds.size(), 200);
        for (const auto& p : fds) {
            // A hang-up counts as readable too: read then gives the data still in the pipe and
            // finally 0.
            if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            for (auto& r : running) {
                int* fd = p.fd == r.out ? &r.out : p.fd == r.err ? &r.err : nullptr;
                if (!fd) continue;
                char buf[4096];
                ssize_t n = read(*fd, buf, sizeof buf);
                if (n > 0) {
                    std::string& text = fd == &r.out ? r.outText : r.errText;
                    // Beyond about 1 MiB the data is still read but dropped, so a worker that
                    // prints without end neither fills the memory nor blocks on a full pipe.
                    if (text.size() < (1u << 20)) text.append(buf, size_t(n));
                } else if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
                    // The number is replaced by -1 at once, because the system may give it to the
                    // next pipe that is opened.
                    close(*fd);
                    *fd = -1;
                }
            }
        }
        for (auto it = running.begin(); it != running.end();) {
            // A worker is waited for only when both pipes have ended, so its output is complete
            // before RowFor judges it, and the wait is normally short.
            if (it->out >= 0 || it->err >= 0) {
                ++it;
                continue;
            }
            int status = 0;
            if (waitpid(it->pid, &status, 0) < 0) status = 0;
            // Ctrl-C at a terminal reaches the whole process group, workers included. The same
            // signals without an interrupted job count as an error of the photo.
            if (g_interrupted && WIFSIGNALED(status) &&
                (WTERMSIG(status) == SIGINT || WTERMSIG(status) == SIGTERM)) {
                // Stopped by the same Ctrl-C: not a result of the photo, done again on resume.
                RemoveOwnOutput(*it);
            } else {
                finish(it->index, RowFor(*it, status, memoryCap));
            }
            it = running.erase(it);
        }
        flush();
        progress.Update(done);
        // The whole report is rewritten each time, so this happens about once a second at most. A
        // failure here is only reported; the write at the end decides the exit status.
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
        // All are signalled before the first wait, so they shut down side by side instead of one
        // after another. Their outputs go as well, since without a new row nothing would say that
        // they are complete.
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
            if (finished[k]->error()) PrintError(kName, finished[k]->cells["error"]);
            std::printf("%s\n", finished[k]->json.c_str());
            report.Add(std::move(*finished[k]));
        }
    std::fflush(stdout);
    progress.Finish(done);
    // Written even if no row was added: an empty job still leaves a report with its header, and a
    // resumed one gets its rows in the new order.
    bool written = report.Write(error);
    if (!written) PrintError(kName, error);
    std::fprintf(stderr,
                 "batch: %zu photos, %zu registered now (%zu accepted), %zu skipped as done, %zu "
                 "errors%s; report %s\n",
                 all.size(), done, accepted, skipped, errors, g_interrupted ? ", interrupted" : "",
                 report.path().c_str());
    // An interruption goes before errors, so a calling script can tell a stopped job from one that
    // ran through. 128 plus the signal number is the shell's convention: SIGTERM is 15 and gives
    // 143.
    if (g_interrupted) return 128 + g_interrupted;  // 130 for Ctrl-C
    if (errors || !written) return kExitFailed;
    return kExitOk;
}

}  // namespace

KESTROVA_CLI_COMMAND(batch, "batch",
                     "register a folder or list of photos into facial JPEGs and a report",
                     RunBatch);

}  // namespace kestrova::cli
