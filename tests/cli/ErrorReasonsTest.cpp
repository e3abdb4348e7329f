// What a user is told when register, verify and rotate cannot do their work: the reason of a
// photo that does not load (and the limit of one too large), of a download (the HTTP status, a
// refused connection, --timeout), of an output that cannot be written (the system's reason); that
// running out of memory is an error and never "no face"; and the output options (-o -, a
// non-JPEG name, --no-clobber, --quiet).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hosts/cli/CliJson.h"
#include "imaging/KitImage.h"
#include "tests/cli/CliTestUtil.h"
#include "tests/support/TestSupport.h"
#include "tests/transfer/TransferTestSupport.h"

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Fixture for tests that run the built kestrova program in a scratch folder of their own and read
// its exit status, stdout and stderr. SetUp writes one photo there that loads but holds no face,
// so a run on it can reach a verdict without an error. The tests share one setup object: what a
// test changes in it, such as the standard input, holds for each later Run of that test.
class ErrorReasons : public ::testing::Test {
  protected:
    void SetUp() override {
        // GTEST_SKIP in SetUp also keeps the test body from running, so no test goes on with an
        // empty photo path.
        if (!fs::exists(BinDir() / "kestrova")) GTEST_SKIP() << "kestrova is not built";
        setup.dir = scratch.path();
        photo = (scratch / "photo.jpg").string();
        WritePhoto(photo, 1);
    }
    CliRun Run(const std::vector<std::string>& args) { return Kestrova(args, setup); }
    fs::path Write(const std::string& name, const std::string& bytes) {
        const fs::path p = scratch / name;
        // The stream is a temporary, closed at the end of this statement, so the bytes are on disk
        // before a caller hands the path to another process. Binary mode keeps them exact, and a
        // file of the same name is replaced.
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    ScratchDir scratch;
    CliSetup setup;
    std::string photo;
};

// Returns an empty string when part is found and a message holding the whole text when not.
// Callers compare the result with "", so a failed expectation prints what the program really said
// instead of just false.
std::string Contains(const std::string& text, const std::string& part) {
    return text.find(part) == std::string::npos ? "have " + text + ", want it to hold " + part
                                                : std::string();
}

TEST_F(ErrorReasons, APhotoThatDoesNotLoadSaysWhyInRegisterAndVerify) {
    const std::string jpeg = Slurp(photo);
    // A BMP header claiming 20000 x 20000 pixels: above the pixel limit, refused from the header.
    std::string hugeBmp = "BM";
    // Appends v low byte first, as BMP headers store numbers: 20000 is 0x4E20 and becomes the
    // bytes 20 4E 00 00.
    auto le32 = [&](uint32_t v) {
        for (int k = 0; k < 4; ++k)
            hugeBmp += char((v >> (8 * k)) & 0xFF);
    };
    // The header has to add up to the 54 bytes it names as the pixel offset: 2 for "BM", six
    // numbers of 4, 4 for planes and bit depth, then six zero numbers make 2 + 24 + 4 + 24 = 54.
    // The 64 bytes after it are far fewer than the size claims, so only a check made on the header
    // gives the reason expected here.
    le32(54 + 64);
    le32(0);
    le32(54);
    le32(40);
    le32(20000);
    le32(20000);
    // The explicit length is needed: built from the bare literal, the string would end at its
    // first zero byte and the header would be too short. The signatures in the table below carry a
    // length for the same reason. Where a literal is split after \x18, the split stops the f that
    // follows from being read as another hex digit.
    hugeBmp += std::string("\x01\0\x18\0", 4);
    for (int k = 0; k < 6; ++k)
        le32(0);
    hugeBmp += std::string(64, '\x7f');
    struct Case {
        const char* name;
        std::string bytes;
        std::string reason;
    } cases[] = {
        {"empty.jpg", "", "empty file (0 bytes)"},
        {"notes.jpg", "just some words\n", "a text file (not an image)"},
        {"a.webp", std::string("RIFF\x20\0\0\0WEBPVP8 ", 16) + std::string(32, '\x01'),
         "WebP is not a format Kestrova reads"},
        {"a.heic",
         std::string("\0\0\0\x18"
                     "ftypheic\0\0\0\0",
                     16) +
             std::string(32, '\x01'),
         "HEIC/HEIF is not a format"},
        {"a.avif",
         std::string("\0\0\0\x18"
                     "ftypavif\0\0\0\0",
                     16) +
             std::string(32, '\x01'),
         "AVIF is not a format"},
        {"a.ppm", "P6\n4 4\n255\n" + std::string(48, '\x80'), "PNM (PBM/PGM/PPM) is not a format"},
        {"a.psd", std::string("8BPS\0\x01", 6) + std::string(40, '\x02'), "Photoshop (PSD)"},
        {"cut.jpg", jpeg.substr(0, jpeg.size() / 2), "truncated"},
        {"huge.bmp", hugeBmp, "the limit is 100000000 pixels"},
    };
    // Each file goes through both commands, as register and verify must give the same reason.
    // Status 2 means the work could not be done, unlike 1, which a photo without a face gives. For
    // register the reason has to be in the JSON on stdout and also on stderr.
    for (const Case& c : cases) {
        const std::string path = Write(c.name, c.bytes).string();
        CliRun r = Run({"register", path});
        EXPECT_EQ(r.status, 2) << c.name;
        EXPECT_EQ(Contains(r.out, c.reason), "") << c.name;
        EXPECT_EQ(Contains(r.err, c.reason), "") << c.name;
        r = Run({"verify", path, photo});
        EXPECT_EQ(r.status, 2) << c.name;
        EXPECT_EQ(Contains(r.out, c.reason), "") << c.name;
        // The photo that loads still gets its own field.
        EXPECT_EQ(Contains(r.out, "\"reference_face\":false"), "") << c.name;
    }
}

TEST_F(ErrorReasons, ADownloadSaysWhichFailureWithTheHttpStatus) {
    const std::string jpeg = Slurp(photo);
    // The handler picks its reply by the path in the request line and takes any other path as a
    // good photo. It holds jpeg by reference, so jpeg is declared before the server and outlives
    // it. Each branch returns a RawReply because a lambda with no declared return type needs the
    // same type from all its returns.
    RawHttpServer server([&](const RawRequest& request, size_t) {
        const std::string line = request.RequestLine();
        if (line.find("/gone.jpg") != std::string::npos)
            return RawReply(RawHttpServer::Reply(404, "not here"));
        if (line.find("/broken.jpg") != std::string::npos)
            return RawReply(RawHttpServer::Reply(500, "oops"));
        if (line.find("/slow.jpg") != std::string::npos)
            return RawReply(RawHttpServer::Reply(200, jpeg), 4s);
        return RawReply(RawHttpServer::Reply(200, jpeg));
    });
    // Nothing listens on this port, so the connection fails before there is any HTTP status to
    // report.
    const std::string refused = "http://127.0.0.1:" + std::to_string(UnusedPort()) + "/a.jpg";
    // The timeouts of 1 and 0.5 seconds lie well below the 4 seconds given for slow.jpg, so the
    // limit ends the download and not the reply. The last row is the counterpart: both photos
    // load, error is null, and the status is 1 because there is no face to compare.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string reason;
    } cases[] = {
        {{"register", server.base() + "/gone.jpg"},
         2,
         "cannot download the photo: the server answered HTTP 404"},
        {{"register", server.base() + "/broken.jpg"}, 2, "the server answered HTTP 500"},
        {{"register", refused}, 2, "cannot download the photo: Failed to connect"},
        {{"register", "--timeout=1", server.base() + "/slow.jpg"}, 2, "timed out after"},
        // verify fetches URLs as register does.
        {{"verify", photo, server.base() + "/gone.jpg"}, 2, "the server answered HTTP 404"},
        {{"verify", "--timeout", "0.5", server.base() + "/slow.jpg", photo}, 2, "timed out after"},
        {{"verify", photo, server.base() + "/fine.jpg"}, 1, "\"error\":null"},
    };
    for (const Case& c : cases) {
        // The bound of 30 seconds is loose on purpose of being steady on a slow machine; it
        // catches a download that ignores its limit, not one that is a little late.
        const auto start = std::chrono::steady_clock::now();
        const CliRun r = Run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.back() << ": " << r.err;
        EXPECT_EQ(Contains(r.out, c.reason), "") << c.args.back();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "a download was not bounded";
    }
}

