// kestrova batch on the faults users met: outputs that would replace photos, missing inputs,
// reports that cannot be written or are not reports, names that are not plain text, shards,
// subfolders and URLs, the terminal bar, the password and the memory cap of the workers.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hosts/cli/CliJson.h"
#include "tests/cli/CliTestUtil.h"
#include "tests/support/TestSupport.h"
#include "tests/transfer/TransferTestSupport.h"

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;

// "p<k>.jpg", appended: GCC 12 misreads `"p" + str` as an overlapping copy (-Wrestrict) at -O3.
std::string PhotoName(int k) {
    std::string name(1, 'p');
    name += std::to_string(k);
    name += ".jpg";
    return name;
}

// The "path" of every stdout line, in order.
std::vector<std::string> PathsOf(const std::string& out) {
    std::vector<std::string> paths;
    for (const auto& line : Lines(out)) {
        // A line that does not parse still gives an entry, with its text in it, so the list keeps
        // one entry per line and a failed comparison shows the stray output.
        auto obj = cli::ParseJsonObject(line);
        paths.push_back(obj ? (*obj)["path"].text : "<not JSON: " + line + ">");
    }
    return paths;
}

// The records of a CSV report, header (and a shard's first line) dropped, parsed as RFC 4180
// (quoted line breaks kept).
std::vector<std::vector<std::string>> CsvRecords(const fs::path& p) {
    std::string text = Slurp(p);
    // Only a shard's report starts with '#'. If that line had no line break, npos + 1 wraps to 0
    // and nothing is erased.
    if (text.starts_with("#")) text.erase(0, text.find('\n') + 1);
    // Starts with one empty record, so records.back() is valid from the first character on.
    std::vector<std::vector<std::string>> records(1);
    std::string cell;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A doubled quote inside a quoted cell stands for one quote: "a""b" gives a"b. This must
        // be tested before the plain quote below, which would otherwise close the cell at the
        // first of the pair.
        if (quoted && c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
            cell += '"';
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && c == ',') {
            records.back().push_back(cell);
            cell.clear();
        } else if (!quoted && c == '\n') {
            // A line break outside quotes ends both the cell and the record, and opens the next
            // record at once.
            records.back().push_back(cell);
            cell.clear();
            records.emplace_back();
        } else {
            cell += c;
        }
    }
    // The line break after the last row has opened a record that got no cells; it goes before the
    // header does, so a report with a header alone gives an empty list.
    if (records.back().empty()) records.pop_back();
    if (!records.empty()) records.erase(records.begin());
    return records;
}

// Gives each test a scratch folder of its own with an empty in/. The out path is only named, not
// created, so tests can also see what the command does when its output folder does not exist yet.
class BatchJob : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so no test has to look for the
        // binary itself.
        if (!fs::exists(BinDir() / "kestrova")) GTEST_SKIP() << "kestrova is not built";
        setup.dir = scratch.path();
        in = scratch / "in";
        out = scratch / "out";
        fs::create_directories(in);
    }
    CliRun Batch(std::vector<std::string> args) {
        // The subcommand has to come first, so tests pass only what follows it. The tests that
        // start the process themselves write "batch" out.
        args.insert(args.begin(), "batch");
        return Kestrova(args, setup);
    }
    ScratchDir scratch;
    CliSetup setup;
    fs::path in, out;
};

