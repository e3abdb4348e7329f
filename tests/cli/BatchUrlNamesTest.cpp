// kestrova batch names the facial JPEG of a URL after the URL. A URL whose path or host spells
// ".." (plainly, percent-encoded or as backslashes) must never put a file outside the output
// folder or on top of another URL's output.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/cli/CliTestUtil.h"
#include "tests/support/TestSupport.h"
#include "tests/transfer/TransferTestSupport.h"

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;

TEST(BatchUrlNames, StayInsideTheOutputFolder) {
    KESTROVA_REQUIRE_SHARED_DATA();
    if (!fs::exists(BinDir() / "kestrova")) GTEST_SKIP() << "kestrova is not built";
    const fs::path face = IdPhoto(0);
    if (face.empty()) GTEST_SKIP() << "the webmorph ID photos are absent";
    const std::string bytes = Slurp(face);
    RawHttpServer server([&](const RawRequest&, size_t) {
        return RawReply(RawHttpServer::Reply(200, bytes, "Content-Type: image/jpeg\r\n"));
    });
    ScratchDir scratch;
    const fs::path out = scratch / "out" / "faces";
    fs::create_directories(out);
    const std::vector<std::string> paths = {
        "/../../escape.jpg",      "/a/../../../escape2.jpg",     "/%2e%2e/%2e%2e/escape3.jpg",
        "/..%2f..%2fescape4.jpg", "/a\\..\\..\\escape5.jpg",     "/./.hidden.jpg",
        "/x.jpg?../../q",         "/%2E%2E%5C%2E%2E/escape6.jpg"};
    std::vector<std::string> args = {"batch"};
    for (const std::string& p : paths)
        args.push_back(server.base() + p);
    args.insert(args.end(), {"-j2", "-o", out.string()});
    CliSetup setup;
    setup.dir = scratch / "run";  // its output and documents folder, apart from the faces
    fs::create_directories(setup.dir);
    const CliRun r = Kestrova(args, setup);
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    // Every file the run made lies below the output folder, one for each URL.
    std::set<fs::path> made;
    for (const auto& e : fs::recursive_directory_iterator(scratch.path())) {
        if (!e.is_regular_file() || *fs::relative(e.path(), scratch.path()).begin() == "run")
            continue;
        const fs::path rel = fs::relative(e.path(), out);
        EXPECT_FALSE(rel.empty() || *rel.begin() == "..") << e.path() << " is outside " << out;
        if (e.path().extension() == ".jpg") made.insert(e.path());
    }
    EXPECT_EQ(made.size(), paths.size()) << r.out;
}

}  // namespace
}  // namespace kestrova::test
