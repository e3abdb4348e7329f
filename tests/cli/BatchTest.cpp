// kestrova batch driven as a user drives it: folders of photos, a broken file among them, the
// report in both forms, --resume after a finished and after an interrupted run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hosts/cli/CliJson.h"
#include "imaging/KitImage.h"
#include "tests/cli/CliTestUtil.h"
#include "tests/support/TestSupport.h"
#include "transfer/FacialInfo.h"

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;

CliSetup In(const fs::path& dir) {
    CliSetup s;
    s.dir = dir;
    return s;
}

CliRun Finish(pid_t pid, const fs::path& dir) {
    return FinishKestrova(pid, In(dir));
}

CliRun Kestrova(const std::vector<std::string>& args, const fs::path& dir) {
    return test::Kestrova(args, In(dir));
}

// Data rows of a CSV report (header dropped).
std::vector<std::string> CsvRows(const fs::path& p) {
    auto lines = Lines(Slurp(p));
    if (!lines.empty()) lines.erase(lines.begin());
    return lines;
}

class BatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        photos = scratch / "photos";
        fs::create_directories(photos / "sub");
        WritePhoto(photos / "a.jpg", 1);
        WritePhoto(photos / "sub" / "b.jpg", 2);
        std::ofstream(photos / "broken.jpg") << "this is not a photo";
        std::ofstream(photos / "notes.txt") << "not a photo name: ignored";
    }
    ScratchDir scratch;
    fs::path photos;
};

TEST_F(BatchTest, EveryPhotoGetsARowAndABrokenOneIsAnErrorNotTheEnd) {
    const fs::path out = scratch / "out";
    CliRun r = Kestrova({"batch", photos.string(), "-o", out.string(), "-j", "2"}, scratch.path());
    EXPECT_EQ(r.status, 1) << r.err;  // the broken photo is an error row
    auto rows = CsvRows(out / "report.csv");
    ASSERT_EQ(rows.size(), 3u) << Slurp(out / "report.csv");
    int errors = 0;
    for (const auto& row : rows)
        if (row.find("broken.jpg") != std::string::npos) {
            EXPECT_NE(row.find("cannot load"), std::string::npos) << row;
            ++errors;
        }
    EXPECT_EQ(errors, 1);
    // stdout: one JSON object per photo, each naming its photo.
    auto json = Lines(r.out);
    ASSERT_EQ(json.size(), 3u) << r.out;
    std::set<std::string> paths;
    for (const auto& line : json) {
        auto obj = cli::ParseJsonObject(line);
        ASSERT_TRUE(obj) << line;
        paths.insert((*obj)["path"].text);
    }
    EXPECT_EQ(paths.size(), 3u);
    EXPECT_NE(r.err.find("3 photos"), std::string::npos) << r.err;
}

TEST_F(BatchTest, ResumeSkipsWhatIsDoneAndRetriesErrors) {
    const fs::path out = scratch / "out";
    const fs::path report = out / "report.json";
    Kestrova({"batch", photos.string(), "-o", out.string(), "--report", report.string()},
             scratch.path());
    CliRun again = Kestrova(
        {"batch", photos.string(), "-o", out.string(), "--report", report.string(), "--resume"},
        scratch.path());
    EXPECT_NE(again.err.find("1 registered now"), std::string::npos) << again.err;
    EXPECT_NE(again.err.find("2 skipped as done"), std::string::npos) << again.err;
    // The JSON report is one array holding each photo once.
    auto lines = Lines(Slurp(report));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), "[");
    EXPECT_EQ(lines.back(), "]");
    EXPECT_EQ(lines.size(), 5u) << Slurp(report);
}

