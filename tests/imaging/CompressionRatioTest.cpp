// The compression-ratio refusals, tried at and around each format's limit. A decoder refuses a
// picture that its coded bytes cannot hold even at the format's best ratio, before the pixels
// are allocated: JPEG 1024 pixels a byte (65536 with arithmetic coding), GIF 4096, RLE bitmaps
// 1024, TIFF 65536 (bilevel fax pictures excepted) and PNG deflate's 1032 filtered bytes a
// byte. Each case fixes the coded bytes and declares one picture exactly at the limit, one a
// row or a pixel over it, and one a row under it: only the one over it is refused as too
// little data.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/KitImage.h"
#include "imaging/codecs/Codecs.h"

namespace kestrova::test {
namespace {

using Bytes = std::vector<uint8_t>;

void Le16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void Le32(Bytes& b, uint32_t v) {
    Le16(b, v & 0xFFFF);
    Le16(b, v >> 16);
}
void Be32(Bytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(uint8_t(v >> s));
}

// A 1 x 1 frame on a width x height screen, padded after the trailer to `size` bytes.
Bytes Gif(uint32_t width, uint32_t height, size_t size) {
    Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
    Le16(b, width);
    Le16(b, height);
    b.insert(b.end(), {0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF});  // a two-colour table
    b.push_back(',');
    Le16(b, 0);
    Le16(b, 0);
    Le16(b, 1);
    Le16(b, 1);
    b.insert(b.end(), {0, 2, 2, 0x4C, 0x01, 0, ';'});
    b.resize(size, 0);
    return b;
}

// An RLE8 bitmap of width x height whose pixel data (an end-of-bitmap escape, then zeros) is
// `data` bytes.
Bytes RleBmp(uint32_t width, uint32_t height, size_t data) {
    Bytes b = {'B', 'M'};
    const uint32_t offBits = 14 + 40 + 2 * 4;
    Le32(b, uint32_t(offBits + data));
    Le32(b, 0);
    Le32(b, offBits);
    Le32(b, 40);
    Le32(b, width);
    Le32(b, height);
    Le16(b, 1);
    Le16(b, 8);
    Le32(b, 1);  // BI_RLE8
    Le32(b, uint32_t(data));
    Le32(b, 2835);
    Le32(b, 2835);
    Le32(b, 2);
    Le32(b, 0);
    b.insert(b.end(), {0, 0, 0, 0, 255, 255, 255, 0});
    b.push_back(0);
    b.push_back(1);  // end of bitmap
    b.resize(offBits + data, 0);
    return b;
}

// A little-endian TIFF declaring width x height with `bits` a sample, uncompressed, one strip
// of a few bytes, padded to `size` bytes.
Bytes Tiff(uint32_t width, uint32_t height, uint16_t bits, size_t size) {
    Bytes b = {'I', 'I', 42, 0};
    Le32(b, 8);
    const uint16_t entries = 9;
    Le16(b, entries);
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
        Le16(b, tag);
        Le16(b, type);
        Le32(b, 1);
        Le32(b, value);
    };
    const uint32_t dataAt = 8 + 2 + entries * 12 + 4;
    entry(256, 4, width);
    entry(257, 4, height);
    entry(258, 3, bits);
    entry(259, 3, 1);  // no compression
    entry(262, 3, 1);  // black is zero
    entry(273, 4, dataAt);
    entry(277, 3, 1);
    entry(278, 4, height);
    entry(279, 4, 4);
    Le32(b, 0);
    b.resize(size, 0);
    return b;
}

uint32_t Crc(const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k)
            c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
}

void Chunk(Bytes& b, const char* type, const Bytes& data) {
    Be32(b, uint32_t(data.size()));
    const size_t at = b.size();
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), data.begin(), data.end());
    Be32(b, Crc(b.data() + at, b.size() - at));
}

// An 8-bit grey PNG of width x height whose data after the first IDAT chunk's header (what the
// decoder has left to read when it checks) is `rest` bytes: IDAT content, its CRC and IEND.
Bytes Png(uint32_t width, uint32_t height, size_t rest) {
    Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    Be32(ihdr, width);
    Be32(ihdr, height);
    ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});
    Chunk(b, "IHDR", ihdr);
    const size_t idat = rest - 4 - 12;
    Bytes data = {0x78, 0x01};
    data.resize(idat, 0);
    Chunk(b, "IDAT", data);
    Chunk(b, "IEND", {});
    return b;
}

