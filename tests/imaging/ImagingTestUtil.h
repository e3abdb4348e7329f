// Helpers of the imaging tests: the fixtures made by independent encoders, file bytes, pixel
// comparison with a tolerance, and running a program.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/KitImage.h"

namespace kestrova::test {

// ImageMagick's real convert (a stand-in earlier on PATH does not work) and Debian's Python,
// the one that has Pillow.
inline constexpr const char* kConvert = "/usr/bin/convert";
inline constexpr const char* kPython = "/usr/bin/python3";

std::vector<uint8_t> ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

struct CommandResult {
    int exitCode = -1;
    std::string out;  // standard output (standard error when asked to merge it)
};
// Runs a shell command line.
CommandResult RunCommand(const std::string& commandLine);

// The folder holding every fixture of tests/imaging/make_fixtures.py, made once per test
// program; empty (with `why` set) when Pillow or ImageMagick is missing or the script failed.
const std::filesystem::path& EncoderFixtures(std::string* why = nullptr);

// Skips the current test when the encoder fixtures cannot be made.
#define KESTROVA_REQUIRE_ENCODER_FIXTURES()                                         \
    do {                                                                            \
        std::string why_;                                                           \
        if (::kestrova::test::EncoderFixtures(&why_).empty()) GTEST_SKIP() << why_; \
    } while (0)

// The kit image's pixels as RGB bytes, top row first.
std::vector<uint8_t> TopDownRgb(const KitImage& image);

// Largest per-sample difference between two equally sized RGB buffers (256 when the sizes differ)
// and where it is, for the failure message.
struct Difference {
    int max = 0;
    size_t at = 0;
    double mean = 0;  // mean absolute difference per sample
};
Difference Compare(const std::vector<uint8_t>& have, const std::vector<uint8_t>& want);

// As Compare, over the pixels at least `margin` pixels away from the edges of the block x block
// grid only: lossy codecs with 2 x 2 chroma subsampling blur colour across block edges.
Difference CompareInterior(const std::vector<uint8_t>& have, const std::vector<uint8_t>& want,
                           int width, int block, int margin);

// A W x H RGB picture of flat blocks for tests that need exact pixels.
std::vector<uint8_t> BlockPattern(int width, int height, int block);

}  // namespace kestrova::test
