// What a start of the program costs in libraries: libcurl and the thirty libraries it brings are
// opened only when a photo or an upload is a URL, and neither the program nor the module records
// libcurl as a dependency.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "imaging/KitImage.h"
#include "tests/support/TestSupport.h"

namespace kestrova::test {
namespace {

struct ShellRun {
    int status = -1;
    std::string output;  // stdout and stderr together
};

ShellRun Shell(const std::string& command) {
    ShellRun r;
    if (std::FILE* p = ::popen((command + " 2>&1").c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
            r.output.append(buf, n);
        const int st = ::pclose(p);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    return r;
}

// The dynamic loader's account of the libraries a run of kestrova opened, with its output.
ShellRun KestrovaLibraries(const std::string& args) {
    return Shell("LD_DEBUG=libs " + (BinDir() / "kestrova").string() + " " + args);
}

bool OpensCurl(const ShellRun& r) {
    return r.output.find("libcurl") != std::string::npos;
}

class Startup : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::filesystem::exists(BinDir() / "kestrova"))
            GTEST_SKIP() << "the kestrova program is not built";
        KitImage photo;
        ASSERT_TRUE(photo.Create(64, 48));
        ASSERT_TRUE(photo.Save(photo_.string()));
    }
    ScratchDir dir_;
    std::filesystem::path photo_ = dir_ / "photo.jpg";
};

TEST_F(Startup, LocalWorkOpensNoTransferLibrary) {
    for (const std::string& args : {std::string("--version"), "info " + photo_.string(),
                                    "register " + photo_.string() + " -o " +
                                        (dir_ / "face.jpg").string() + " --keep-rejected"}) {
        const ShellRun r = KestrovaLibraries(args);
        EXPECT_NE(r.output.find("calling init"), std::string::npos)
            << args << ": the loader printed nothing to read: " << r.output;
        EXPECT_FALSE(OpensCurl(r)) << args << " opened libcurl:\n" << r.output;
    }
}

TEST_F(Startup, UrlOpensTheTransferLibraryAndFailsAsBefore) {
    // A port nobody listens on: the download fails the way it always did.
    const ShellRun r = KestrovaLibraries("register http://127.0.0.1:9/photo.jpg");
    EXPECT_TRUE(OpensCurl(r)) << r.output;
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("cannot download the photo"), std::string::npos) << r.output;
}

TEST_F(Startup, NeitherProgramNorModuleRecordsLibcurl) {
    for (const std::string& file :
         {(BinDir() / "kestrova").string(), std::string(KESTROVA_MODULE_PATH)}) {
        const ShellRun r = Shell("objdump -p " + file);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("NEEDED"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("libcurl"), std::string::npos) << file << " needs libcurl";
    }
}

}  // namespace
}  // namespace kestrova::test
