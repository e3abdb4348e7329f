// The rotation check: upright copies for every EXIF orientation, and the cases that write
// nothing.
#include <gtest/gtest.h>

#include <filesystem>

#include "imaging/Exif.h"
#include "imaging/KitImage.h"
#include "imaging/RotationCheck.h"
#include "tests/imaging/ImagingTestUtil.h"
#include "tests/support/TestSupport.h"

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;

// Pillow's files: the 48 x 32 picture upright.rgb stored as orientation N asks.
class RotationCheckOrientation : public ::testing::TestWithParam<int> {};

TEST_P(RotationCheckOrientation, CopyIsUpright) {
    KESTROVA_REQUIRE_ENCODER_FIXTURES();
    const int o = GetParam();
    ScratchDir dir;
    const fs::path src = dir / "photo.jpg";
    fs::copy_file(EncoderFixtures() / ("orient_" + std::to_string(o) + ".jpg"), src);
    const std::string result = RotationCheck(src.string());
    if (o == 1) {
        EXPECT_EQ(result, "");
        EXPECT_FALSE(fs::exists(src.string() + ".R.jpg"));
        return;
    }
    ASSERT_EQ(result, src.string() + ".R.jpg");
    KitImage copy;
    ASSERT_TRUE(copy.Load(result)) << copy.LastError().message;
    ASSERT_EQ(copy.Width(), 48);
    ASSERT_EQ(copy.Height(), 32);
    // Two lossy generations (Pillow's file, then our copy): block interiors stay close.
    const Difference d =
        CompareInterior(TopDownRgb(copy), ReadBytes(EncoderFixtures() / "upright.rgb"), 48, 16, 3);
    EXPECT_LE(d.max, 16) << "pixel " << d.at / 3 % 48 << "," << d.at / 3 / 48;

    // The copy carries no orientation: checking it again gives the empty result.
    EXPECT_EQ(RotationCheck(result), "");
    // A second check writes the same copy again.
    const auto first = ReadBytes(result);
    EXPECT_EQ(RotationCheck(src.string()), result);
    EXPECT_EQ(ReadBytes(result), first);
}

INSTANTIATE_TEST_SUITE_P(Exif, RotationCheckOrientation, ::testing::Range(1, 9),
                         [](const auto& info) {
                             return "Orientation" + std::to_string(info.param);
                         });

// Our own APP1 (big-endian TIFF header) spliced into our own JPEG.
std::vector<uint8_t> WithOrientation(const std::vector<uint8_t>& jpeg, int orientation) {
    std::vector<uint8_t> app1 = {0xFF, 0xE1, 0, 0x22, 'E', 'x', 'i', 'f', 0, 0,
                                 'M',  'M',  0, 42,   0,   0,   0,   8,   0, 1,
                                 0x01, 0x12, 0, 3,    0,   0,   0,   1,   0, uint8_t(orientation),
                                 0,    0,    0, 0,    0,   0};
    std::vector<uint8_t> out;
    out.reserve(jpeg.size() + app1.size());
    out.push_back(jpeg[0]);
    out.push_back(jpeg[1]);
    for (uint8_t b : app1)
        out.push_back(b);
    for (size_t i = 2; i < jpeg.size(); ++i)
        out.push_back(jpeg[i]);
    return out;
}

// A 3000 x 4000 photo lying on its side: orientation 6 turns it clockwise, so the stored
// picture's left edge becomes the top of a 4000 x 3000 copy.
TEST(RotationCheck, LargePortraitTurnsClockwise) {
    constexpr int kW = 3000, kH = 4000;
    KitImage stored;
    ASSERT_TRUE(stored.Create(kW, kH));
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            stored.SetPixelColor(x, y, x < 64 ? MakeColour(230, 20, 20) : MakeColour(30, 30, 200));
    std::vector<uint8_t> jpeg;
    ASSERT_TRUE(stored.EncodeJpeg(jpeg));
    ScratchDir dir;
    const fs::path src = dir / "big.jpg";
    WriteBytes(src, WithOrientation(jpeg, 6));

    const std::string result = RotationCheck(src.string());
    ASSERT_EQ(result, src.string() + ".R.jpg");
    KitImage copy;
    ASSERT_TRUE(copy.Load(result));
    ASSERT_EQ(copy.Width(), 4000);
    ASSERT_EQ(copy.Height(), 3000);
    // Kit rows count from the bottom: the top row is Height() - 1.
    for (int x : {0, 1999, 3999}) {
        const RgbQuad top = copy.GetPixelColor(x, copy.Height() - 10);
        const RgbQuad bottom = copy.GetPixelColor(x, 10);
        EXPECT_GT(top.red, 180) << "top row at " << x << " should be the former left edge";
        EXPECT_LT(top.blue, 80);
        EXPECT_GT(bottom.blue, 150) << x;
    }
}

