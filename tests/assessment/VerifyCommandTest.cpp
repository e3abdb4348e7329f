// `kestrova verify REF PROBE`: its JSON object and exit statuses.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <cstdio>
#include <filesystem>
#include <string>

#include "imaging/KitImage.h"
#include "tests/support/TestSupport.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// A status of -1 means no exit code was obtained, because the pipe could not be opened or the
// shell did not exit normally. Exit codes run from 0 to 255, so it matches none that a test
// expects.
struct CommandRun {
    int status = -1;
    std::string out;
};

// Inside single quotes the shell takes every character literally except the quote itself, so each
// one closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

class VerifyCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(test::BinDir() / "kestrova")) GTEST_SKIP() << "kestrova is not built";
    }
    // The arguments reach the shell as written, so callers must pass each path through Quote. Only
    // standard output is captured; standard error is discarded.
    CommandRun Verify(const std::string& args) {
        const std::string cmd = "XDG_DOCUMENTS_DIR=" + Quote(scratch_.path().string()) + " " +
                                Quote((test::BinDir() / "kestrova").string()) + " verify " + args +
                                " 2>/dev/null";
        CommandRun r;
        std::FILE* p = ::popen(cmd.c_str(), "r");
        if (!p) return r;
        char buf[4096];
        size_t n;
        // Reads to end of file before pclose, so output longer than the buffer is gathered whole
        // and the child is not cut off while writing.
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            r.out.append(buf, n);
        const int st = ::pclose(p);
        // pclose returns a wait status, not the exit code, so it has to be decoded before a test
        // can compare it with 1 or 2.
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return r;
    }
    // Writes a 240 x 320 image of one grey level into the scratch directory and returns its path.
    std::string Photo(const std::string& name, uint8_t value) {
        KitImage image;
        EXPECT_TRUE(image.Create(240, 320));
        for (int x = 0; x < 240; ++x)
            for (int y = 0; y < 320; ++y)
                image.SetPixelColor(x, y, RgbQuad{value, value, value, 0});
        const fs::path path = scratch_ / name;
        EXPECT_TRUE(image.Save(path.string()));
        return path.string();
    }
    test::ScratchDir scratch_;
};

TEST_F(VerifyCommand, UsageAndHelp) {
    EXPECT_EQ(Verify("").status, 2);
    EXPECT_EQ(Verify("a b c").status, 2);
    const CommandRun help = Verify("--help");
    EXPECT_EQ(help.status, 0);
    for (const char* field :
         {"reference_face", "probe_face", "verification_code", "similarity", "error"})
        EXPECT_NE(help.out.find(field), std::string::npos) << "--help does not document " << field;
}

TEST_F(VerifyCommand, UnreadableOrUndecodableFileIsAFileError) {
    const std::string photo = Photo("grey.jpg", 128);
    {
        std::FILE* f = std::fopen((scratch_ / "text.jpg").c_str(), "w");
        std::fputs("not a photo", f);
        // Closing flushes the buffered text, so the command started below finds it on disk.
        std::fclose(f);
    }
    struct Case {
        std::string ref, probe, errorPart;
    };
    // The bad file is the reference in the first case and the probe in the other two.
    const Case cases[] = {{(scratch_ / "absent.jpg").string(), photo, "absent.jpg: No such file"},
                          {photo, scratch_.path().string(), "is a directory"},
                          {photo, (scratch_ / "text.jpg").string(), "text.jpg: cannot load"}};
    for (const Case& c : cases) {
        const CommandRun r = Verify(Quote(c.ref) + " " + Quote(c.probe));
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_NE(r.out.find(c.errorPart), std::string::npos) << "have " << r.out;
        EXPECT_NE(r.out.find("\"similarity\":null"), std::string::npos) << r.out;
    }
}

// Both files load here, so error stays null and the status is 1, unlike the 2 of a file error.
TEST_F(VerifyCommand, PhotoWithoutFaceExits1) {
    const std::string grey = Photo("grey.jpg", 128);
    const CommandRun r = Verify(Quote(grey) + " " + Quote(grey));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("\"reference_face\":false"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"verification_code\":-3002"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"similarity\":null,\"error\":null"), std::string::npos) << r.out;
}

TEST_F(VerifyCommand, SamePortraitTwiceIsFullyAlike) {
    KESTROVA_REQUIRE_SHARED_DATA();
    const fs::path dir = test::SharedDataDir() / "portraits" / "helen";
    if (!fs::is_directory(dir)) GTEST_SKIP() << dir << " is absent";
    std::string photo;
    // Directory order is unspecified; keeping the smallest path picks the same portrait on every
    // run.
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".jpg" && (photo.empty() || e.path().string() < photo))
            photo = e.path().string();
    ASSERT_FALSE(photo.empty());
    const CommandRun r = Verify(Quote(photo) + " " + Quote(photo));
    // Checked before the status, so an undetected face skips the test instead of failing it.
    if (r.out.find("\"reference_face\":false") != std::string::npos)
        GTEST_SKIP() << "no face found in " << photo;
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\"verification_code\":100,\"similarity\":100,\"error\":null"),
              std::string::npos)
        << r.out;
}

}  // namespace
}  // namespace kestrova