TEST_F(ErrorReasons, VerifyTakesStandardInputAndAThreshold) {
    KESTROVA_REQUIRE_SHARED_DATA();
    // Photos 0 and 2 show the same person and photo 1 another, and the verdicts expected below
    // rest on that.
    const fs::path a = IdPhoto(0), aAgain = IdPhoto(2);
    if (a.empty() || aAgain.empty()) GTEST_SKIP() << "the ID photos are absent";
    // This stays set for the rest of the test, but only an argument of "-" stands for standard
    // input; the later runs name their files.
    setup.input = a;
    CliRun r = Run({"verify", "-", aAgain.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Contains(r.out, "{\"reference\":\"-\""), "");
    EXPECT_EQ(Contains(r.out, "\"same_person\":true"), "");
    // The threshold decides: two people are the same person from a low enough one.
    const fs::path other = IdPhoto(1);
    r = Run({"verify", a.string(), other.string()});
    EXPECT_EQ(Contains(r.out, "\"same_person\":false"), "");
    // With a threshold of -1000 the similarity of two different people is enough, so the verdict
    // must flip while the photos stay the same as in the run before.
    r = Run({"verify", "--threshold=-1000", a.string(), other.string()});
    EXPECT_EQ(Contains(r.out, "\"same_person\":true"), "");
    // The default threshold is the mode's: 78 in the precise mode, 66 with --described.
    struct Mode {
        std::vector<std::string> args;
        int threshold;
    } modes[] = {{{"verify", a.string(), aAgain.string()}, 78},
                 {{"verify", "--described", a.string(), aAgain.string()}, 66},
                 {{"verify", a.string(), other.string()}, 78},
                 {{"verify", "--described", a.string(), other.string()}, 66}};
    // The expected verdict is worked out from the similarity the program printed, so the test does
    // not depend on exact scores. A similarity of 70, for example, must give false against 78 and
    // true against 66.
    for (const Mode& m : modes) {
        r = Run(m.args);
        const auto object = cli::ParseJsonObject(Lines(r.out).front());
        ASSERT_TRUE(object) << r.out;
        const double similarity = object->at("similarity").number;
        EXPECT_EQ(object->at("same_person").boolean, similarity >= m.threshold) << r.out;
    }
    struct Usage {
        std::vector<std::string> args;
        std::string message;
    } usage[] = {
        {{"verify", "-", "-"}, "only one photo can come from standard input"},
        {{"verify", "--threshold=101", "a", "b"}, "invalid argument '101' for '--threshold'"},
        {{"verify", "--threshold=x", "a", "b"}, "invalid argument 'x' for '--threshold'"},
        {{"register", "--timeout=0", "a"}, "invalid argument '0' for '--timeout'"},
    };
    // The files "a" and "b" do not exist, and a missing photo is an error too. The message is
    // therefore checked beside the status, to show that the argument was what was refused.
    for (const Usage& u : usage) {
        r = Run(u.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(Contains(r.err, u.message), "");
    }
}

TEST_F(ErrorReasons, OutputsGiveTheSystemsReasonAndHonourTheirOptions) {
    const fs::path sample = SourceDir() / "samples/astronaut.png";
    if (!fs::exists(sample)) GTEST_SKIP() << "samples/astronaut.png is absent (run.sh fetches it)";
    const std::string in = sample.string();
    // No folder: the system's reason.
    CliRun r = Run({"register", in, "--keep-rejected", "-o", (scratch / "nodir/x.jpg").string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(Contains(r.out, "No such file or directory"), "");
    // Another image format's name is refused before any work; nothing is written.
    r = Run({"register", in, "--keep-rejected", "-o", (scratch / "face.png").string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(Contains(r.err, "the facial image is written as JPEG, not as png"), "");
    EXPECT_FALSE(fs::exists(scratch / "face.png"));
    // -o -: the JPEG on stdout, the JSON object on stderr.
    r = Run({"register", in, "--keep-rejected", "-o", "-"});
    // The size is asserted first because the next line takes the first two bytes, which must be FF
    // D8, the marker each JPEG starts with. Text mixed into stdout ahead of the image would show
    // up here.
    ASSERT_GE(r.out.size(), 4u) << r.err;
    EXPECT_EQ(r.out.substr(0, 2), "\xFF\xD8");
    EXPECT_EQ(Contains(r.err, "\"output\":\"-\",\"error\":null}"), "");
    // Kept as a copy because r is overwritten by the next runs; the end of the test compares it
    // with the file written by -o.
    const std::string streamed = r.out;
    // --no-clobber leaves an existing file as it is; --quiet keeps stderr empty.
    const fs::path existing = Write("existing.jpg", "mine");
    // The short forms -n and -q are used here, and --no-clobber is spelled out in the next run.
    // With stderr silenced, the refusal must still reach the user through the JSON on stdout.
    r = Run({"register", in, "--keep-rejected", "-n", "-q", "-o", existing.string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(Slurp(existing), "mine");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Contains(r.out, "already exists (not replaced: --no-clobber)"), "");
    r = Run(
        {"register", in, "--keep-rejected", "--no-clobber", "-o", (scratch / "new.jpg").string()});
    EXPECT_EQ(Slurp(scratch / "new.jpg"), streamed) << "-o - writes the same bytes as -o FILE";
}

// Runs kestrova with its address space capped at limitMiB, as `ulimit -v` does.
CliRun KestrovaUnderLimit(const std::vector<std::string>& args, const fs::path& dir,
                          long limitMiB) {
    // The names are the same for each call, so a caller reads the result before the next run
    // truncates both files.
    const fs::path out = dir / "limited.out", err = dir / "limited.err";
    // The cap is set in a forked child because it cannot be lifted again there: soft and hard
    // limit are equal. It survives execv, so kestrova runs under it while the test process keeps
    // its own limits.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Shifting by 20 turns MiB into bytes: 60 becomes 62914560.
        struct rlimit limit {
            rlim_t(limitMiB) << 20, rlim_t(limitMiB) << 20
        };
        // The codes 120, 121 and 122 mark a child that failed before kestrova started. They lie
        // outside the 0 to 2 the test accepts, so such a failure cannot pass for an answer of the
        // program. _exit is used because exit would run the exit handlers copied from the test
        // process and flush its buffers a second time.
        if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(120);
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(121);
        const std::string program = (BinDir() / "kestrova").string();
        // execv wants an array of char pointers ending in a null pointer. The pointers refer to
        // program and args, which both live until the process image is replaced.
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(122);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    CliRun r;
    // A child ended by a signal gets 128 plus its number, as shells report it: an abort, signal 6,
    // reads as 134. A crash for lack of memory thus fails the status check.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = Slurp(out);
    r.err = Slurp(err);
    return r;
}

TEST_F(ErrorReasons, RunningOutOfMemoryIsAnErrorNeverNoFace) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any cap here";
#endif
    const fs::path sample = SourceDir() / "samples/astronaut.png";
    if (!fs::exists(sample)) GTEST_SKIP() << "samples/astronaut.png is absent (run.sh fetches it)";
    // The sample's face enlarged to 12 MP (4000 x 3000), as a phone photo is.
    KitImage small, big;
    ASSERT_TRUE(small.Load(sample.string()));
    ASSERT_TRUE(big.Create(4000, 3000));
    // The sample scaled to 3000 x 3000 in the middle, grey at the sides.
    for (int y = 0; y < 3000; ++y)
        for (int x = 0; x < 4000; ++x)
            big.SetPixelColor(x, y,
                              x < 500 || x >= 3500
                                  ? RgbQuad{128, 128, 128, 0}
                                  : small.GetPixelColor((x - 500) * 512 / 3000, y * 512 / 3000));
    const fs::path photo12 = scratch / "phone.jpg";
    ASSERT_TRUE(big.Save(photo12.string()));
    big.Destroy();
    // The control run: with no cap the face is found, so a face missing in the capped runs can
    // only come from the cap.
    const CliRun free = Run({"register", photo12.string()});
    ASSERT_NE(free.out.find("\"face_found\":true"), std::string::npos)
        << "the enlarged sample should hold a face without a cap: " << free.out;
    int errors = 0;
    // The caps span from tight to roomy because the amount the program needs differs between
    // machines. No single cap has to fail; each run must either give the true verdict or name
    // memory as the error.
    for (long limit : {60L, 100L, 150L, 200L, 300L, 500L}) {
        const CliRun r = KestrovaUnderLimit({"register", photo12.string()}, scratch.path(), limit);
        SCOPED_TRACE("limit " + std::to_string(limit) + " MiB: " + r.out + r.err);
        EXPECT_TRUE(r.status == 0 || r.status == 1 || r.status == 2) << "have exit " << r.status;
        ASSERT_EQ(Lines(r.out).size(), 1u) << "want one JSON object";
        if (r.out.find("\"error\":null") != std::string::npos) {
            // With error null the verdict is the real one: the face is found.
            EXPECT_NE(r.out.find("\"face_found\":true"), std::string::npos);
        } else {
            // Counted so that the test cannot pass without having met an error: if each cap were
            // roomy enough, this branch would never run.
            ++errors;
            EXPECT_NE(r.out.find("memory"), std::string::npos);
            EXPECT_EQ(r.out.find("\"detection_code\":-1002"), std::string::npos);
        }
    }
    EXPECT_GT(errors, 0) << "no cap was low enough to run out of memory";
}

TEST_F(ErrorReasons, RunCheckStopsAtAFailedCallAndARelativeNameIsNoted) {
    // With no server on this port ImageLoadURL is bound to fail, which makes it the failed call
    // that --check has to stop at.
    const std::string port = std::to_string(UnusedPort());
    const std::vector<std::string> steps = {
        "--set",  "SilentMode=TRUE",         "--set",  "WebServerPort=" + port,
        "--set",  "InputImageURL=photo.jpg", "--call", "ImageLoadURL",
        "--call", "MakeFacialImage"};
    std::vector<std::string> args = {"run"};
    args.insert(args.end(), steps.begin(), steps.end());
    // Without --check every step runs and the exit status is 0, but the note says what happened.
    CliRun r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    // Three --set steps and two --call steps make one line each, five in all, although the load
    // failed.
    EXPECT_EQ(Lines(r.out).size(), 5u) << r.out;
    EXPECT_EQ(Contains(r.err,
                       "note: InputImageURL 'photo.jpg' is not an absolute path, so it "
                       "names a file on the web server: http://127.0.0.1:" +
                           port),
              "");
    // The option goes right behind "run" and ahead of the steps. The output shrinks to four lines:
    // three settings and the failed load, which is still reported.
    args.insert(args.begin() + 1, "--check");
    r = Run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Lines(r.out).size(), 4u) << "the step after the failed call does not run: " << r.out;
    EXPECT_EQ(Contains(r.err, "--check: ImageLoadURL answered false: cannot download the photo"),
              "");
    // A photo without a face: the load passes, MakeFacialImage answers false.
    r = Run({"run", "--check", "--set", "SilentMode=TRUE", "--set", "InputImageURL=" + photo,
             "--call", "ImageLoadURL", "--call", "MakeFacialImage", "--call", "Determination"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Contains(r.err, "--check: MakeFacialImage answered false"), "");
    // The steps end at the second call, so the name of the third must not turn up in the output at
    // all.
    EXPECT_EQ(r.out.find("Determination"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace kestrova::test