TEST(RotationCheck, NothingToTurnGivesEmptyResult) {
    KESTROVA_REQUIRE_ENCODER_FIXTURES();
    ScratchDir dir;
    for (const char* file : {"png_rgb_pil.png", "gif_plain_pil.gif", "tiff_rgb_pil.tif",
                             "jpeg_baseline_pil.jpg"}) {  // the last: a JPEG without EXIF
        const fs::path src = dir / file;
        fs::copy_file(EncoderFixtures() / file, src);
        EXPECT_EQ(RotationCheck(src.string()), "") << file;
        EXPECT_FALSE(fs::exists(src.string() + ".R.jpg")) << file;
    }
    EXPECT_EQ(RotationCheck((dir / "missing.jpg").string()), "");
    EXPECT_EQ(RotationCheck(dir.path().string()), "");
}

// A JPEG whose header says "turn" but whose image data is cut: no copy is written, so no name
// comes back, and whatever the user had under the copy's name stays as it was.
TEST(RotationCheck, UndecodablePhotoGivesNoNameAndKeepsWhatIsThere) {
    KitImage stored;
    ASSERT_TRUE(stored.Create(64, 64));
    std::vector<uint8_t> jpeg;
    ASSERT_TRUE(stored.EncodeJpeg(jpeg));
    std::vector<uint8_t> bytes = WithOrientation(jpeg, 6);
    bytes.resize(bytes.size() - 40);
    struct Case {
        const char* name;
        void (*prepare)(const fs::path& copy);
        bool folder;
    };
    const Case cases[] = {
        {"nothing there", [](const fs::path&) {}, false},
        {"an earlier copy",
         [](const fs::path& copy) {
             KitImage earlier;
             ASSERT_TRUE(earlier.Create(10, 10));
             ASSERT_TRUE(earlier.Save(copy.string()));
         },
         false},
        {"a file of the user's",
         [](const fs::path& copy) {
             WriteBytes(copy, {'k', 'e', 'e', 'p'});
         },
         false},
        {"an empty folder", [](const fs::path& copy) { fs::create_directory(copy); }, true},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        const fs::path src = dir / "p.jpg";
        WriteBytes(src, bytes);
        const fs::path copy = src.string() + ".R.jpg";
        c.prepare(copy);
        const bool existed = fs::exists(copy);
        std::vector<uint8_t> before;
        if (existed && !c.folder) before = ReadBytes(copy);
        EXPECT_EQ(RotationCheck(src.string()), "") << c.name;
        EXPECT_EQ(fs::exists(copy), existed) << c.name;
        if (existed && !c.folder) {
            EXPECT_EQ(ReadBytes(copy), before) << c.name;
        }
        if (c.folder) {
            EXPECT_TRUE(fs::is_directory(copy)) << c.name;
        }
    }
}

// A copy that cannot be written (a folder stands at its name) gives no name either, even for a
// photo that decodes.
TEST(RotationCheck, UnwritableCopyGivesNoName) {
    KitImage stored;
    ASSERT_TRUE(stored.Create(64, 48));
    std::vector<uint8_t> jpeg;
    ASSERT_TRUE(stored.EncodeJpeg(jpeg));
    ScratchDir dir;
    const fs::path src = dir / "p.jpg";
    WriteBytes(src, WithOrientation(jpeg, 6));
    fs::create_directory(src.string() + ".R.jpg");
    fs::create_directory(src.string() + ".R.jpg/inside");
    EXPECT_EQ(RotationCheck(src.string()), "");
    EXPECT_TRUE(fs::is_directory(src.string() + ".R.jpg/inside"));
}

}  // namespace
}  // namespace kestrova::test
