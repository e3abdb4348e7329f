// Truncated, corrupt and oversized inputs: every decoder answers with an error and an empty
// image, and refuses a picture above the pixel limit from its header.
#include <gtest/gtest.h>

#include <cstring>

#include "imaging/KitImage.h"
#include "tests/imaging/ImagingTestUtil.h"
#include "tests/support/TestSupport.h"

namespace kestrova::test {
namespace {

struct TruncationCase {
    const char* file;
    // Bytes at the end whose loss leaves the picture complete (GIF's trailer after the first
    // frame): prefixes at least this close to the full size may decode.
    size_t completeTail;
};

class TruncatedInput : public ::testing::TestWithParam<TruncationCase> {};

TEST_P(TruncatedInput, FailsCleanlyAtEveryOffset) {
    KESTROVA_REQUIRE_ENCODER_FIXTURES();
    const auto bytes = ReadBytes(EncoderFixtures() / GetParam().file);
    ASSERT_GT(bytes.size(), 100u);
    KitImage full;
    ASSERT_TRUE(full.LoadMemory(bytes.data(), bytes.size())) << full.LastError().message;
    const size_t last = bytes.size() - GetParam().completeTail;
    for (size_t n = 0; n < last; ++n) {
        // A fresh copy of exactly n bytes, so a read past the end is caught by the sanitizer.
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + std::ptrdiff_t(n));
        codecs::DecodedImage out;
        const codecs::DecodeResult r = codecs::Decode(cut, out);
        ASSERT_FALSE(r.ok()) << GetParam().file << " cut to " << n << " of " << bytes.size()
                             << " bytes decoded";
        ASSERT_TRUE(out.rgb.empty() && out.width == 0 && out.height == 0) << n;
        ASSERT_FALSE(r.message.empty()) << n;
        KitImage image;
        ASSERT_FALSE(image.LoadMemory(cut.data(), cut.size())) << n;
        ASSERT_FALSE(image.IsValid()) << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, TruncatedInput,
                         ::testing::Values(TruncationCase{"jpeg_baseline_pil.jpg", 0},
                                           TruncationCase{"jpeg_progressive_magick.jpg", 0},
                                           TruncationCase{"jpeg_cmyk_adobe_pil.jpg", 0},
                                           TruncationCase{"png_rgb_pil.png", 0},
                                           TruncationCase{"png_interlaced_magick.png", 0},
                                           TruncationCase{"gif_interlaced_pil.gif", 1},
                                           TruncationCase{"gif_local_palette.gif", 1},
                                           TruncationCase{"tiff_lzw_pil.tif", 0},
                                           TruncationCase{"tiff_rgb_pil.tif", 0},
                                           TruncationCase{"tiff_tiled_magick.tif", 0}),
                         [](const auto& info) {
                             std::string n = info.param.file;
                             return n.substr(0, n.find('.'));
                         });

// Damage in the middle of the compressed data: either an error, or (where the format has no
// check to notice it) a full-size picture; never a crash or a read out of bounds.
TEST(CorruptInput, ByteFlipsNeverCrash) {
    KESTROVA_REQUIRE_ENCODER_FIXTURES();
    for (const char* file : {"jpeg_baseline_pil.jpg", "jpeg_progressive_pil.jpg", "png_rgb_pil.png",
                             "gif_plain_pil.gif", "tiff_lzw_pil.tif", "tiff_jpeg_magick.tif"}) {
        const auto bytes = ReadBytes(EncoderFixtures() / file);
        for (size_t at = 2; at < bytes.size(); at += 7) {
            auto bad = bytes;
            bad[at] ^= 0xA5;
            codecs::DecodedImage out;
            const codecs::DecodeResult r = codecs::Decode(bad, out);
            if (r.ok()) {
                ASSERT_EQ(out.rgb.size(), size_t(out.width) * out.height * 3) << file << " " << at;
            } else {
                ASSERT_TRUE(out.rgb.empty()) << file << " " << at;
            }
        }
    }
}

TEST(CorruptInput, PngCrcMismatchFails) {
    KESTROVA_REQUIRE_ENCODER_FIXTURES();
    auto bytes = ReadBytes(EncoderFixtures() / "png_rgb_pil.png");
    // The IHDR chunk's CRC follows its 13 data bytes at offset 8 + 8 + 13.
    bytes[29] ^= 0xFF;
    codecs::DecodedImage out;
    EXPECT_EQ(codecs::Decode(bytes, out).error, codecs::DecodeError::kCorrupt);
}

// --- Pixel limit: headers that declare 60000 x 60000 (3.6 gigapixels) ---

void Put16be(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}

std::vector<uint8_t> HugeJpeg() {
    KitImage small;
    small.Create(8, 8);
    std::vector<uint8_t> jpeg;
    small.EncodeJpeg(jpeg);
    for (size_t i = 2; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {  // SOF0: length, precision, height, width
            Put16be(jpeg, i + 5, 60000);
            Put16be(jpeg, i + 7, 60000);
            break;
        }
    return jpeg;
}

std::vector<uint8_t> HugePng() {
    std::vector<uint8_t> png = {0x89, 'P', 'N',  'G',  '\r', '\n', 0x1A, '\n', 0,    0,
                                0,    13,  'I',  'H',  'D',  'R',  0,    0,    0xEA, 0x60,
                                0,    0,   0xEA, 0x60, 8,    2,    0,    0,    0};
    const uint32_t crc = Crc32(png.data() + 12, 17);
    for (int k = 3; k >= 0; --k)
        png.push_back(uint8_t(crc >> (8 * k)));
    // An IDAT of a few bytes follows; nothing should read it.
    png.insert(png.end(), {0, 0, 0, 2, 'I', 'D', 'A', 'T', 0x78, 0x9C, 0, 0, 0, 0});
    return png;
}

std::vector<uint8_t> HugeGif() {
    // Screen 60000 x 60000 with a 2-colour global table, one 1 x 1 frame.
    std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 0x60, 0xEA, 0x60, 0xEA, 0x80, 0,
                                0,   0,   0,   0,   255, 255, 255,  0x2C, 0,    0,    0,    0,
                                1,   0,   1,   0,   0,   2,   2,    0x4C, 0x01, 0,    0x3B};
    return gif;
}

std::vector<uint8_t> HugeTiff() {
    // Little-endian, one IFD: width, length, 8 bits, no compression, grey, one strip.
    std::vector<uint8_t> t = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto u16 = [&](uint16_t v) {
        t.push_back(uint8_t(v));
        t.push_back(uint8_t(v >> 8));
    };
    auto u32 = [&](uint32_t v) {
        u16(uint16_t(v));
        u16(uint16_t(v >> 16));
    };
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
        u16(tag);
        u16(type);
        u32(1);
        if (type == 3) {
            u16(uint16_t(value));
            u16(0);
        } else {
            u32(value);
        }
    };
    u16(8);
    entry(256, 4, 60000);
    entry(257, 4, 60000);
    entry(258, 3, 8);
    entry(259, 3, 1);
    entry(262, 3, 1);
    entry(273, 4, 200);
    entry(278, 4, 60000);
    entry(279, 4, 60000u * 60000u);
    u32(0);
    t.resize(210, 0);
    return t;
}

struct LimitCase {
    const char* name;
    std::vector<uint8_t> (*make)();
    ImageFormat format;
};

class PixelLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(PixelLimit, HugeHeaderIsRefusedBeforeDecoding) {
    const auto bytes = GetParam().make();
    ASSERT_EQ(codecs::Sniff(bytes), GetParam().format);
    codecs::ImageInfo info;
    codecs::DecodeResult r = codecs::Probe(bytes, info);
    EXPECT_EQ(r.error, codecs::DecodeError::kTooLarge) << to_string(r.error) << ": " << r.message;
    EXPECT_EQ(info.width, 0);
    codecs::DecodedImage out;
    r = codecs::Decode(bytes, out);
    EXPECT_EQ(r.error, codecs::DecodeError::kTooLarge) << to_string(r.error) << ": " << r.message;
    EXPECT_TRUE(out.rgb.empty());
    KitImage image;
    EXPECT_FALSE(image.LoadMemory(bytes.data(), bytes.size()));
    EXPECT_EQ(image.LastError().error, codecs::DecodeError::kTooLarge);
}

INSTANTIATE_TEST_SUITE_P(Formats, PixelLimit,
                         ::testing::Values(LimitCase{"Jpeg", HugeJpeg, ImageFormat::JPEG},
                                           LimitCase{"Png", HugePng, ImageFormat::PNG},
                                           LimitCase{"Gif", HugeGif, ImageFormat::GIF},
                                           LimitCase{"Tiff", HugeTiff, ImageFormat::TIFF}),
                         [](const auto& info) { return std::string(info.param.name); });

// The limit is a setting of the kit: a 64 x 48 picture passes at 3072 pixels, not at 3071.
TEST(PixelLimit, IsAKitSetting) {
    KESTROVA_REQUIRE_ENCODER_FIXTURES();
    struct Restore {
        ~Restore() { KitImage::SetMaxPixels(KitImage::kDefaultMaxPixels); }
    } restore;
    for (const char* file :
         {"jpeg_baseline_pil.jpg", "png_rgb_pil.png", "gif_plain_pil.gif", "tiff_rgb_pil.tif"}) {
        const auto bytes = ReadBytes(EncoderFixtures() / file);
        KitImage image;
        KitImage::SetMaxPixels(64 * 48 - 1);
        EXPECT_FALSE(image.LoadMemory(bytes.data(), bytes.size())) << file;
        EXPECT_EQ(image.LastError().error, codecs::DecodeError::kTooLarge) << file;
        EXPECT_FALSE(image.Create(64, 48));
        KitImage::SetMaxPixels(64 * 48);
        EXPECT_TRUE(image.LoadMemory(bytes.data(), bytes.size())) << file;
        EXPECT_TRUE(image.Create(64, 48));
    }
}

}  // namespace
}  // namespace kestrova::test

