// `kestrova register` end to end: the JSON object, the exit statuses and the facial JPEG.
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "imaging/KitImage.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/TestSupport.h"

namespace kestrova::test {
namespace {

// Drives the built program through a shell and checks its exit status and the JSON it prints.
// Kestrova() captures one run in a CliRun, and the tests search that text for fields instead of
// parsing it. Standard error is thrown away, so error messages count here only when they reach
// standard output. Files the tests create go into a scratch folder. The tests that need the sample
// photo skip when it is absent.
struct CliRun {
    int status = -1;
    std::string out;
};

// The arguments reach the shell as written, which lets one string hold several options, so paths
// in it must contain no spaces or shell characters. If the pipe cannot be opened, the result keeps
// status -1 and no text.
CliRun Kestrova(const std::string& args) {
    CliRun r;
    const std::string cmd = (BinDir() / "kestrova").string() + " " + args + " 2>/dev/null";
    std::FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    std::size_t n;
    // Everything is read before pclose: closing the pipe while the program still writes could end
    // it with a broken pipe and change its status.
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    const int st = ::pclose(p);
    // pclose returns a wait status, not an exit code: on Linux exit 2 arrives as 512, and
    // WEXITSTATUS takes the 2 out. An end by signal becomes -1, which no test accepts.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

class RegisterCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running.
        if (!std::filesystem::exists(BinDir() / "kestrova"))
            GTEST_SKIP() << "the kestrova program is not built";
    }
    ScratchDir dir_;
};

// Wrong usage and unusable paths share exit status 2, while asking for help succeeds with 0. The
// last two rows also want the reason on standard output, for a missing file and for a folder given
// as the photo.
TEST_F(RegisterCommand, UsageAndFileErrorsExitTwo) {
    struct Case {
        std::string args;
        int want;
        const char* inOutput;
    } cases[] = {
        {"register", 2, ""},
        {"register --help", 0, "detection_code"},
        {"register a.jpg b.jpg", 2, ""},
        {"register --mode x a.jpg", 2, ""},
        {"register --set NoEquals a.jpg", 2, ""},
        {"register " + (dir_ / "missing.jpg").string(), 2, "\"error\":\""},
        {"register " + dir_.path().string(), 2, "is a directory"},
    };
    for (const Case& c : cases) {
        CliRun r = Kestrova(c.args);
        EXPECT_EQ(r.status, c.want) << c.args << ": have exit " << r.status;
        EXPECT_NE(r.out.find(c.inOutput), std::string::npos) << c.args << ": " << r.out;
    }
}

TEST_F(RegisterCommand, CorruptPhotoIsAFileError) {
    const auto path = dir_ / "broken.jpg";
    // The first bytes are a JPEG start marker and an APP0 marker, so the file opens like a JPEG
    // but has no valid segments after them. The space after \xE0 ends the hex escape. The
    // temporary stream closes at the end of this statement, so the bytes are on disk before the
    // program runs.
    std::ofstream(path, std::ios::binary) << "\xFF\xD8\xFF\xE0 not really a JPEG";
    CliRun r = Kestrova("register " + path.string() + " -o " + (dir_ / "out.jpg").string());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("cannot load the photo"), std::string::npos) << r.out;
    // A failed load must neither name an output in the JSON nor leave a file behind.
    EXPECT_NE(r.out.find("\"output\":null"), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out.jpg"));
}

TEST_F(RegisterCommand, PhotoGivesOneJsonObjectAndAMarkedJpeg) {
    const auto photo = SourceDir() / "samples/astronaut.png";
    if (!std::filesystem::exists(photo))
        GTEST_SKIP() << "samples/astronaut.png is absent (scripts/sample.sh fetches it)";
    const auto out = dir_ / "face.jpg";
    CliRun r = Kestrova("register " + photo.string() + " -o " + out.string() + " --keep-rejected");
    // Both 0 and 1 are completed runs here, since the result depends on the classifier; 2 would be
    // an error.
    ASSERT_TRUE(r.status == 0 || r.status == 1) << "have exit " << r.status << ": " << r.out;
    // The first newline must be the last character. Empty output would pass too, as both sides
    // become npos, but the field checks below then fail.
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "want exactly one line: " << r.out;
    for (const char* field :
         {"\"photo\":", "\"width\":512", "\"height\":512", "\"detection_code\":", "\"face_found\":",
          "\"left_eye\":", "\"right_eye\":", "\"pupils\":", "\"turn\":", "\"score\":",
          "\"determination_code\":", "\"accepted\":", "\"failed_checks\":[",
          "\"output\":", "\"error\":null"})
        EXPECT_NE(r.out.find(field), std::string::npos) << "no " << field << " in " << r.out;
    // Without a face there is no facial JPEG to examine, so the test ends here as passed.
    if (r.out.find("\"face_found\":true") == std::string::npos) return;
    std::ifstream in(out, std::ios::binary);
    ASSERT_TRUE(in) << "no facial JPEG written";
    // The empty braces are the end-of-stream iterator. Unsigned bytes matter: in a signed char
    // 0xFF would read as -1 and the comparisons below would fail.
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(bytes.size(), 4u);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xD8);
    bool marked = false;
    // The pair may stand anywhere in the file; k + 1 < size keeps the second byte in range.
    for (std::size_t k = 0; k + 1 < bytes.size(); ++k)
        marked = marked || (bytes[k] == 0x62 && bytes[k + 1] == 0x1F);
    EXPECT_TRUE(marked) << "the facial JPEG carries no normalization mark";

