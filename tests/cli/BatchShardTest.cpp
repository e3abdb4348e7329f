// kestrova batch across shards and lists: output names that depend on the photo alone, shard
// reports that kestrova merge joins (or refuses, naming the shard), resume of a shard, --list,
// and the options that only look (--dry-run) or hold back (--no-clobber, --quiet).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "hosts/cli/BatchNaming.h"
#include "hosts/cli/CliJson.h"
#include "tests/cli/CliTestUtil.h"
#include "tests/support/TestSupport.h"

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;

TEST(BatchNaming, TheNameComesFromThePhotosOwnPath) {
    // Only the exact ending .jpg is kept; everything else, .JPG and .jpeg included, gets .jpg
    // appended. So a.jpg, a.jpeg and a.png get three different outputs, and a name never depends
    // on which other photos are in the run. The one pair that meets is a.png and a.png.jpg, which
    // the next test covers.
    const struct {
        const char* relative;
        const char* output;
    } cases[] = {
        {"a.jpg", "a.jpg"},     {"a.jpeg", "a.jpeg.jpg"},   {"a.png", "a.png.jpg"},
        {"a.JPG", "a.JPG.jpg"}, {"sub/b.jpg", "sub/b.jpg"}, {"x/y.tif", "x/y.tif.jpg"},
        {"noext", "noext.jpg"}, {"a.png.jpg", "a.png.jpg"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cli::batch::OutputName(c.relative).string(), c.output) << c.relative;
    // The colon and the question mark become underscores, and the query goes in front of the
    // extension: face.png?id=7 turns into face_id=7.png, which then gets .jpg like any other PNG.
    EXPECT_EQ(cli::batch::OutputName(cli::batch::UrlRelative("http://h:8080/p/face.png?id=7")),
              "h_8080/p/face_id=7.png.jpg");
}

TEST(BatchNaming, TwoPhotosNeverShareAnOutputTheFirstListedKeepsIt) {
    // The first three photos all lead to out/a.png.jpg: the first and third by the appended
    // ending, the second because it already has that name.
    std::vector<cli::batch::Photo> photos = {
        {"in/a.png", "/x/in/a.png", "a.png", {}},
        {"in/a.png.jpg", "/x/in/a.png.jpg", "a.png.jpg", {}},
        {"other/a.png", "/x/other/a.png", "a.png", {}},
        {"in/b.jpg", "/x/in/b.jpg", "b.jpg", {}},
    };
    const auto jobs = cli::batch::AssignOutputs(photos, "out");
    // Photos that lose their output still get a job, at their own position, with the error in it.
    // The size is asserted because the checks below index into the list.
    ASSERT_EQ(jobs.size(), 4u);
    EXPECT_EQ(jobs[0].output, "out/a.png.jpg");
    EXPECT_EQ(jobs[0].error, "");
    EXPECT_NE(jobs[1].error.find("is the facial JPEG of in/a.png, listed before"),
              std::string::npos)
        << jobs[1].error;
    // The third photo clashes with the first as well, and the error names the photo that holds the
    // output, not the one refused in between.
    EXPECT_NE(jobs[2].error.find("of in/a.png"), std::string::npos) << jobs[2].error;
    EXPECT_EQ(jobs[3].error, "");
}

// Runs the commands with the scratch folder as working folder, so tests pass relative paths like
// in/a.jpg and find them unchanged in rows, reports and messages.
class BatchShards : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(BinDir() / "kestrova")) GTEST_SKIP() << "kestrova is not built";
        sample = SourceDir() / "samples" / "astronaut.png";
        if (!fs::exists(sample))
            GTEST_SKIP() << "samples/astronaut.png is absent (scripts/sample.sh)";
        setup.dir = scratch.path();
        fs::create_directories(scratch / "in" / "sub");
    }
    CliRun Run(std::vector<std::string> args, const fs::path& input = {}) {
        // Works on a copy, so an input file given for one call does not stay in place for the
        // next.
        CliSetup s = setup;
        if (!input.empty()) s.input = input;
        return Kestrova(args, s);
    }
    // Photos with faces under in/ (relative to the scratch folder, the working folder); the
    // three a.* are three photos whose names clash by stem.
    void MakeFaces(const std::vector<std::string>& names) {
        for (size_t k = 0; k < names.size(); ++k) {
            // Each photo gets another width, 260, 270, 280 and so on, so their bytes differ and
            // outputs swapped between photos show up. ImageMagick picks the file format from the
            // extension.
            const std::string cmd = "convert '" + sample.string() + "' -resize " +
                                    std::to_string(260 + 10 * k) + "x '" +
                                    (scratch / "in" / names[k]).string() + "'";
            // ASSERT leaves only this helper, not the test that called it, and it needs the
            // function to return void.
            ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        }
    }
    // Maps each JPEG's path below dir to its bytes, so comparing two maps checks names and
    // contents together. Reports in the same folder are left out by their extension. The folder
    // must exist, as the iterator throws otherwise.
    std::map<std::string, std::string> Jpegs(const fs::path& dir) {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(dir))
            if (e.path().extension() == ".jpg")
                files[e.path().lexically_relative(dir).string()] = Slurp(e.path());
        return files;
    }
    // Runs the n shards one after another into the same folder and returns the last result only;
    // the others are checked here.
    CliRun Shards(int n, const std::string& out, std::vector<std::string> extra = {}) {
        CliRun last;
        for (int k = 0; k < n; ++k) {
            std::vector<std::string> args = {
                "batch",           "in", "-o",      out,
                "--keep-rejected", "-q", "--shard", std::to_string(k) + "/" + std::to_string(n)};
            args.insert(args.end(), extra.begin(), extra.end());
            last = Run(args);
            // A shard may end with 1 because of a photo that failed, which some tests want; 2
            // would mean that it was refused.
            EXPECT_LE(last.status, 1) << last.err;
        }
        return last;
    }
    // Spells out the default report names, relative to the scratch folder: for n = 2 and out =
    // "s", s/report-0-of-2.csv and s/report-1-of-2.csv.
    std::vector<std::string> ShardReports(int n, const std::string& out, const char* ext = "csv") {
        std::vector<std::string> r;
        for (int k = 0; k < n; ++k)
            r.push_back(out + "/report-" + std::to_string(k) + "-of-" + std::to_string(n) + "." +
                        ext);
        return r;
    }
    ScratchDir scratch;
    CliSetup setup;
    fs::path sample;
};

