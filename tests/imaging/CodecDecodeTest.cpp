// Decoding of files written by independent encoders (Pillow and ImageMagick, run by
// make_fixtures.py), compared with the pixels those encoders were given.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "imaging/KitImage.h"
#include "tests/imaging/ImagingTestUtil.h"

namespace kestrova::test {
namespace {

// One fixture as the manifest describes it: the encoded file, its size, and how far a decoded
// sample may be from the encoder's input.
struct ManifestEntry {
    std::string file;
    int width = 0;
    int height = 0;
    int maxDiff = 0;
    int margin = 0;  // pixels beside a 16-pixel block edge that are not compared
};

// A line counts only if all six fields can be read; others are passed over. Fields are split at
// white space, so names cannot contain any. If a name occurs twice the later line wins, and a
// manifest that cannot be opened gives an empty map.
std::map<std::string, ManifestEntry> ReadManifest(const std::filesystem::path& folder) {
    std::map<std::string, ManifestEntry> m;
    std::ifstream in(folder / "manifest.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string name;
        ManifestEntry e;
        if (s >> name >> e.file >> e.width >> e.height >> e.maxDiff >> e.margin) m[name] = e;
    }
    return m;
}

struct Case {
    const char* name;
    ImageFormat format;
};

class EncoderFixtureDecode : public ::testing::TestWithParam<Case> {};

TEST_P(EncoderFixtureDecode, MatchesEncoderInput) {
    KESTROVA_REQUIRE_ENCODER_FIXTURES();
    const auto& folder = EncoderFixtures();
    const auto manifest = ReadManifest(folder);
    const auto it = manifest.find(GetParam().name);
    // The case list and the manifest are kept apart and meet only by name. A case that the
    // manifest lacks fails here, before the end iterator is used.
    ASSERT_NE(it, manifest.end()) << "make_fixtures.py wrote no case " << GetParam().name;
    const ManifestEntry& e = it->second;

    KitImage image;
    ASSERT_TRUE(image.Load((folder / e.file).string()))
        << e.file << ": " << image.LastError().message;
    EXPECT_EQ(image.Format(), GetParam().format)
        << "have " << to_string(image.Format()) << ", want " << to_string(GetParam().format);
    // Fatal, because the comparison below indexes both pixel buffers with this one size.
    ASSERT_EQ(image.Width(), e.width);
    ASSERT_EQ(image.Height(), e.height);
    // The reference pixels are named after the case, not after the encoded file. Like TopDownRgb
    // they start at the top row, with three bytes per pixel.
    const auto want = ReadBytes(folder / (std::string(GetParam().name) + ".rgb"));
    const auto have = TopDownRgb(image);
    // With 2 x 2 chroma subsampling colour bleeds across block edges; compare block interiors.
    const Difference d = CompareInterior(have, want, e.width, 16, e.margin);
    // d.at counts samples, not pixels. In an image 64 wide, sample 200 belongs to pixel number 66,
    // which is x 2 on row 1, and is its channel 2.
    EXPECT_LE(d.max, e.maxDiff) << "at pixel " << d.at / 3 % e.width << "," << d.at / 3 / e.width
                                << " channel " << d.at % 3 << ": have " << int(have[d.at])
                                << ", want " << int(want[d.at]) << " (tolerance " << e.maxDiff
                                << ")";
}

// JPEG tolerances (12 to 16 per sample at quality 95) are set in make_fixtures.py; the lossless
// formats must match exactly, transparency composed over white within 1 or 2.
const Case kCases[] = {
    {"jpeg_baseline_pil", ImageFormat::JPEG},
    {"jpeg_baseline420_pil", ImageFormat::JPEG},
    {"jpeg_progressive_pil", ImageFormat::JPEG},
    {"jpeg_grey_pil", ImageFormat::JPEG},
    {"jpeg_cmyk_adobe_pil", ImageFormat::JPEG},
    {"jpeg_baseline_magick", ImageFormat::JPEG},
    {"jpeg_progressive_magick", ImageFormat::JPEG},
    {"jpeg_grey_magick", ImageFormat::JPEG},
    {"jpeg_cmyk_magick", ImageFormat::JPEG},
    {"png_rgb_pil", ImageFormat::PNG},
    {"png_grey_pil", ImageFormat::PNG},
    {"png_rgba_pil", ImageFormat::PNG},
    {"png_grey_alpha_pil", ImageFormat::PNG},
    {"png_palette_pil", ImageFormat::PNG},
    {"png_palette_trns_pil", ImageFormat::PNG},
    {"png_1bit_pil", ImageFormat::PNG},
    {"png_interlaced_magick", ImageFormat::PNG},
    {"png_16bit_magick", ImageFormat::PNG},
    {"gif_interlaced_pil", ImageFormat::GIF},
    {"gif_plain_pil", ImageFormat::GIF},
    {"gif_transparent_pil", ImageFormat::GIF},
    {"gif_local_palette", ImageFormat::GIF},
    {"gif_local_over_global", ImageFormat::GIF},
    {"gif_magick", ImageFormat::GIF},
    {"tiff_rgb_pil", ImageFormat::TIFF},
    {"tiff_lzw_pil", ImageFormat::TIFF},
    {"tiff_deflate_pil", ImageFormat::TIFF},
    {"tiff_grey_pil", ImageFormat::TIFF},
    {"tiff_palette_pil", ImageFormat::TIFF},
    {"tiff_rgba_pil", ImageFormat::TIFF},
    {"tiff_cmyk_pil", ImageFormat::TIFF},
    {"tiff_bigendian_magick", ImageFormat::TIFF},
    {"tiff_tiled_magick", ImageFormat::TIFF},
    {"tiff_jpeg_magick", ImageFormat::TIFF},
};
// The case name serves three times: as manifest key, as stem of the .rgb file and as test name.
INSTANTIATE_TEST_SUITE_P(Fixtures, EncoderFixtureDecode, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Probe reads the header only and agrees with the full decode.
TEST(CodecProbe, AgreesWithDecode) {
    KESTROVA_REQUIRE_ENCODER_FIXTURES();
    const auto& folder = EncoderFixtures();
    // Runs over the manifest itself, so a fixture listed there is probed even if kCases does not
    // name it.
    for (const auto& [name, e] : ReadManifest(folder)) {
        const auto bytes = ReadBytes(folder / e.file);
        codecs::ImageInfo info;
        ASSERT_TRUE(codecs::Probe(bytes, info).ok()) << name;
        EXPECT_EQ(info.width, e.width) << name;
        EXPECT_EQ(info.height, e.height) << name;
        // Sniff and Probe work out the format separately from the same bytes and must agree.
        EXPECT_EQ(codecs::Sniff(bytes), info.format) << name;
    }
}

// A facial JPEG carries a length field and a record after its end marker; it must decode to the
// same picture as the bare JPEG.
TEST(JpegDecode, IgnoresBytesAfterEndMarker) {
    KitImage src;
    ASSERT_TRUE(src.Create(120, 160));
    const auto rgb = BlockPattern(120, 160, 16);
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 120; ++x) {
            // Three bytes per pixel from the top row: pixel (5, 2) starts at (2 * 120 + 5) * 3 =
            // 735. The kit image is filled from the bottom, hence 159 - y in the next statement.
            const uint8_t* p = &rgb[(size_t(y) * 120 + x) * 3];
            src.SetPixelColor(x, 159 - y, MakeColour(p[0], p[1], p[2]));
        }
    src.SetJpegQuality(99);
    std::vector<uint8_t> jpeg;
    ASSERT_TRUE(src.EncodeJpeg(jpeg));
    // Makes sure that the stream ends with the end marker FF D9, so that the bytes added below
    // really lie behind it.
    ASSERT_EQ(jpeg[jpeg.size() - 2], 0xFF);
    ASSERT_EQ(jpeg.back(), 0xD9);
    std::vector<uint8_t> facial = jpeg;
    // The first four bytes are the length 2, low byte first, and the last two are the record it
    // measures. It is the same pair that the register test looks for in a facial JPEG.
    facial.insert(facial.end(), {0x02, 0x00, 0x00, 0x00, 0x62, 0x1F});

    KitImage bare, marked;
    ASSERT_TRUE(bare.LoadMemory(jpeg.data(), jpeg.size()));
    ASSERT_TRUE(marked.LoadMemory(facial.data(), facial.size())) << marked.LastError().message;
    // Both streams hold the same compressed data, so the pixels must be identical, without a
    // tolerance.
    EXPECT_EQ(TopDownRgb(marked), TopDownRgb(bare));
    // Guards against two equally wrong decodes: the picture must also match the source pattern.
    // JPEG is lossy, so samples may differ by up to 8, and 3 pixels beside each block edge are
    // left out.
    EXPECT_LE(CompareInterior(TopDownRgb(bare), rgb, 120, 16, 3).max, 8);
}

}  // namespace
}  // namespace kestrova::test