namespace kestrova::test {
namespace {

// PNG data shorter than deflate's best ratio (1032 : 1) allows are refused before the pixels
// are allocated; a real file at zlib's best ratio, just above that bound, still decodes.
TEST(PngDecode, MaximallyCompressedPictureDecodes) {
    KESTROVA_REQUIRE_ENCODER_FIXTURES();
    ScratchDir dir;
    const auto path = dir / "black.png";
    const CommandResult made = RunCommand(
        std::string(kPython) + " -c \"from PIL import Image; Image.new('L', (3000, 3000)).save('" +
        path.string() + "', compress_level=9)\" 2>&1");
    ASSERT_EQ(made.exitCode, 0) << made.out;
    const auto bytes = ReadBytes(path);
    ASSERT_LT(bytes.size(), 3000u * 3001u / 1000u) << "zlib should come near its best ratio";
    codecs::DecodedImage out;
    const codecs::DecodeResult r = codecs::Decode(bytes, out);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(out.width, 3000);
    EXPECT_EQ(out.rgb[out.rgb.size() / 2], 0);

    // Cut to half: refused at once as too little data.
    const std::vector<uint8_t> half(bytes.begin(),
                                    bytes.begin() + std::ptrdiff_t(bytes.size() / 2));
    EXPECT_EQ(codecs::Decode(half, out).error, codecs::DecodeError::kTruncated);
}

}  // namespace
}  // namespace kestrova::test

