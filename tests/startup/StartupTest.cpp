// What a start of the program costs in libraries: libcurl and the thirty libraries it brings are
// opened only when a photo or an upload is a URL, libtiff and its six only for a TIFF, and neither
// the program nor the module records either as a dependency.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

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
bool OpensTiff(const ShellRun& r) {
    return r.output.find("libtiff") != std::string::npos;
}

// A 2 x 2 uncompressed RGB TIFF, little-endian: header, nine tags, the bits per sample, pixels.
void WriteTiff(const std::filesystem::path& path) {
    std::vector<uint8_t> b = {'I', 'I', 42, 0, 8, 0, 0, 0, 9, 0};
    auto tag = [&](uint16_t id, uint16_t type, uint32_t count, uint32_t value) {
        for (uint32_t v : {uint32_t(id) | uint32_t(type) << 16, count, value})
            for (int k = 0; k < 4; ++k)
                b.push_back(uint8_t(v >> (8 * k)));
    };
    tag(256, 3, 1, 2);                                  // width
    tag(257, 3, 1, 2);                                  // height
    tag(258, 3, 3, 122);                                // bits per sample, at 122
    tag(259, 3, 1, 1);                                  // no compression
    tag(262, 3, 1, 2);                                  // RGB
    tag(273, 4, 1, 128);                                // the strip, at 128
    tag(277, 3, 1, 3);                                  // samples per pixel
    tag(278, 3, 1, 2);                                  // rows per strip
    tag(279, 4, 1, 12);                                 // strip bytes
    b.insert(b.end(), {0, 0, 0, 0, 8, 0, 8, 0, 8, 0});  // no next directory; 8, 8, 8
    b.insert(b.end(), {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255});
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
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
        EXPECT_FALSE(OpensTiff(r)) << args << " opened libtiff:\n" << r.output;
    }
}

TEST_F(Startup, TiffOpensItsLibraryAndDecodes) {
    const auto tiff = dir_ / "photo.tif";
    WriteTiff(tiff);
    const ShellRun r = KestrovaLibraries("info " + tiff.string());
    EXPECT_TRUE(OpensTiff(r)) << r.output;
    EXPECT_FALSE(OpensCurl(r)) << r.output;
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("\"width\":2,\"height\":2"), std::string::npos) << r.output;
}

TEST_F(Startup, UrlOpensTheTransferLibraryAndFailsAsBefore) {
    // A port nobody listens on: the download fails the way it always did.
    const ShellRun r = KestrovaLibraries("register http://127.0.0.1:9/photo.jpg");
    EXPECT_TRUE(OpensCurl(r)) << r.output;
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("cannot download the photo"), std::string::npos) << r.output;
}

TEST_F(Startup, NeitherProgramNorModuleRecordsTheLazyLibraries) {
    for (const std::string& file :
         {(BinDir() / "kestrova").string(), std::string(KESTROVA_MODULE_PATH)}) {
        const ShellRun r = Shell("objdump -p " + file);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("NEEDED"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("libcurl"), std::string::npos) << file << " needs libcurl";
        EXPECT_EQ(r.output.find("libtiff"), std::string::npos) << file << " needs libtiff";
    }
}

}  // namespace
}  // namespace kestrova::test