    // The output cannot be written: the JSON says why and the exit is 2.
    CliRun bad = Kestrova("register " + photo.string() + " -o " +
                          (dir_ / "no/such/dir/face.jpg").string() + " --keep-rejected");
    EXPECT_EQ(bad.status, 2) << bad.out;
    EXPECT_NE(bad.out.find("cannot write"), std::string::npos) << bad.out;
}

// The sample halved to 256 x 256 is below 320 rows, so the intake doubles it and the engine finds
// the pupils in a 512 x 512 working image; the JSON must give them in the halved photo's pixels.
// They are compared with pupils placed by hand on the sample (202.5, 100.5 and 246, 102.5 in its
// 512 x 512 pixels), not with what today's classifier finds there.
TEST_F(RegisterCommand, PupilsOfAnEnlargedPhotoAreInItsOwnPixels) {
    const auto sample = SourceDir() / "samples/astronaut.png";
    if (!std::filesystem::exists(sample))
        GTEST_SKIP() << "samples/astronaut.png is absent (scripts/sample.sh fetches it)";
    KitImage full, half;
    ASSERT_TRUE(full.Load(sample.string()));
    ASSERT_EQ(full.Width(), 512);
    ASSERT_EQ(full.Height(), 512);
    ASSERT_TRUE(half.Create(256, 256));
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            int r = 0, g = 0, b = 0;
            // k walks a 2 x 2 block, k % 2 giving the column and k / 2 the row: for x = y = 255
            // and k = 3 it reads pixel 511, 511. Four values of 255 sum to 1020, and a quarter of
            // that is 255, so the average fits a byte.
            for (int k = 0; k < 4; ++k) {
                const RgbQuad q = full.GetPixelColor(2 * x + k % 2, 2 * y + k / 2);
                r += q.red, g += q.green, b += q.blue;
            }
            half.SetPixelColor(x, y, MakeColour(uint8_t(r / 4), uint8_t(g / 4), uint8_t(b / 4)));
        }
    half.SetJpegQuality(95);
    const auto photo = dir_ / "half.jpg";
    ASSERT_TRUE(half.Save(photo.string()));

    CliRun r = Kestrova("register " + photo.string());
    ASSERT_TRUE(r.status == 0 || r.status == 1) << "have exit " << r.status << ": " << r.out;
    // The reported size must be that of the photo as given, not of the enlarged working image.
    EXPECT_NE(r.out.find("\"width\":256,\"height\":256"), std::string::npos) << r.out;
    if (r.out.find("\"face_found\":true") == std::string::npos)
        GTEST_SKIP() << "the classifier finds no face in the halved sample: " << r.out;
    int lx = -1, ly = -1, rx = -1, ry = -1;
    const std::size_t at = r.out.find("\"left_eye\":");
    ASSERT_NE(at, std::string::npos) << r.out;
    // The format also fixes the layout: right_eye must follow left_eye directly, and each must be
    // a pair of whole numbers. Anything else fills fewer than four values and fails.
    ASSERT_EQ(std::sscanf(r.out.c_str() + at, "\"left_eye\":[%d,%d],\"right_eye\":[%d,%d]", &lx,
                          &ly, &rx, &ry),
              4)
        << r.out;
    // Within 4 pixels, a fifth of the eye distance: a pupil on an eyebrow or in working-image
    // pixels is far outside.
    EXPECT_NEAR(lx, 101.25, 4) << r.out;
    // The expected values are the hand-placed ones halved: 202.5 / 2 = 101.25, 100.5 / 2 = 50.25,
    // 246 / 2 = 123 and 102.5 / 2 = 51.25. A left pupil given in working-image pixels would be
    // about 101 too far right.
    EXPECT_NEAR(ly, 50.25, 4) << r.out;
    EXPECT_NEAR(rx, 123, 4) << r.out;
    EXPECT_NEAR(ry, 51.25, 4) << r.out;
}

}  // namespace
}  // namespace kestrova::test

namespace kestrova::test {
namespace {

// The command line's precise mode is on unless --described, and the JSON says which placed the
// pupils.
TEST(RegisterPrecise, TheJsonSaysWhichModePlacedThePupils) {
    const auto photo = SourceDir() / "samples/astronaut.png";
    if (!std::filesystem::exists(photo))
        GTEST_SKIP() << "samples/astronaut.png is absent (scripts/sample.sh fetches it)";
    const CliRun precise = Kestrova("register " + photo.string());
    const CliRun described = Kestrova("register --described " + photo.string());
    EXPECT_NE(precise.out.find("\"pupils\":\"precise\",\"turn\":0"), std::string::npos)
        << precise.out;
    EXPECT_NE(described.out.find("\"pupils\":\"described\",\"turn\":0"), std::string::npos)
        << described.out;
    // Turning the setting off by name must have the same effect on the pupils as --described.
    const CliRun off = Kestrova("register --set PrecisePupils=FALSE " + photo.string());
    EXPECT_NE(off.out.find("\"pupils\":\"described\""), std::string::npos) << off.out;

    // batch passes the choice to its workers.
    ScratchDir dir;
    std::filesystem::create_directories(dir / "in");
    std::filesystem::copy_file(photo, dir / "in/a.png");
    // The second braces take their pair type from the first element. Each expected word also names
    // the output folder, which keeps the two batch runs from sharing results.
    for (const auto& [option, want] : {std::pair{"", "precise"}, {"--described", "described"}}) {
        const CliRun b = Kestrova("batch -q " + std::string(option) + " " + (dir / "in").string() +
                                  " -o " + (dir / want).string());
        EXPECT_NE(b.out.find("\"pupils\":\"" + std::string(want) + "\""), std::string::npos)
            << option << ": " << b.out;
    }
}

}  // namespace
}  // namespace kestrova::test