TEST_F(BatchTest, InterruptedRunLeavesAConsistentReportThatResumeCompletes) {
    // Enough photos that a fast registration cannot finish them all before the interrupt.
    constexpr unsigned kMany = 200, kAll = kMany + 3;  // and the fixture's three
    for (unsigned k = 0; k < kMany; ++k)
        WritePhoto(photos / ("many" + std::to_string(k) + ".jpg"), k);
    const fs::path out = scratch / "out";
    CliSetup job = In(scratch.path());
    job.ownGroup = true;
    pid_t pid = StartKestrova({"batch", photos.string(), "-o", out.string(), "-j", "1"}, job);
    // Wait for the first rows, then press Ctrl-C.
    for (int i = 0; i < 200 && CsvRows(out / "report.csv").size() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    kill(-pid, SIGINT);  // as a terminal's Ctrl-C: to batch and its workers
    CliRun r = Finish(pid, scratch.path());
    EXPECT_EQ(r.status, 130);
    EXPECT_EQ(r.out.find("signal"), std::string::npos) << "a stopped photo is not an error row";
    EXPECT_EQ(Slurp(out / "report.csv").find("signal"), std::string::npos);
    EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
    auto partial = CsvRows(out / "report.csv");
    EXPECT_LT(partial.size(), kAll);
    // Every row is whole: the 10 columns of the registration and the 14 of the diagnostics.
    for (const auto& row : partial)
        EXPECT_EQ(std::count(row.begin(), row.end(), ','), 23) << row;
    EXPECT_FALSE(fs::exists(out / "report.csv.tmp"));

    CliRun rest =
        Kestrova({"batch", photos.string(), "-o", out.string(), "--resume"}, scratch.path());
    EXPECT_EQ(CsvRows(out / "report.csv").size(), kAll) << rest.err;
}

// Cells of one CSV record read the standard way: a quoted cell doubles its quotes, and a quote
// anywhere else is an error (nothing when the record is broken).
std::optional<std::vector<std::string>> StrictCsvCells(const std::string& line) {
    std::vector<std::string> cells(1);
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == ',') {
            cells.emplace_back();
        } else if (line[i] != '"') {
            cells.back() += line[i];
        } else if (!cells.back().empty()) {
            return std::nullopt;
        } else {
            for (++i;; ++i) {
                if (i >= line.size()) return std::nullopt;
                if (line[i] != '"') {
                    cells.back() += line[i];
                } else if (i + 1 < line.size() && line[i + 1] == '"') {
                    cells.back() += '"', ++i;
                } else {
                    break;
                }
            }
            if (i + 1 < line.size() && line[i + 1] != ',') return std::nullopt;
        }
    }
    return cells;
}

// A path with quotes (and the error message that repeats it) survives the report and its reading
// back by --resume.
TEST_F(BatchTest, QuotesInPathsAndMessagesSurviveTheCsvReport) {
    const fs::path good = scratch / "say \"cheese\".jpg", bad = scratch / "\"broken\".jpg";
    WritePhoto(good, 3);
    std::ofstream(bad) << "not a photo";
    const fs::path out = scratch / "out";
    const std::vector<std::string> args = {"batch", good.string(), bad.string(), "-o",
                                           out.string()};
    Kestrova(args, scratch.path());
    auto rows = CsvRows(out / "report.csv");
    ASSERT_EQ(rows.size(), 2u) << Slurp(out / "report.csv");
    std::set<std::string> paths;
    for (const auto& row : rows) {
        const auto cells = StrictCsvCells(row);
        // The 10 columns of the registration, "error" the last of them, and the 14 of the
        // diagnostics.
        ASSERT_TRUE(cells && cells->size() == 24u) << row;
        paths.insert(cells->front());
        if (cells->front() == bad.string()) {
            EXPECT_NE((*cells)[9].find(bad.string()), std::string::npos) << row;
        }
    }
    EXPECT_EQ(paths, (std::set<std::string>{good.string(), bad.string()}));

    auto resume = args;
    resume.push_back("--resume");
    CliRun again = Kestrova(resume, scratch.path());
    EXPECT_NE(again.err.find("1 skipped as done"), std::string::npos) << again.err;
    EXPECT_EQ(CsvRows(out / "report.csv"), rows);
}

TEST_F(BatchTest, UsageErrors) {
    EXPECT_EQ(Kestrova({"batch", photos.string()}, scratch.path()).status, 2);  // no -o
    EXPECT_EQ(Kestrova({"batch", "-o", "x"}, scratch.path()).status, 2);        // no photos
    EXPECT_EQ(Kestrova({"batch", photos.string(), "-o", "x", "-j", "0"}, scratch.path()).status, 2);
    EXPECT_EQ(Kestrova({"batch", "--help"}, scratch.path()).status, 0);
}

TEST(BatchOnPortraits, AcceptedPhotosGetAMarkedFacialJpegAndOthersNone) {
    KESTROVA_REQUIRE_SHARED_DATA();
    ScratchDir scratch;
    const fs::path dir = SharedDataDir() / "portraits" / "helen";
    std::vector<std::string> args = {"batch"};
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().extension() != ".jpg") continue;
        args.push_back(e.path().string());
        if (++n == 8) break;
    }
    const fs::path out = scratch / "out";
    args.insert(args.end(), {"-o", out.string()});
    CliRun r = Kestrova(args, scratch.path());
    ASSERT_NE(r.status, 2) << r.err;
    for (const auto& line : Lines(r.out)) {
        auto obj = cli::ParseJsonObject(line);
        ASSERT_TRUE(obj) << line;
        const bool accepted = (*obj)["accepted"].boolean;
        const std::string output = (*obj)["output"].text;
        if (accepted) {
            ASSERT_FALSE(output.empty()) << line;
            EXPECT_TRUE(HasNormalizationMark(output)) << output;
            KitImage face;
            ASSERT_TRUE(face.Load(output));
            EXPECT_EQ(face.Width(), 120);
            EXPECT_EQ(face.Height(), 160);
        } else {
            EXPECT_TRUE(output.empty()) << line;
        }
    }
}

}  // namespace
}  // namespace kestrova::test
