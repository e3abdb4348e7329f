// `kestrova register` end to end: the JSON object, the exit statuses and the facial JPEG.
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/engine/EngineTestSupport.h"
#include "tests/support/TestSupport.h"

namespace kestrova::test {
namespace {

struct CliRun {
    int status = -1;
    std::string out;
};

CliRun Kestrova(const std::string& args) {
    CliRun r;
    const std::string cmd = (BinDir() / "kestrova").string() + " " + args + " 2>/dev/null";
    std::FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    const int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

class RegisterCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::filesystem::exists(BinDir() / "kestrova"))
            GTEST_SKIP() << "the kestrova program is not built";
    }
    ScratchDir dir_;
};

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
    std::ofstream(path, std::ios::binary) << "\xFF\xD8\xFF\xE0 not really a JPEG";
    CliRun r = Kestrova("register " + path.string() + " -o " + (dir_ / "out.jpg").string());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("cannot load the photo"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"output\":null"), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out.jpg"));
}

TEST_F(RegisterCommand, PhotoGivesOneJsonObjectAndAMarkedJpeg) {
    const auto photo = SourceDir() / "samples/astronaut.png";
    if (!std::filesystem::exists(photo)) GTEST_SKIP() << "samples/astronaut.png is absent";
    const auto out = dir_ / "face.jpg";
    CliRun r = Kestrova("register " + photo.string() + " -o " + out.string() + " --keep-rejected");
    ASSERT_TRUE(r.status == 0 || r.status == 1) << "have exit " << r.status << ": " << r.out;
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "want exactly one line: " << r.out;
    for (const char* field :
         {"\"photo\":", "\"width\":512", "\"height\":512", "\"detection_code\":", "\"face_found\":",
          "\"left_eye\":", "\"right_eye\":", "\"score\":", "\"determination_code\":",
          "\"accepted\":", "\"failed_checks\":[", "\"output\":", "\"error\":null"})
        EXPECT_NE(r.out.find(field), std::string::npos) << "no " << field << " in " << r.out;
    if (r.out.find("\"face_found\":true") == std::string::npos) return;
    std::ifstream in(out, std::ios::binary);
    ASSERT_TRUE(in) << "no facial JPEG written";
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(bytes.size(), 4u);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xD8);
    bool marked = false;
    for (std::size_t k = 0; k + 1 < bytes.size(); ++k)
        marked = marked || (bytes[k] == 0x62 && bytes[k + 1] == 0x1F);
    EXPECT_TRUE(marked) << "the facial JPEG carries no normalization mark";

    // The output cannot be written: the JSON says why and the exit is 2.
    CliRun bad = Kestrova("register " + photo.string() + " -o " +
                          (dir_ / "no/such/dir/face.jpg").string() + " --keep-rejected");
    EXPECT_EQ(bad.status, 2) << bad.out;
    EXPECT_NE(bad.out.find("cannot write"), std::string::npos) << bad.out;
}

}  // namespace
}  // namespace kestrova::test
