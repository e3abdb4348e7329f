// Helpers shared by every test executable: where the sources, the built programs and the face
// data are, and a scratch folder per test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace kestrova::test {

// The CRC-32 of PNG chunks and ZIP (reflected, polynomial 0xEDB88320), for building test files.
inline uint32_t Crc32(const uint8_t* p, size_t n) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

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