namespace kestrova::test {
namespace {

// A 16 x 48 grey TIFF in strips of 12 rows (4 strips), whose strip tables list `listed` strips.
std::vector<uint8_t> StripTiff(uint32_t listed) {
    std::vector<uint8_t> t = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto u16 = [&](uint32_t v) {
        t.push_back(uint8_t(v));
        t.push_back(uint8_t(v >> 8));
    };
    auto u32 = [&](uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    const uint32_t entries = 8, tables = 8 + 2 + entries * 12 + 4;
    const uint32_t pixels = tables + listed * 8;
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        u16(tag);
        u16(type);
        u32(count);
        if (type == 3 && count == 1) {
            u16(value);
            u16(0);
        } else {
            u32(value);
        }
    };
    u16(entries);
    entry(256, 3, 1, 16);
    entry(257, 3, 1, 48);
    entry(258, 3, 1, 8);
    entry(259, 3, 1, 1);
    entry(262, 3, 1, 1);
    entry(273, 4, listed, listed == 1 ? pixels : tables);
    entry(278, 3, 1, 12);
    entry(279, 4, listed, listed == 1 ? 192 : tables + listed * 4);
    u32(0);
    if (listed > 1) {
        for (uint32_t i = 0; i < listed; ++i)
            u32(pixels + i * 192);
        for (uint32_t i = 0; i < listed; ++i)
            u32(192);
    }
    for (uint32_t i = 0; i < 16 * 48; ++i)
        t.push_back(uint8_t(i * 7));
    return t;
}

// Strip tables shorter than the picture needs leave libtiff guessing where the rows are; that
// is a corrupt file, not a picture with grey rows.
TEST(TiffDecode, StripTableShorterThanThePictureFails) {
    codecs::DecodedImage out;
    const auto good = StripTiff(4);
    const codecs::DecodeResult ok = codecs::Decode(good, out);
    ASSERT_TRUE(ok.ok()) << ok.message;
    EXPECT_EQ(out.height, 48);
    EXPECT_EQ(out.rgb[(47 * 16 + 15) * 3], uint8_t((47 * 16 + 15) * 7));

    const auto bad = StripTiff(1);
    const codecs::DecodeResult r = codecs::Decode(bad, out);
    EXPECT_EQ(r.error, codecs::DecodeError::kCorrupt) << r.message;
    EXPECT_TRUE(out.rgb.empty());
}

}  // namespace
}  // namespace kestrova::test
