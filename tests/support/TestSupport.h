// Helpers shared by every test executable: where the sources, the built programs and the face
// data are, and a scratch folder per test.
#pragma once

#include <filesystem>
#include <string>

namespace kestrova::test {

// The repository's own folder (fixtures under tests/fixtures/).
std::filesystem::path SourceDir();
// The folder that holds the built programs (kestrova, kestrova-server, ...).
std::filesystem::path BinDir();
// ../shared/data beside the checkout; empty when it is absent (a user's fresh checkout).
std::filesystem::path SharedDataDir();
// A new empty folder for one test, removed by the caller's ScratchDir destructor.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

}  // namespace kestrova::test

// Skips the current test with a clear message when ../shared/data is not there.
#define KESTROVA_REQUIRE_SHARED_DATA()                                                \
    do {                                                                              \
        if (::kestrova::test::SharedDataDir().empty())                                \
            GTEST_SKIP() << "../shared/data is absent: test needs the face data set"; \
    } while (0)
