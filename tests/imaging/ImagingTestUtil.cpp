/*
 * Runs outside programs, moves whole files to and from memory, and measures how far two RGB
 * buffers differ. EncoderFixtures goes through RunCommand twice, first to probe for Pillow and
 * then to run the fixture script, and keeps the folder or the failure reason in statics for later
 * calls. Pixel buffers are packed three bytes to a pixel with no row padding; TopDownRgb and
 * BlockPattern build that layout and CompareInterior depends on it. Both comparisons end in
 * Compare, so they share its size check and its result.
 */
#include "tests/imaging/ImagingTestUtil.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

#include "tests/support/TestSupport.h"

namespace kestrova::test {

std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty vector, since the iterator is at its end at
    // once.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

CommandResult RunCommand(const std::string& commandLine) {
    CommandResult r;
    FILE* pipe = ::popen(commandLine.c_str(), "r");
    if (!pipe) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0)
        r.out.append(buf, n);
    const int status = ::pclose(pipe);
    // Without a normal exit there is no exit code to extract, so the result is -1, the same as
    // when popen fails.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

const std::filesystem::path& EncoderFixtures(std::string* why) {
    static std::string reason;
    // The lambda runs on the first call alone, so a failure is remembered too and later calls do
    // not try again.
    static std::filesystem::path folder = [] {
        std::error_code ec;
        if (!std::filesystem::exists(kConvert, ec) || !std::filesystem::exists(kPython, ec)) {
            reason = "ImageMagick (/usr/bin/convert) or /usr/bin/python3 is absent";
            return std::filesystem::path();
        }
        if (RunCommand(std::string(kPython) + " -c 'import PIL' 2>&1").exitCode != 0) {
            reason = "Pillow is not importable by /usr/bin/python3";
            return std::filesystem::path();
        }
        // Lives as long as the test program; removed at exit.
        static ScratchDir scratch;
        const auto script = SourceDir() / "tests/imaging/make_fixtures.py";
        // Standard error is merged so that the script's messages end up in the reason below.
        CommandResult made = RunCommand(std::string(kPython) + " '" + script.string() + "' '" +
                                        scratch.path().string() + "' " + kConvert + " 2>&1");
        if (made.exitCode != 0) {
            reason = "make_fixtures.py failed: " + made.out;
            return std::filesystem::path();
        }
        return scratch.path();
    }();
    if (why) *why = reason;
    return folder;
}

std::vector<uint8_t> TopDownRgb(const KitImage& image) {
    const ImageView v = image.View();
    std::vector<uint8_t> rgb;
    for (int y = 0; y < v.height; ++y) {
        // Steps by the stride but copies width * 3 bytes, which drops any padding at the end of a
        // row.
        const uint8_t* row = v.pixels + size_t(y) * v.strideBytes;
        rgb.insert(rgb.end(), row, row + size_t(v.width) * 3);
    }
    return rgb;
}

Difference Compare(const std::vector<uint8_t>& have, const std::vector<uint8_t>& want) {
    // Two bytes differ by 255 at most, so 256 fails any tolerance a test can sensibly set.
    if (have.size() != want.size()) return {256, 0};
    Difference d;
    uint64_t sum = 0;
    for (size_t i = 0; i < have.size(); ++i) {
        const int diff = std::abs(int(have[i]) - int(want[i]));
        sum += uint64_t(diff);
        // The strict comparison keeps the first position among equal maxima.
        if (diff > d.max) {
            d.max = diff;
            d.at = i;
        }
    }
    d.mean = have.empty() ? 0.0 : double(sum) / double(have.size());
    return d;
}

Difference CompareInterior(const std::vector<uint8_t>& have, const std::vector<uint8_t>& want,
                           int width, int block, int margin) {
    if (have.size() != want.size() || width <= 0) return {256, 0};
    std::vector<uint8_t> a = have;
    const size_t pixels = have.size() / 3;
    for (size_t i = 0; i < pixels; ++i) {
        const int x = int(i % size_t(width)), y = int(i / size_t(width));
        // Distance to the nearer block edge: with block 16, x = 18 gives min(2, 13) = 2, which a
        // margin of 3 masks, while x = 19 gives 3 and is compared.
        const int dx = std::min(x % block, block - 1 - x % block);
        const int dy = std::min(y % block, block - 1 - y % block);
        // Masked pixels take the wanted value and so differ by 0; they still count in the mean's
        // divisor.
        if (dx < margin || dy < margin)
            for (int c = 0; c < 3; ++c)
                a[i * 3 + c] = want[i * 3 + c];
    }
    return Compare(a, want);
}

std::vector<uint8_t> BlockPattern(int width, int height, int block) {
    static constexpr uint8_t kColours[][3] = {{255, 0, 0},   {0, 255, 0},    {0, 0, 255},
                                              {255, 255, 0}, {0, 255, 255},  {255, 0, 255},
                                              {20, 20, 20},  {240, 240, 240}};
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    // Rounds up so that a cut last block counts: 120 wide with block 16 gives 135 / 16 = 8.
    const int across = (width + block - 1) / block;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto& c = kColours[((y / block) * across + x / block) % 8];
            std::copy(c, c + 3, rgb.begin() + (size_t(y) * width + x) * 3);
        }
    return rgb;
}

}  // namespace kestrova::test