// A real baseline JPEG with its frame header's size set to width x height, padded after the
// end marker to `size` bytes; with arithmetic, the frame marker says arithmetic coding.
Bytes Jpeg(uint32_t width, uint32_t height, size_t size, bool arithmetic) {
    KitImage image;
    image.Create(16, 16);
    Bytes b;
    image.EncodeJpeg(b);
    for (size_t i = 2; i + 9 < b.size(); ++i) {
        if (b[i] == 0xFF && b[i + 1] == 0xC0) {
            if (arithmetic) b[i + 1] = 0xC9;
            b[i + 5] = uint8_t(height >> 8);
            b[i + 6] = uint8_t(height);
            b[i + 7] = uint8_t(width >> 8);
            b[i + 8] = uint8_t(width);
            break;
        }
    }
    EXPECT_LE(b.size(), size) << "the JPEG fixture is larger than its padding";
    b.resize(size, 0);
    return b;
}

struct RatioCase {
    const char* name;
    Bytes file;
    bool refused;  // as too little data
};

std::vector<RatioCase> Cases() {
    // GIF: 1000 bytes hold 4096 x 1000 pixels.
    // BMP: 100 bytes of RLE data hold 1024 x 100 pixels.
    // TIFF: 200 bytes hold 65536 x 200 = 4096 x 3200 pixels.
    // PNG: a row of 1031 grey pixels filters to 1032 bytes, so `rest` bytes hold `rest` rows.
    // JPEG: 1000 bytes hold 1024 x 1000 pixels, or 65536 x 1000 = 8192 x 8000 with arithmetic.
    return {
        {"GifUnder", Gif(4096, 999, 1000), false},
        {"GifAtTheLimit", Gif(4096, 1000, 1000), false},
        {"GifOver", Gif(4096, 1001, 1000), true},
        {"GifOverByLessThanAByte", Gif(4096 + 1, 1000, 1000), false},
        {"RleBmpUnder", RleBmp(1024, 99, 100), false},
        {"RleBmpAtTheLimit", RleBmp(1024, 100, 100), false},
        {"RleBmpOver", RleBmp(1024, 101, 100), true},
        {"TiffUnder", Tiff(4096, 3199, 8, 200), false},
        {"TiffAtTheLimit", Tiff(4096, 3200, 8, 200), false},
        {"TiffOver", Tiff(4096, 3216, 8, 200), true},
        {"BilevelTiffOverIsFaxCoded", Tiff(4096, 3216, 1, 200), false},
        {"PngUnder", Png(1031, 299, 300), false},
        {"PngAtTheLimit", Png(1031, 300, 300), false},
        {"PngOver", Png(1031, 301, 300), true},
        {"JpegUnder", Jpeg(1024, 999, 1000, false), false},
        {"JpegAtTheLimit", Jpeg(1024, 1000, 1000, false), false},
        {"JpegOver", Jpeg(1024, 1001, 1000, false), true},
        {"ArithmeticJpegAtTheLimit", Jpeg(8192, 8000, 1000, true), false},
        {"ArithmeticJpegOver", Jpeg(8192, 8008, 1000, true), true},
        {"ArithmeticJpegOverTheHuffmanLimitOnly", Jpeg(1024, 1001, 1000, true), false},
    };
}

void PrintTo(const RatioCase& c, std::ostream* os) {
    *os << c.name;
}

class CompressionRatio : public ::testing::TestWithParam<RatioCase> {};

TEST_P(CompressionRatio, IsRefusedJustPastTheFormatsBest) {
    const RatioCase& c = GetParam();
    codecs::DecodedImage out;
    const codecs::DecodeResult r = codecs::Decode(c.file, out);
    const bool tooLittle = r.message.find("too little") != std::string::npos;
    EXPECT_EQ(tooLittle, c.refused) << r.message;
    if (c.refused) {
        EXPECT_EQ(r.error, codecs::DecodeError::kTruncated);
        EXPECT_TRUE(out.rgb.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CompressionRatio, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrova::test