// Both cases make the registration fail, because a failing photo is where a cleanup of half-made
// outputs could delete something of the user's. In the first the output path is the input photo
// itself; in the second the user's holiday.jpg shares only its stem with the photo.
TEST_F(BatchJob, NeverRemovesAFileThisRunDidNotMake) {
    struct Case {
        const char* name;
        const char* corrupt;   // below in/
        const char* existing;  // below out/ (out/ is in/ when empty), with bytes the user wrote
        bool sameFolder;       // -o the input folder itself
        const char* error;     // in the corrupt photo's row
    } cases[] = {
        {"output is the photo", "holiday.jpg", "", true, "is an input photo"},
        {"unrelated user file", "holiday.png", "holiday.jpg", false, "cannot load the photo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one scratch folder, so both folders are emptied first; otherwise the
        // first case's holiday.jpg would be a second input to the next one.
        fs::remove_all(in);
        fs::remove_all(out);
        fs::create_directories(in);
        fs::create_directories(out);
        // The temporary stream is closed at the end of this statement, so the bytes are on disk
        // before the command starts.
        std::ofstream(in / c.corrupt) << "a corrupt photo the user keeps";
        const fs::path outDir = c.sameFolder ? in : out;
        if (*c.existing) std::ofstream(outDir / c.existing) << "the user's own file";
        const CliRun r = Batch({in.string(), "-o", outDir.string()});
        // Status 1 means the run went through but some row has an error; a run refused before its
        // first photo ends with 2, as the report tests below expect.
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(Slurp(in / c.corrupt), "a corrupt photo the user keeps");
        if (*c.existing) {
            EXPECT_EQ(Slurp(outDir / c.existing), "the user's own file");
        }
        EXPECT_NE(r.out.find(c.error), std::string::npos) << r.out;
    }
}

TEST_F(BatchJob, RowsComeInInputOrderAndAMissingInputIsAnErrorRow) {
    fs::create_directories(in / "dir" / "sub");
    for (const char* name : {"z.jpg", "a.jpg", "dir/c.jpg", "dir/sub/b.jpg"})
        WritePhoto(in / name, int(name[0]));
    // The arguments keep the order they were given, z before a, and the folder is expanded in its
    // own place, with its subfolder's photo after c.jpg.
    const std::vector<std::string> want = {(in / "z.jpg").string(), (in / "missing.jpg").string(),
                                           (in / "a.jpg").string(), (in / "dir/c.jpg").string(),
                                           (in / "dir/sub/b.jpg").string()};
    // Four jobs at once let photos finish out of order, so the rows match only if the command puts
    // them back into input order.
    const CliRun r = Batch({"-j4", (in / "z.jpg").string(), (in / "missing.jpg").string(),
                            (in / "a.jpg").string(), (in / "dir").string(), "-o", out.string()});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(PathsOf(r.out), want);
    std::vector<std::string> reported;
    for (const auto& rec : CsvRecords(out / "report.csv"))
        reported.push_back(rec.at(0));
    EXPECT_EQ(reported, want);
    EXPECT_NE(r.out.find("missing.jpg: No such file or directory"), std::string::npos) << r.out;
    // The missing file counts as a photo: two found by name, one missing and two from the folder
    // make 5.
    EXPECT_NE(r.err.find("5 photos"), std::string::npos) << r.err;
}

TEST_F(BatchJob, AReportThatCannotBeWrittenOrResumedStopsBeforeTheFirstPhoto) {
    WritePhoto(in / "a.jpg", 1);
    fs::create_directories(out / "adir");
    // The first two reports can never be written; the others exist but cannot be resumed. In the
    // binary one the literal is split after \x7f because the E of ELF is a hex digit and would
    // join the escape, and the length 7 keeps the bytes after the embedded NUL. The broken CSV has
    // the right header but a quote that is never closed.
    struct Case {
        const char* name;
        std::string report;    // --report
        std::string contents;  // written there first, unless empty
        bool resume;
        std::string message;
    } cases[] = {
        {"no such folder", (scratch / "nowhere/report.csv").string(), "", false, "no folder"},
        {"a directory", (out / "adir").string(), "", false, "is a directory"},
        {"binary garbage", (out / "r.csv").string(),
         std::string("\x7f"
                     "ELF\0\x01\x02",
                     7),
         true, "is not a report of 'kestrova batch'"},
        {"another CSV", (out / "r.csv").string(), "name,age\nann,3\n", true, "is not a report"},
        {"broken quoting", (out / "r.csv").string(),
         "path,detection_code,determination_code,score,accepted,failed_checks,left_eye,"
         "right_eye,output,error\n\"a.jpg,,,,,,,,,\n",
         true, "is not a report"},
        {"JSON garbage", (out / "r.json").string(), "{ not json", true, "is not a report"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Opening the stream truncates the file, so the cases that share r.csv each start from
        // their own contents alone.
        if (!c.contents.empty()) std::ofstream(c.report, std::ios::binary) << c.contents;
        std::vector<std::string> args = {in.string(), "-o", out.string(), "--report", c.report};
        if (c.resume) args.push_back("--resume");
        const CliRun r = Batch(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "") << "no photo may run first";
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // A refused resume must leave the file byte for byte as it was, since it may be something
        // of the user's that was named by mistake.
        if (!c.contents.empty()) {
            EXPECT_EQ(Slurp(c.report), c.contents);
        }
    }
}

TEST_F(BatchJob, NamesWithLineBreaksAndNonUtf8BytesSurviveJsonCsvAndResume) {
    // The names hold a line break, which CSV has to quote and JSON to escape, and bytes that are
    // not valid UTF-8, which JSON text cannot hold as they are.
    const std::string odd[] = {"line\nbreak.jpg", "latin1-\xE9t\xE9.jpg", "\xFF.jpg", "plain.jpg"};
    for (size_t k = 0; k < std::size(odd); ++k)
        WritePhoto(in / odd[k], int(k));
    std::set<std::string> want;
    for (const auto& name : odd)
        want.insert((in / name).string());
    for (const char* report : {"report.csv", "report.json"}) {
        SCOPED_TRACE(report);
        // Without this the JSON round would start with the JPEGs and the report of the CSV round
        // in place.
        fs::remove_all(out);
        const std::string reportPath = (out / report).string();
        CliRun r = Batch({in.string(), "-o", out.string(), "--report", reportPath});
        EXPECT_EQ(r.status, 0) << r.err;
        // The paths are parsed back from JSON, so comparing them with the real file names checks
        // the whole round trip. Sets are compared because the order of such names is not the point
        // here.
        const auto paths = PathsOf(r.out);
        EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()), want);
        // A byte that is not UTF-8 is its lone surrogate, not the letter of that code point.
        EXPECT_NE(r.out.find("\\udcff.jpg"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("\\u00ff"), std::string::npos) << r.out;
        if (std::string(report) == "report.csv") {
            std::set<std::string> reported;
            for (const auto& rec : CsvRecords(reportPath))
                reported.insert(rec.at(0));
            EXPECT_EQ(reported, want);
        }
        // Resume has to find all four names in the report again; one that changed on its way
        // through the file would count as a photo still to register.
        r = Batch({in.string(), "-o", out.string(), "--report", reportPath, "--resume"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("0 registered now"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("4 skipped as done"), std::string::npos) << r.err;
    }
}

TEST_F(BatchJob, ShardsShareTheInputsWithoutOverlap) {
    for (int k = 0; k < 5; ++k)
        WritePhoto(in / PhotoName(k), k);
    // A multiset keeps repeats: a photo run by both shards would make 6 entries here but still 5
    // distinct ones below.
    std::multiset<std::string> seen;
    for (const char* shard : {"0/2", "1/2"}) {
        const CliRun r = Batch({"--shard", shard, in.string(), "-o", out.string()});
        EXPECT_EQ(r.status, 0) << r.err;
        for (const auto& p : PathsOf(r.out))
            seen.insert(p);
    }
    // The default report name carries the shard, so both shards can write to one output folder.
    // Five photos split into 3 and 2.
    EXPECT_EQ(CsvRecords(out / "report-0-of-2.csv").size(), 3u);
    EXPECT_EQ(CsvRecords(out / "report-1-of-2.csv").size(), 2u);
    EXPECT_EQ(seen.size(), 5u);
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 5u) << "a photo ran twice";
}

TEST_F(BatchJob, PhotosInSubfoldersAndAtUrlsGetTheirOwnNames) {
    KESTROVA_REQUIRE_SHARED_DATA();
    const fs::path face = IdPhoto(0);
    if (face.empty()) GTEST_SKIP() << "the webmorph ID photos are absent";
    fs::create_directories(in / "sub" / "deep");
    fs::copy_file(face, in / "sub" / "deep" / "x.jpg");
    const std::string bytes = Slurp(face);
    RawHttpServer server([&](const RawRequest&, size_t) {
        return RawReply(RawHttpServer::Reply(200, bytes, "Content-Type: image/jpeg\r\n"));
    });
    // The colon between host and port becomes an underscore in the folder name.
    const std::string host = "127.0.0.1_" + std::to_string(server.port());
    // Listed in the opposite order of their finishing is irrelevant: names come from the URL.
    const CliRun r = Batch({in.string(), server.base() + "/a/face.jpg?id=7",
                            server.base() + "/b/face.jpg", "-j3", "-o", out.string()});
    // Both URLs end in face.jpg, so only the host and path folders and the query in the name keep
    // their outputs apart.
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    for (const fs::path& p :
         {out / "sub/deep/x.jpg", out / host / "a/face_id=7.jpg", out / host / "b/face.jpg"})
        EXPECT_TRUE(fs::is_regular_file(p)) << p << " missing; " << r.out;
}

TEST_F(BatchJob, OnATerminalTheBarClearsItsLineAndEndsAtTheTotal) {
    for (int k = 0; k < 3; ++k)
        WritePhoto(in / PhotoName(k), k);
    int master = -1;
    std::vector<std::string> args = {
        (BinDir() / "kestrova").string(), "batch", in.string(), "-o", out.string(), "-j1"};
    // The child gets the new terminal as its stdin, stdout and stderr, so JSON rows and bar arrive
    // mixed in one stream, as a user would see them.
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // This child is started without the Kestrova helper, so the variable is set here; being
        // set after the fork, it leaves the test's own environment alone.
        setenv("XDG_DOCUMENTS_DIR", scratch.path().c_str(), 1);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only if execv failed. _exit leaves without running the test program's exit
        // handlers a second time, and 127 then fails the status check below.
        _exit(127);
    }
    std::string screen;
    char buf[4096];
    // Reads to the end before waiting: a child blocked on a full terminal buffer would never exit.
    // On Linux the read fails with EIO once the child's side is closed, so the loop ends on an
    // error as well as on 0.
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;)
        screen.append(buf, size_t(n));
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << screen;
    EXPECT_EQ(WEXITSTATUS(status), 0) << screen;
    // Every JSON line starts on a line of its own: nothing of the bar before it.
    size_t rows = 0;
    for (size_t at = screen.find("{\"path\""); at != std::string::npos;
         at = screen.find("{\"path\"", at + 1), ++rows) {
        // What stays visible of the line: the text after its last carriage return.
        std::string before = screen.substr(0, at);
        // Cuts to the current line. With no line break found, npos + 1 is 0 and the whole text
        // stays; the same holds for the carriage return in the next step.
        before = before.substr(before.find_last_of('\n') + 1);
        before = before.substr(before.find_last_of('\r') + 1);
        EXPECT_TRUE(before.empty() || before == "\033[K") << "bar text before a row: " << screen;
    }
    EXPECT_EQ(rows, 3u) << screen;
    // The last drawing of the bar shows 3/3 and its line is ended before the summary.
    const size_t summary = screen.find("batch: 3 photos, ");
    ASSERT_NE(summary, std::string::npos) << screen;
    // Searches backwards from the summary, so this is the last time the bar was drawn before it.
    const size_t lastBar = screen.rfind("\r\033[K[", summary);
    ASSERT_NE(lastBar, std::string::npos) << screen;
    const std::string bar = screen.substr(lastBar, summary - lastBar);
    EXPECT_NE(bar.find("] 3/3"), std::string::npos) << bar;
    // The first line break must also be the last character: the bar's line is ended once, right
    // before the summary. A carriage return added by the terminal in front of it does no harm.
    EXPECT_EQ(bar.find('\n'), bar.size() - 1) << bar;
}

