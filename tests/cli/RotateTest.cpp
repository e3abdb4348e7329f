// kestrova rotate: every EXIF orientation turned upright, losslessly when the JPEG's size is a
// whole number of blocks and re-encoded (and said) when not, the EXIF kept with orientation 1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "imaging/Exif.h"
#include "imaging/KitImage.h"
#include "tests/cli/CliTestUtil.h"
#include "tests/support/TestSupport.h"

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;

// A JPEG w x h with four flat quadrants (so a turn shows) and an EXIF block saying orientation.
std::vector<uint8_t> QuadrantJpeg(int w, int h, int orientation, KitImage& picture) {
    // The picture is left in the caller's object as it was before coding; the returned bytes hold
    // the coded version with the EXIF block added.
    picture.Create(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The two halves combine to four colours: 30, 40, 20 at the top left, 30, 200, 230 at
            // the top right, 220, 40, 230 at the bottom left and 220, 200, 20 at the bottom right.
            // As no two are alike, each turn or mirroring gives a different picture.
            const bool right = x >= w / 2, bottom = y >= h / 2;
            picture.SetPixelColor(x, y,
                                  RgbQuad{uint8_t(bottom ? 220 : 30), uint8_t(right ? 200 : 40),
                                          uint8_t(right != bottom ? 230 : 20), 0});
        }
    picture.SetJpegQuality(98);
    std::vector<uint8_t> jpeg;
    picture.EncodeJpeg(jpeg);
    // A little-endian TIFF header and a directory with one entry, cut off just before the entry's
    // value. The next statement adds the orientation as the value's low byte, then three zeros to
    // fill the value and four for "no further directory". The lengths are explicit because of the
    // zero bytes inside.
    const std::string tiff("II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0", 18);
    std::string app1 =
        std::string("Exif\0\0", 6) + tiff + char(orientation) + std::string("\0\0\0\0\0\0\0", 7);
    // The segment length counts its own two bytes but not the marker: 6 + 18 + 1 + 7 = 32 bytes of
    // content give 34. It is written high byte first, as JPEG wants it, although the TIFF part is
    // little-endian.
    const size_t length = app1.size() + 2;
    app1 = std::string("\xFF\xE1") + char(length >> 8) + char(length & 0xFF) + app1;
    // The first two bytes are the start-of-image marker, which must stay in front, so the segment
    // goes in right behind it.
    jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
    return jpeg;
}

// What the upright picture is, made with the kit's own turns.
void Upright(KitImage& image, int orientation) {
    // Mirroring comes before the turn, and the two cannot be swapped for 5 and 7: a quarter turn
    // followed by the mirroring gives the other of the two. Orientation 1 matches no branch and
    // leaves the image as it is.
    if (orientation == 2 || orientation == 4 || orientation == 5 || orientation == 7)
        image.MirrorHorizontal();
    if (orientation == 3 || orientation == 4) image.Rotate180();
    if (orientation == 5 || orientation == 8) image.Rotate(-90);
    if (orientation == 6 || orientation == 7) image.Rotate(90);
}

// The largest channel difference, -1 when the sizes differ.
int MaxDifference(const KitImage& a, const KitImage& b) {
    // The value -1 cannot be a difference, which lies between 0 and 255. A caller must test for it
    // separately, as it would pass any upper bound.
    if (a.Width() != b.Width() || a.Height() != b.Height()) return -1;
    int worst = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x) {
            const RgbQuad p = a.GetPixelColor(x, y), q = b.GetPixelColor(x, y);
            worst = std::max({worst, std::abs(p.red - q.red), std::abs(p.green - q.green),
                              std::abs(p.blue - q.blue)});
        }
    return worst;
}

TEST(Rotate, EveryOrientationComesOutUprightWithItsExifReset) {
    if (!fs::exists(BinDir() / "kestrova")) GTEST_SKIP() << "kestrova is not built";
    ScratchDir scratch;
    CliSetup setup;
    setup.dir = scratch.path();
    // 64 and 48 are both multiples of 16, so the picture is made of whole blocks; 61 and 45 are
    // not even multiples of 8, so its right and bottom edges cut through blocks.
    struct Size {
        int w, h;
        bool lossless;
    } sizes[] = {{64, 48, true}, {61, 45, false}};
    for (const Size& size : sizes)
        for (int orientation = 2; orientation <= 8; ++orientation) {
            SCOPED_TRACE(std::to_string(size.w) + " x " + std::to_string(size.h) +
                         ", orientation " + std::to_string(orientation));
            KitImage original;
            const std::vector<uint8_t> jpeg = QuadrantJpeg(size.w, size.h, orientation, original);
            const fs::path in = scratch / "in.jpg", out = scratch / "out.jpg";
            std::ofstream(in, std::ios::binary)
                .write(reinterpret_cast<const char*>(jpeg.data()), long(jpeg.size()));
            // Removed before each run, so a result left by the orientation before cannot be taken
            // for this one's.
            fs::remove(out);
            const CliRun r = Kestrova({"rotate", in.string(), "-o", out.string()}, setup);
            ASSERT_EQ(r.status, 0) << r.err;
            // A transpose moves no edge, so it is lossless at any size.
            const bool lossless = size.lossless || orientation == 5;
            EXPECT_NE(r.out.find(lossless ? "\"reencoded\":false" : "\"reencoded\":true"),
                      std::string::npos)
                << r.out;
            EXPECT_EQ(r.err.find("encoded again") != std::string::npos, !lossless) << r.err;
            const std::string bytes = Slurp(out);
            int exif = -1;
            ASSERT_TRUE(ReadExifOrientation(
                std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), exif));
            EXPECT_EQ(exif, 1) << "the EXIF block is kept, its orientation reset";
            KitImage have, want;
            ASSERT_TRUE(have.Load(out.string()));
            // The expected picture starts from the same coded bytes the program was given, so the
            // loss of the first coding is in both pictures. Upright then makes the turn, which
            // works only on pixels that loading has left unturned.
            ASSERT_TRUE(want.LoadMemory(jpeg.data(), jpeg.size()));
            Upright(want, orientation);
            // Coded twice at most: small differences at the quadrants' borders, where a wrong
            // turn would put colours 150 and more apart.
            const int difference = MaxDifference(have, want);
            EXPECT_GE(difference, 0) << "have " << have.Width() << " x " << have.Height();
            EXPECT_LE(difference, 60);
        }
}

TEST(Rotate, WhatIsNotAnImageIsAnError) {
    if (!fs::exists(BinDir() / "kestrova")) GTEST_SKIP() << "kestrova is not built";
    ScratchDir scratch;
    CliSetup setup;
    setup.dir = scratch.path();
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;
    } cases[] = {{"empty.jpg", "", "empty file (0 bytes)"},
                 {"notes.jpg", "hello\n", "a text file (not an image)"}};
    for (const Case& c : cases) {
        std::ofstream(scratch / c.name) << c.bytes;
        // No -o is given, so the output name would be made from the input's. The last check looks
        // for that name, such as empty.jpg.R.jpg, to show that a failed run leaves nothing behind.
        const CliRun r = Kestrova({"rotate", (scratch / c.name).string()}, setup);
        // A file that does not load ends rotate with 1, where register and verify give 2 for the
        // same contents.
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_NE(r.out.find(c.reason), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\"result\":null"), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(scratch / (std::string(c.name) + ".R.jpg")));
    }
}

}  // namespace
}  // namespace kestrova::test