// The plain run is the reference: for each shard count, the merged report has to equal its report
// byte for byte, and the JPEGs have to match in name and content.
TEST_F(BatchShards, ShardsAndAPlainRunGiveTheSameNamesJpegsAndMergedReport) {
    MakeFaces({"a.jpg", "a.jpeg", "a.png", "sub/a.jpg", "b.bmp"});
    // The report names the outputs by OUTDIR as given: every run writes to "out", then moves it.
    CliRun plain = Run({"batch", "in", "-o", "out", "--keep-rejected", "-q"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    // Makes room for the sharded runs, which must use the same folder name for their reports to be
    // comparable.
    fs::rename(scratch / "out", scratch / "plain");
    const auto want = Jpegs(scratch / "plain");
    EXPECT_EQ((std::set<std::string>{"a.jpg", "a.jpeg.jpg", "a.png.jpg", "sub/a.jpg", "b.bmp.jpg"}),
              [&] {
                  std::set<std::string> names;
                  for (const auto& [name, bytes] : want)
                      names.insert(name);
                  return names;
              }());
    for (int n : {2, 3, 7}) {  // 7: more shards than photos, some of them empty
        SCOPED_TRACE("shards: " + std::to_string(n));
        const std::string out = "out";
        fs::remove_all(scratch / out);
        Shards(n, out);
        std::vector<std::string> merge = {"merge", "-o", out + "/report.csv"};
        const auto reports = ShardReports(n, out);
        // The reports are handed over last shard first, so the merge has to restore the order of
        // the listing itself.
        merge.insert(merge.end(), reports.rbegin(), reports.rend());  // any order
        const CliRun m = Run(merge);
        EXPECT_EQ(m.status, 0) << m.err;
        // Equal bytes also mean that the shards' first lines are gone and that the rows stand in
        // input order again.
        EXPECT_EQ(Slurp(scratch / out / "report.csv"), Slurp(scratch / "plain" / "report.csv"));
        for (const auto& r : reports)
            fs::remove(scratch / r);
        fs::remove(scratch / out / "report.csv");
        EXPECT_EQ(Jpegs(scratch / out), want);
    }
    // JSON too, to stdout.
    plain = Run({"batch", "in", "-o", "j", "--keep-rejected", "-q", "--report", "plain.json"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    for (int k = 0; k < 2; ++k)
        Run({"batch", "in", "-o", "j", "--keep-rejected", "-q", "--shard", std::to_string(k) + "/2",
             "--report", "r" + std::to_string(k) + ".json"});
    // Without -o the merge writes to stdout, in the format of the reports it was given.
    const CliRun m = Run({"merge", "r1.json", "r0.json"});
    EXPECT_EQ(m.status, 0) << m.err;
    EXPECT_EQ(m.out, Slurp(scratch / "plain.json"));
    EXPECT_EQ(Run({"merge", "r1.json", "r0.json", "-o", "m.csv"}).status, 2) << "JSON into CSV";
}

TEST_F(BatchShards, MergeRefusesShardsThatDoNotMakeOneRunAndNamesWhich) {
    MakeFaces({"a.jpg", "b.jpg", "c.jpg"});
    // Three photos over three shards: each report has exactly one row, which the edits below rely
    // on.
    Shards(3, "s");
    // Another listing: the same photos in another order.
    Run({"batch", "in/c.jpg", "in/b.jpg", "in/a.jpg", "-o", "other", "-q", "--shard", "1/3"});
    // A shard that stopped part-way: its report holds fewer rows than its share (the row of its
    // one photo taken out, as a Ctrl-C before it finished leaves it).
    fs::create_directories(scratch / "cut");
    {
        std::string text = Slurp(scratch / "s/report-2-of-3.csv");
        // Keeps everything up to the first row, that is the shard line and the header. The shard
        // line still claims one photo, so the report is short by one.
        text.resize(text.find("\nin/") + 1);
        std::ofstream(scratch / "cut/report-2-of-3.csv") << text;
    }
    // A shard whose first line was edited to claim more photos than its share.
    fs::create_directories(scratch / "changed");
    {
        std::string text = Slurp(scratch / "s/report-2-of-3.csv");
        // Both texts are 22 characters long, and only the number changes.
        text.replace(text.find("photos in the share: 1"), 22, "photos in the share: 3");
        const size_t row = text.find("\nin/") + 1;
        const std::string line = text.substr(row, text.find('\n', row) + 1 - row);
        // substr(4) drops "in/" and the one-letter name, so the copies become in/x.jpg and
        // in/y.jpg with the rest of the row unchanged. The report then has the three rows it
        // claims, and only the comparison with the other shards can show that something is off: 1
        // + 1 + 3 is not how 5 photos are shared out.
        std::ofstream(scratch / "changed/report-2-of-3.csv")
            << text << "in/x" << line.substr(4) << "in/y" << line.substr(4);
    }
    // Each message has to name the shard or file at fault, so that the user knows which one to run
    // again. The case with a photo among the reports also lacks shards, yet it is the unreadable
    // file that must be reported.
    const struct {
        const char* name;
        std::vector<std::string> reports;
        const char* message;
    } cases[] = {
        {"missing", {"s/report-0-of-3.csv", "s/report-2-of-3.csv"}, "shard 1/3 of 3 missing"},
        {"doubled",
         {"s/report-0-of-3.csv", "s/report-1-of-3.csv", "s/report-1-of-3.csv",
          "s/report-2-of-3.csv"},
         "shard 1/3 is given twice"},
        {"other listing",
         {"s/report-0-of-3.csv", "other/report-1-of-3.csv", "s/report-2-of-3.csv"},
         "other/report-1-of-3.csv is shard 1/3 of listing"},
        {"part-way",
         {"s/report-0-of-3.csv", "s/report-1-of-3.csv", "cut/report-2-of-3.csv"},
         "shard 2/3 (cut/report-2-of-3.csv) stopped part-way: 0 of 1 photos"},
        {"not a report",
         {"s/report-0-of-3.csv", "in/a.jpg"},
         "is not a report of 'kestrova batch'"},
        {"share changed",
         {"s/report-0-of-3.csv", "s/report-1-of-3.csv", "changed/report-2-of-3.csv"},
         "do not make one listing of 5 photos (0/3 has 1, 1/3 has 1, 2/3 has 3;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"merge", "-o", "merged.csv"};
        args.insert(args.end(), c.reports.begin(), c.reports.end());
        const CliRun r = Run(args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
        // The cases share this path, so a file written by one refused merge would also fail the
        // ones after it.
        EXPECT_FALSE(fs::exists(scratch / "merged.csv")) << "a refused merge wrote its output";
    }
    // The shard that stopped part-way is completed by its --resume, and then merges.
    const CliRun again =
        Run({"batch", "in", "-o", "cut", "-q", "--keep-rejected", "--shard", "2/3", "--resume"});
    // The shard line and header left in cut/ are enough to resume from: the listing is the same,
    // and the missing photo is the only one still to do.
    EXPECT_EQ(again.status, 0) << again.err;
    // Two reports come from runs into s/ and one from a run into cut/. They still join, so the
    // listing that ties shards together does not depend on the output folder.
    const CliRun r =
        Run({"merge", "s/report-0-of-3.csv", "s/report-1-of-3.csv", "cut/report-2-of-3.csv"});
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(BatchShards, AShardWithFailedPhotosMergesAndIsNamed) {
    MakeFaces({"a.jpg", "b.jpg"});
    // Listed third, after a.jpg and b.jpg, so it falls to shard 0/2 together with a.jpg.
    std::ofstream(scratch / "in" / "broken.jpg") << "not a photo";
    Shards(2, "s");
    const CliRun r = Run({"merge", "-o", "m.csv", "s/report-0-of-2.csv", "s/report-1-of-2.csv"});
    // Error rows do not stop a merge: it writes the report in full and passes the failure on as
    // status 1, where a refusal would be 2.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("shard 0/2 (s/report-0-of-2.csv) has 1 row with an error, the first "
                         "in/broken.jpg: "),
              std::string::npos)
        << r.err;
    EXPECT_EQ(Lines(Slurp(scratch / "m.csv")).size(), 4u) << "header and three rows";
}

TEST_F(BatchShards, ResumeRefusesAReportOfAnotherShardOrNamingRule) {
    MakeFaces({"a.png", "b.jpg"});
    Shards(2, "s");
    // Kept to show at the end that none of the refused runs touched the report.
    std::string old = Slurp(scratch / "s/report-0-of-2.csv");
    // The first two cases resume a shard's report as another shard and as a whole run; the second
    // message tells the user which --shard to give. The third has no shard line and so passes for
    // the report of a whole run, and is refused for an output name that the naming rule no longer
    // gives.
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {"other shard",
         {"--shard", "1/2", "--report", "s/report-0-of-2.csv"},
         "is the report of shard 0/2, not of shard 1/2"},
        {"whole run", {"--report", "s/report-0-of-2.csv"}, "resume it with --shard 0/2"},
        {"old names", {"--report", "old.csv"}, "names its facial JPEG s/a.jpg, but this version"},
    };
    // A report written when a.png's facial JPEG was named a.jpg.
    std::string text = old.substr(old.find('\n') + 1);
    // Replaces the 11 characters of s/a.png.jpg, in the report of shard 0/2, which holds a.png as
    // the first photo listed.
    text.replace(text.find("s/a.png.jpg"), 11, "s/a.jpg");
    std::ofstream(scratch / "old.csv") << text;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"batch", "in", "-o", "s", "--resume"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliRun r = Run(args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_EQ(Slurp(scratch / "s/report-0-of-2.csv"), old) << "a refused resume changed it";
}

TEST_F(BatchShards, AResumedShardReportHoldsItsShareAloneAndMerges) {
    MakeFaces({"a.jpg", "b.jpg", "c.jpg"});
    Shards(2, "s");
    // A report of an older version (no shard line) that also holds a row of another photo.
    std::string text = Slurp(scratch / "s/report-0-of-2.csv");
    // Drops the shard line and appends a row for a photo that is not in the listing. The nine
    // commas after the path put "gone" into the error column, the tenth; fourteen more fill the
    // row up to 24 columns.
    text =
        text.substr(text.find('\n') + 1) + "in/gone.jpg,,,,,,,,,gone" + std::string(14, ',') + "\n";
    std::ofstream(scratch / "s/report-0-of-2.csv") << text;
    const CliRun r =
        Run({"batch", "in", "-o", "s", "-q", "--keep-rejected", "--shard", "0/2", "--resume"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string now = Slurp(scratch / "s/report-0-of-2.csv");
    // Resuming writes the shard line anew, without which the report could not be merged.
    EXPECT_TRUE(now.starts_with("# kestrova batch shard 0/2 of listing ")) << now;
    // The foreign row has to go, or the report would hold more rows than the shard's share.
    EXPECT_EQ(now.find("gone"), std::string::npos) << now;
    EXPECT_EQ(Run({"merge", "s/report-0-of-2.csv", "s/report-1-of-2.csv"}).status, 0);
}

TEST_F(BatchShards, AListFromAFileOrStdinKeepsItsFoldersAndShardsStably) {
    MakeFaces({"a.jpg", "sub/b.png"});
    // The list has a blank line, which is ignored, a line with a Windows ending, whose carriage
    // return must not become part of the name, and a file that does not exist. Three rows are
    // expected.
    std::ofstream(scratch / "list.txt") << "in/sub/b.png\n\nin/a.jpg\r\nin/missing.jpg\n";
    const CliRun fromFile =
        Run({"batch", "--list", "list.txt", "-o", "o1", "--keep-rejected", "-q"});
    EXPECT_EQ(fromFile.status, 1) << fromFile.err;  // the missing one
    const auto lines = Lines(fromFile.out);
    ASSERT_EQ(lines.size(), 3u) << fromFile.out;
    EXPECT_EQ((*cli::ParseJsonObject(lines[0]))["path"].text, "in/sub/b.png");
    // A listed photo keeps its whole path below the output folder, in/ included, whereas a photo
    // found through the folder argument in/ is named from below it.
    EXPECT_EQ((*cli::ParseJsonObject(lines[0]))["output"].text, "o1/in/sub/b.png.jpg");
    EXPECT_EQ((*cli::ParseJsonObject(lines[1]))["path"].text, "in/a.jpg");
    EXPECT_NE(lines[2].find("No such file or directory"), std::string::npos) << lines[2];
    const CliRun fromStdin =
        Run({"batch", "--list=-", "-o", "o2", "--keep-rejected", "-q"}, scratch / "list.txt");
    // The two runs differ only in their output folder, so the expected text is the first run's
    // with that name exchanged. The search includes the opening quote, so only values that start
    // with the folder are changed, and each round removes one match, so the loop ends.
    EXPECT_EQ(fromStdin.out, [&] {
        std::string s = fromFile.out;
        for (size_t at; (at = s.find("\"o1/")) != std::string::npos;)
            s.replace(at, 4, "\"o2/");
        return s;
    }());
    EXPECT_EQ(Jpegs(scratch / "o1"), Jpegs(scratch / "o2"));
    const CliRun unreadable = Run({"batch", "--list", "nolist.txt", "-o", "o3"});
    // A list that cannot be read stops the run with 2, unlike a missing photo in it, which is one
    // error row and status 1.
    EXPECT_EQ(unreadable.status, 2);
    EXPECT_NE(unreadable.err.find("cannot read the list nolist.txt"), std::string::npos)
        << unreadable.err;
}

TEST_F(BatchShards, DryRunNoClobberQuietAndTheWording) {
    MakeFaces({"a.jpg", "b.png"});
    // Must give no row and no error, only a note with -v and a count in the summary.
    std::ofstream(scratch / "in" / "notes.txt") << "not a photo";
    CliRun r = Run({"batch", "in", "-o", "out", "--dry-run", "-v"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(scratch / "out")) << "a dry run made the output folder";
    // The rows show the outputs that a real run would write, b.png.jpg included, though nothing is
    // registered.
    EXPECT_EQ(r.out,
              "{\"path\":\"in/a.jpg\",\"output\":\"out/a.jpg\",\"action\":\"register\","
              "\"error\":null}\n{\"path\":\"in/b.png\",\"output\":\"out/b.png.jpg\","
              "\"action\":\"register\",\"error\":null}\n");
    EXPECT_NE(r.err.find("batch: in/notes.txt: skipped for its extension"), std::string::npos)
        << r.err;

    fs::create_directories(scratch / "out");
    std::ofstream(scratch / "out" / "a.jpg") << "the user's own file";
    // a.jpg is taken by the user's file and is kept, so b.png is the one photo left to register.
    r = Run({"batch", "in", "-o", "out", "-n", "--keep-rejected"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Slurp(scratch / "out" / "a.jpg"), "the user's own file");
    EXPECT_TRUE(fs::exists(scratch / "out" / "b.png.jpg"));
    EXPECT_NE(r.err.find("1 photo to register, in at most"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("1 kept (--no-clobber), 0 errors, 1 file skipped for the extension"),
              std::string::npos)
        << r.err;
    // By now both outputs exist, and a dry run has to foresee that --no-clobber would keep them.
    r = Run({"batch", "in", "-o", "out", "-n", "--dry-run"});
    EXPECT_NE(r.out.find("\"action\":\"exists\""), std::string::npos) << r.out;

    // One missing photo: no rate for work that took no time, and singular words.
    r = Run({"batch", "in/missing.jpg", "-o", "out2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find("photos/s"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("batch: 1 photo, 0 registered now (0 accepted), 0 skipped as done, "
                         "1 error;"),
              std::string::npos)
        << r.err;
    r = Run({"batch", "in", "-o", "out3", "-q"});
    // With -q even the summary is gone from stderr, while stdout still has its row for each photo;
    // notes.txt has none.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Lines(r.out).size(), 2u);
}

TEST_F(BatchShards, RowsKeepPathsAsGivenAndNumbersAsRegisterWritesThem) {
    MakeFaces({"a.jpg"});
    // The same photo goes through register and through batch, so whatever differs between the two
    // lines comes from batch passing the result on.
    const CliRun reg = Run({"register", "in/a.jpg", "-o", "reg.jpg", "--keep-rejected"});
    const CliRun b = Run({"batch", "in/a.jpg", "-o", "out", "--keep-rejected", "-q"});
    // at(0) throws if a command printed nothing, which fails the test instead of reading past the
    // end.
    auto r = cli::ParseJsonObject(Lines(reg.out).at(0));
    auto row = cli::ParseJsonObject(Lines(b.out).at(0));
    ASSERT_TRUE(r && row) << reg.out << b.out;
    EXPECT_EQ((*row)["path"].text, "in/a.jpg");
    EXPECT_EQ((*row)["photo"].text, "in/a.jpg");
    EXPECT_EQ((*row)["output"].text, "out/a.jpg");
    for (const char* key : {"score", "left_eye", "right_eye", "diagnostics", "width"})
        EXPECT_EQ((*row)[key].ToJson(), (*r)[key].ToJson()) << key;
    // The JSON text itself, not only the values: "25.1", "9.0" and "0.0010" stay as written.
    const std::string diag = Lines(reg.out)[0].substr(Lines(reg.out)[0].find("\"diagnostics\""));
    // Compares the text from "diagnostics" up to "output", where the lines must part because the
    // two commands write to different files. Parsing would hide a number rewritten on the way,
    // such as 9.0 turned into 9.
    EXPECT_NE(Lines(b.out)[0].find(diag.substr(0, diag.find("\"output\""))), std::string::npos)
        << reg.out << "\n"
        << b.out;
}

}  // namespace
}  // namespace kestrova::test