TEST_F(BatchJob, ThePasswordReachesWorkersThroughTheirEnvironmentOnly) {
    // With one job at a time, 30 photos keep the run going long enough to catch workers in /proc.
    for (int k = 0; k < 30; ++k)
        WritePhoto(in / PhotoName(k), k);
    std::ofstream(scratch / "pw") << "s3cret-pw\n";
    // The password comes once from a file, whose final line break must not reach the workers, and
    // once on the command line of batch itself, which must not hand it on in the workers'
    // arguments.
    struct Case {
        std::vector<std::string> how;
    } cases[] = {{{"--set-file", "LoginPW=" + (scratch / "pw").string()}},
                 {{"--set=LoginPW=s3cret-pw"}}};
    for (const Case& c : cases) {
        std::vector<std::string> args = {"batch", in.string(), "-o", out.string(), "-j1"};
        args.insert(args.end(), c.how.begin(), c.how.end());
        const pid_t pid = StartKestrova(args, setup);
        // Look at the workers while they run.
        int workers = 0;
        // Looks up to 2000 times with 2 ms between, and stops after three sightings. A worker that
        // lives through several passes is counted each time, so this is no count of distinct
        // processes.
        for (int tries = 0; tries < 2000 && workers < 3; ++tries) {
            std::error_code ec;
            for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
                const fs::directory_entry& e = *it;
                const std::string pidName = e.path().filename().string();
                if (pidName.find_first_not_of("0123456789") != std::string::npos) continue;
                const std::string stat = Slurp(e.path() / "stat");
                // The line reads like "123 (name) S 100 ...". The name may itself hold spaces and
                // parentheses, so the last ')' is the one to go by; two characters on is the state
                // letter, which the format skips, then the parent's pid.
                const size_t close = stat.rfind(')');
                if (close == std::string::npos) continue;
                int ppid = -1;
                if (std::sscanf(stat.c_str() + close + 2, "%*c %d", &ppid) != 1 || ppid != pid)
                    continue;
                const std::string cmdline = Slurp(e.path() / "cmdline");
                const std::string environ = Slurp(e.path() / "environ");
                // Between fork and exec a child still shows the command line of batch, which in
                // the second case holds the password; only processes that already run register are
                // judged.
                if (cmdline.find("register") == std::string::npos) continue;
                ++workers;
                EXPECT_EQ(cmdline.find("s3cret"), std::string::npos) << cmdline;
                // The environment can read as empty when the worker is just exiting, and that says
                // nothing about the password.
                if (!environ.empty()) {
                    // The trailing NUL makes the whole value match, so a line break left over from
                    // the file would fail.
                    EXPECT_NE(environ.find(std::string("KESTROVA_LOGINPW=s3cret-pw") + '\0'),
                              std::string::npos);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const CliRun r = FinishKestrova(pid, setup);
        EXPECT_EQ(r.status, 0) << r.err;
        // Without this the test would pass when no worker was ever looked at.
        EXPECT_GT(workers, 0) << "no worker seen";
        EXPECT_EQ(r.out.find("s3cret"), std::string::npos);
    }
}

TEST_F(BatchJob, EachWorkerRunsUnderTheMemoryCap) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a sanitizer build runs its workers without a cap";
#endif
    WritePhoto(in / "big.jpg", 1, 6000, 4000);  // 24 megapixels: 72 MB decoded
    // 6000 x 4000 pixels of 3 bytes are 72,000,000 bytes, more than the 67,108,864 of the cap. The
    // photo has to end as an error row while batch itself carries on to its normal end.
    CliRun r = Batch({in.string(), "-o", out.string(), "--memory-limit=64M"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("\"error\":\""), std::string::npos) << r.out;
    r = Batch({in.string(), "-o", out.string()});  // the default cap holds such a photo
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_NE(r.err.find("1 photo to register, in at most 2048 MiB"), std::string::npos) << r.err;
}

TEST_F(BatchJob, TheDefaultJobCountKeepsTheCapsWithinTheMachinesMemory) {
    for (int k = 0; k < 3; ++k)
        WritePhoto(in / PhotoName(k), k);
    // 100000G is 100000 x 1024 = 102400000 MiB. No machine holds one such cap, yet the default
    // still runs one job instead of none. An explicit -j is taken as given. A limit of 0 means no
    // cap, so the message ends right after the job count; the line break in the expected text
    // checks that.
    struct Case {
        std::vector<std::string> args;
        std::string want;
    } cases[] = {
        {{"--memory-limit=100000G"}, "1 at a time, each in at most 102400000 MiB"},
        {{"--memory-limit=100000G", "-j3"}, "3 at a time"},  // asked for: as given
        {{"--memory-limit=0", "-j2"}, "2 at a time\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {in.string(), "-o", out.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliRun r = Batch(args);
        // The cases share one output folder and still report 3 photos each: without --resume,
        // outputs of an earlier run do not shorten the work.
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("3 photos to register, " + c.want), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace kestrova::test
