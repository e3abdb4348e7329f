// Variants the independent encoders cannot write, built byte by byte from a small known
// picture: OS/2 2.x headers, top-down rows, bit-field masks, short palettes, RLE4 and RLE8
// escapes, TGA origins and 15/16-bit colours, EGA PCX planes, icon selection, masks and alpha,
// every WMF bitmap record, WBMP multi-byte sizes.
#include <bit>
#include <cmath>

#include "tests/imaging/own_CodecTestSupport.h"

namespace kestrova::test::own {
namespace {

using codecs::DecodeBmp;
using codecs::DecodeIco;
using codecs::DecodePcx;
using codecs::DecodeTga;
using codecs::DecodeWbmp;
using codecs::DecodeWmf;

// ---------------------------------------------------------------- BMP

struct BmpCase {
    // Becomes part of the gtest test name, so it may hold letters and digits only and must differ
    // from the other rows' names.
    const char* name;
    Pic picture;
    // Fields a row leaves out keep DibSpec's defaults: a 40-byte header, no compression, bottom-up
    // rows, and a palette made of the picture's own colours.
    DibSpec spec;
    // Largest difference per channel that SamePixels lets through; 0 asks for exact equality.
    int tolerance = 0;
    bool narrowChannels = false;  // the picture as its channels' masks can hold it
};

// A channel value stored in a mask of `bits` bits (the nearest level) and read back scaled to the
// nearest of 0..255: 5-bit 130 is stored as 16 and reads 132, 10-bit 128 stays 128.
uint8_t ThroughMask(uint8_t v, uint32_t mask) {
    // Shifting out the trailing zeros leaves the channel's top level, so the mask must be nonzero
    // and contiguous: 0x07E0 >> 5 is 63.
    const double max = double(mask >> std::countr_zero(mask));
    // The inner lround must pick the same level as Pack in the support header, or the expected
    // picture drifts from the bytes written. They agree because v * max / 255 can't fall halfway
    // between two integers, 255 being odd. `max` is a double, so the way back isn't cut by integer
    // division: 6-bit 100 is stored as 25, and 25 * 255 / 63 = 101.19 reads 101.
    return uint8_t(std::lround(std::lround(v * max / 255) * 255 / max));
}
// Works on its own copy of the picture, since the caller still needs the full-precision one to
// build the file from. The fourth mask (alpha) is not used.
Picture ThroughMasks(Picture p, const uint32_t masks[4]) {
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            // `c` points at the very pixel that set() overwrites. That works because all three
            // arguments are computed before set() stores the first one.
            const uint8_t* c = p.at(x, y);
            p.set(x, y, ThroughMask(c[0], masks[0]), ThroughMask(c[1], masks[1]),
                  ThroughMask(c[2], masks[2]));
        }
    return p;
}

// Rows with 5- or 6-bit masks use kPrimaries, whose 0 and 255 survive any channel width, or set
// narrowChannels. In the 16-byte headers BuildDib cuts off everything after the bit count,
// including the colour count, so the 4-bit case needs a picture with exactly 16 colours: the full
// palette is then what the decoder has to assume.
const BmpCase kBmpCases[] = {
    {"Os2v2Full8Bit", Pic::kColour, {.headerSize = 64, .bits = 8}},
    {"Os2v2Short24Bit", Pic::kColour, {.headerSize = 16, .bits = 24}},
    {"Os2v2Short4Bit", Pic::kPalette16, {.headerSize = 16, .bits = 4}},
    {"TopDown24Bit", Pic::kColour, {.bits = 24, .topDown = true}},
    {"TopDown1Bit", Pic::kMono, {.bits = 1, .topDown = true}},
    {"TwoBitPalette", Pic::kPrimaries, {.bits = 2, .paletteEntries = 4}},  // 4 of 8 colours
    {"Default555", Pic::kPrimaries, {.bits = 16}},
    {"Default888x", Pic::kColour, {.bits = 32}},
    {"BitFields565AfterHeader",
     Pic::kPrimaries,
     {.bits = 16,
      .compression = 3,
      .masks = {0xF800, 0x07E0, 0x001F, 0},
      .masksAfterHeader = true}},
    {"BitFieldsBgr32AfterHeader",
     Pic::kColour,
     {.bits = 32,
      .compression = 3,
      .masks = {0xFF, 0xFF00, 0xFF0000, 0},
      .masksAfterHeader = true}},
    {"AlphaBitFieldsAfterHeader",
     Pic::kColour,
     {.bits = 32,
      .compression = 6,
      .masks = {0xFF00, 0xFF0000, 0xFF000000, 0xFF},
      .masksAfterHeader = true}},
    {"BitFields565MidValues",
     Pic::kColour,
     {.bits = 16, .compression = 3, .masks = {0xF800, 0x07E0, 0x001F, 0}, .masksAfterHeader = true},
     0,
     true},
    {"V4BitFields444",
     Pic::kPrimaries,
     {.headerSize = 108, .bits = 16, .compression = 3, .masks = {0x0F00, 0x00F0, 0x000F, 0xF000}}},
    {"V5BitFields101010",
     Pic::kPrimaries,
     {.headerSize = 124, .bits = 32, .compression = 3, .masks = {0x3FF00000, 0xFFC00, 0x3FF, 0}}},
    {"V5BitFields101010MidValues",
     Pic::kColour,
     {.headerSize = 124, .bits = 32, .compression = 3, .masks = {0x3FF00000, 0xFFC00, 0x3FF, 0}},
     0,
     true},
    {"V3BitFieldsTopDown",
     Pic::kColour,
     {.headerSize = 56,
      .bits = 32,
      .compression = 3,
      .masks = {0xFF0000, 0xFF00, 0xFF, 0},
      .topDown = true}},
    {"ShortPaletteByColourCount", Pic::kPalette16, {.bits = 8, .colorsUsed = 16}},
};

class BuiltBmp : public testing::TestWithParam<BmpCase> {};

// Builds the file from the picture and the row's DibSpec, decodes it and compares. The expected
// picture differs from the source only where the format can't hold it: channels narrowed by masks,
// or the 2-bit palette handled separately below.
TEST_P(BuiltBmp, DecodesToThePicture) {
    const BmpCase& c = GetParam();
    const Picture picture = MakePicture(c.picture);
    // Only the expectation is narrowed. The file is still built from the original picture, so the
    // rounding in the file comes from Pack and not from ThroughMask.
    const Picture want = c.narrowChannels ? ThroughMasks(picture, c.spec.masks) : picture;
    std::vector<uint8_t> file = BuildBmp(picture, c.spec);
    // Meets just the TwoBitPalette row. The file built above is replaced, because kPrimaries has
    // eight colours and an index of 4 or more, shifted into a 2-bit slot, would spill into the
    // neighbouring pixel's bits.
    if (c.picture == Pic::kPrimaries && c.spec.bits == 2) {
        // Only four colours fit two bits: the picture is what the palette can show.
        Picture four = want;
        // Colours sorts by red, then green, then blue, so entries 0..3 are the colours without
        // red: black, blue, green and cyan. Every pixel with red 255 has index 4..7 and turns
        // black.
        const auto pal = Colours(want);
        for (int y = 0; y < four.height; ++y)
            for (int x = 0; x < four.width; ++x)
                if (IndexOf(pal, want.at(x, y)) >= 4) four.set(x, y, 0, 0, 0);
        // Built again from the reduced picture: its palette is now those four colours, and the
        // indices run 0..3.
        file = BuildBmp(four, c.spec);
        DecodedImage img;
        ASSERT_TRUE(DecodeBmp(file, img, {}).ok());
        EXPECT_TRUE(SamePixels(img, four));
        return;
    }
    DecodedImage img;
    const DecodeResult r = DecodeBmp(file, img, {});
    // A failed decode stops the test here, before the pixels are compared, and prints the
    // decoder's own error and message.
    ASSERT_TRUE(r.ok()) << "have " << codecs::to_string(r.error) << " (" << r.message
                        << "), want ok";
    EXPECT_TRUE(SamePixels(img, want, c.tolerance));
}

// The generator turns each row's name into the test's suffix, so a failure shows the variant and
// not a row number.
INSTANTIATE_TEST_SUITE_P(Variants, BuiltBmp, testing::ValuesIn(kBmpCases),
                         [](const auto& i) { return std::string(i.param.name); });

// A palette shorter than the bit depth allows, known only from the data offset (colour count
// 0): indices past it are black, and the pixels are found where the offset says.
TEST(BmpDecode, ShortPaletteFromDataOffset) {
    // With paletteEntries given explicitly, BuildDib leaves the header's colour count at 0.
    // Nothing in the DIB itself then says that only 16 entries were written.
    const Picture want = MakePicture(Pic::kPalette16);
    const auto dib = BuildDib(want, {.bits = 8, .paletteEntries = 16});
    // Pixels start 40 + 64 = 104 bytes into the DIB, which BuildBmp writes as file offset 118. A
    // decoder that read the count 0 as a full 256 entries would look for them 1064 bytes into the
    // DIB.
    const auto file = BuildBmp(dib, 40 + 16 * 4);
    DecodedImage img;
    ASSERT_TRUE(DecodeBmp(file, img, {}).ok());
    EXPECT_TRUE(SamePixels(img, want));
}

// An alpha mask in the header makes the fourth channel alpha, blended over white; the fourth
// byte of plain 32-bit pixels is reserved; an all-zero alpha channel is taken as unused.
TEST(BmpDecode, AlphaOnlyWhereTheHeaderNamesIt) {
    // Five files come from one picture and differ only in header, masks and alpha bytes. Each must
    // decode either to the picture blended over white or to the untouched picture.
    const Picture pic = MakePicture(Pic::kColour);
    const size_t n = size_t(pic.width * pic.height);
    std::vector<uint8_t> alpha(n), zero(n, 0);
    // 37 is odd, so i * 37 % 256 doesn't repeat within the 221 pixels: each gets its own alpha,
    // starting 0, 37, 74.
    for (size_t i = 0; i < n; ++i)
        alpha[i] = uint8_t(i * 37 % 256);
    Picture blended = pic;
    for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) {
            uint8_t& v = blended.rgb[3 * i + c];
            // Blend over white, rounded to the nearest integer by the + 127. Value 100 at alpha
            // 128 gives (12800 + 32385 + 127) / 255 = 177. The comparison has no tolerance, so the
            // decoder must round the same way.
            v = uint8_t((v * alpha[i] + 255 * (255 - alpha[i]) + 127) / 255);
        }
    // In DibSpec's order: red, green, blue, alpha. Written little-endian, a pixel lies in the file
    // as blue, green, red, alpha.
    const uint32_t argb[4] = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    struct Case {
        const char* name;
        DibSpec spec;
        // A reference, so `blended` and `pic` must outlive the table; both are locals declared
        // before it.
        const Picture& want;
    };
    // In the two reserved-byte cases BuildDib still writes the alpha values into each pixel's
    // fourth byte, so a decoder that used them would show different colours. In the all-zero case,
    // blending would turn the whole picture white. An empty alpha vector would not do there, as
    // BuildDib then writes 255.
    const Case cases[] = {
        {"V5 alpha mask",
         {.headerSize = 124,
          .bits = 32,
          .compression = 3,
          .masks = {argb[0], argb[1], argb[2], argb[3]},
          .alpha = alpha},
         blended},
        {"V5 alpha mask, alpha all zero",
         {.headerSize = 124,
          .bits = 32,
          .compression = 3,
          .masks = {argb[0], argb[1], argb[2], argb[3]},
          .alpha = zero},
         pic},
        {"alpha bit fields after the header",
         {.bits = 32,
          .compression = 6,
          .masks = {argb[0], argb[1], argb[2], argb[3]},
          .masksAfterHeader = true,
          .alpha = alpha},
         blended},
        {"plain 32-bit: reserved byte", {.bits = 32, .alpha = alpha}, pic},
        {"V5 without bit fields: reserved byte",
         {.headerSize = 124, .bits = 32, .alpha = alpha},
         pic},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DecodedImage img;
        const DecodeResult r = DecodeBmp(BuildBmp(pic, c.spec), img, {});
        ASSERT_TRUE(r.ok()) << r.message;
        EXPECT_TRUE(SamePixels(img, c.want));
    }
}

// Hand-made RLE streams over a 4-colour palette; the expected pictures are written out.
struct RleCase {
    const char* name;
    unsigned bits;  // 8 (RLE8) or 4 (RLE4)
    int width, height;
    // The compressed rows as they stand in the file, bottom row first, whereas `index` below lists
    // the top row first.
    std::vector<uint8_t> stream;
    // Needs width * height entries, each 0..3, because the test uses them directly as subscripts
    // into its 4-entry palette.
    std::vector<uint8_t> index;  // expected palette index per pixel, top row first
};

// A nonzero first byte is a run length, followed by the value. After a zero byte, 0 ends the line,
// 1 ends the bitmap, 2 is a delta (right, up), and 3 or more starts a literal of that many pixels.
// In Rle8OddLiteralAndDeltaUp, the end of line moves to the middle row and the delta 2, 1 goes on
// to column 2 of the top row, so the middle row stays unwritten.
const RleCase kRleCases[] = {
    // Bottom row: run of 3 x 1, runs of one 2 and one 3, end of line. Top row: delta right 2,
    // run 2 x 3, end of bitmap. Pixels never written take entry 0.
    {"Rle8RunsDeltaEscapes",
     8,
     5,
     2,
     {3, 1, 1, 2, 1, 3, 0, 0, 0, 2, 2, 0, 2, 3, 0, 1},
     {0, 0, 3, 3, 0, /**/ 1, 1, 1, 2, 3}},
    // Odd literal (3 pixels, one pad byte), end of line, delta up a row and right, a run.
    {"Rle8OddLiteralAndDeltaUp",
     8,
     4,
     3,
     {0, 3, 1, 2, 3, 0, 0, 0, 0, 2, 2, 1, 2, 2, 0, 1},
     {0, 0, 2, 2, /**/ 0, 0, 0, 0, /**/ 1, 2, 3, 0}},
    // Run 5 alternates the two nibbles; literal of 3 nibbles is 2 bytes (even: no pad).
    {"Rle4RunAndLiteral",
     4,
     5,
     2,
     {5, 0x12, 0, 0, 0, 3, 0x31, 0x20, 0, 1},
     {3, 1, 2, 0, 0, /**/ 1, 2, 1, 2, 1}},
    // Literal of 5 nibbles is 3 bytes, padded to 4; end of line, a delta right, a run.
    {"Rle4OddLiteralPadded",
     4,
     6,
     2,
     {0, 5, 0x01, 0x23, 0x10, 0x00, 0, 0, 0, 2, 1, 0, 2, 0x33, 0, 1},
     {0, 3, 3, 0, 0, 0, /**/ 0, 1, 2, 3, 1, 0}},
    // A run longer than the row is clipped at the right edge; the next row starts clean.
    {"Rle8RunPastTheEdgeClipped", 8, 3, 2, {9, 2, 0, 0, 1, 3, 0, 1}, {3, 0, 0, /**/ 2, 2, 2}},
    // A delta past the top and data after it change nothing.
    {"Rle8DeltaPastTheTopStops", 8, 2, 2, {2, 1, 0, 2, 0, 9, 2, 3, 0, 1}, {0, 0, /**/ 1, 1}},
};

class RleBmp : public testing::TestWithParam<RleCase> {};

// Writes the file by hand because BuildDib only stores uncompressed rows, then turns the expected
// indices into colours through the same palette.
TEST_P(RleBmp, DecodesToTheWrittenIndices) {
    const RleCase& c = GetParam();
    // Entry 0 is deliberately not black: pixels the stream skips must come out as palette entry 0,
    // which a buffer merely cleared to zero would not show.
    const uint8_t pal[4][3] = {{10, 20, 30}, {200, 0, 0}, {0, 200, 0}, {0, 0, 200}};
    ByteWriter w;
    // The data offset covers the 14-byte file header, the 40-byte info header and four palette
    // entries of 4 bytes.
    w.u8('B').u8('M').u32(0).u32(0).u32(14 + 40 + 16);
    // The positive height means the bottom row comes first. The compression field is 1 for RLE8
    // and 2 for RLE4 and must match the bit count.
    w.u32(40).i32(c.width).i32(c.height).u16(1).u16(c.bits).u32(c.bits == 8 ? 1 : 2);
    // The stream's length goes into the image size field, and the colour count is 4, so the
    // palette is shorter than the 16 or 256 entries the depth allows.
    w.u32(uint32_t(c.stream.size())).u32(0).u32(0).u32(4).u32(0);
    for (const auto& p : pal)
        w.u8(p[2]).u8(p[1]).u8(p[0]).u8(0);
    w.bytes(c.stream);
    Picture want;
    want.width = c.width, want.height = c.height;
    want.rgb.resize(size_t(c.width * c.height * 3));
    for (int i = 0; i < c.width * c.height; ++i)
        want.set(i % c.width, i / c.width, pal[c.index[i]][0], pal[c.index[i]][1],
                 pal[c.index[i]][2]);
    DecodedImage img;
    const DecodeResult r = DecodeBmp(w.b, img, {});
    ASSERT_TRUE(r.ok()) << "have " << codecs::to_string(r.error) << " (" << r.message
                        << "), want ok";
    EXPECT_TRUE(SamePixels(img, want));
}

INSTANTIATE_TEST_SUITE_P(Streams, RleBmp, testing::ValuesIn(kRleCases),
                         [](const auto& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- TGA

struct TgaCase {
    const char* name;
    Pic picture;
    // Passed straight to BuildTga: image type, bits per stored pixel and the descriptor's origin
    // bits. mapBits and mapFirst matter only for the colour-mapped types 1 and 9.
    unsigned type, bits, origin, mapBits = 24, mapFirst = 0;
};

// The 15- and 16-bit rows use kPrimaries because 0 and 255 survive 5-bit channels. With mapFirst
// 5, the 16 colours are stored as indices 5..20; with 300 they are 300..315, which no longer fit
// one byte. In RleRowsCrossedBottomLeft no two neighbours in file order are equal, so all 77
// pixels form one literal packet running through all seven rows.
const TgaCase kTgaCases[] = {
    {"BottomLeft", Pic::kColour, 2, 24, 0x00},
    {"BottomRight", Pic::kColour, 2, 24, 0x10},
    {"TopLeft", Pic::kColour, 2, 24, 0x20},
    {"TopRight", Pic::kColour, 2, 24, 0x30},
    {"RleTopRight", Pic::kPalette16, 10, 24, 0x30},
    {"RleRowsCrossedBottomLeft", Pic::kPrimaries, 10, 32, 0x00},
    {"TrueColour15", Pic::kPrimaries, 2, 15, 0x20},
    {"TrueColour16Rle", Pic::kPrimaries, 10, 16, 0x00},
    {"MappedEntries16Bit", Pic::kPrimaries, 1, 8, 0x20, 16},
    {"MappedFirstEntryOffset", Pic::kPalette16, 9, 8, 0x10, 32, 5},
    {"MappedIndices16Bit", Pic::kPalette16, 1, 16, 0x00, 24, 300},
    {"GreyTopRightRle", Pic::kGrey, 11, 8, 0x30},
};

class BuiltTga : public testing::TestWithParam<TgaCase> {};

TEST_P(BuiltTga, DecodesToThePicture) {
    const TgaCase& c = GetParam();
    const Picture want = MakePicture(c.picture);
    const auto file = BuildTga(want, c.type, c.bits, c.origin, c.mapBits, c.mapFirst);
    DecodedImage img;
    const DecodeResult r = DecodeTga(file, img, {});
    ASSERT_TRUE(r.ok()) << "have " << codecs::to_string(r.error) << " (" << r.message
                        << "), want ok";
    EXPECT_TRUE(SamePixels(img, want));
    // BuildTga writes no signature, so Sniff has to recognise the format from the header fields,
    // for each type and origin in the table.
    EXPECT_EQ(codecs::Sniff(file), ImageFormat::TGA);
}

INSTANTIATE_TEST_SUITE_P(Variants, BuiltTga, testing::ValuesIn(kTgaCases),
                         [](const auto& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- PCX

// Planar EGA (1 bit x 4 planes) and packed 2/4-bit pictures from the header palette, RLE and raw.
TEST(PcxDecode, HeaderPaletteLayouts) {
    // Packs the same 16-colour picture by hand in each layout; BuildPcx only adds the header and,
    // if asked, the run-length coding.
    const Picture want = MakePicture(Pic::kPalette16);
    const auto pal = Colours(want);
    struct Layout {
        unsigned bits, planes;
        bool rle;
    };
    for (const Layout l :
         {Layout{1, 4, true}, Layout{1, 4, false}, Layout{4, 1, true}, Layout{1, 3, true}}) {
        SCOPED_TRACE(testing::Message()
                     << l.bits << " bits x " << l.planes << " planes, rle " << l.rle);
        // `pic` is what the decoder should return. It equals `want` except with three planes,
        // where the index loses its top bit.
        Picture pic = want;
        if (l.planes == 3)  // eight colours: entries 8..15 fold onto 0..7
            for (int y = 0; y < pic.height; ++y)
                for (int x = 0; x < pic.width; ++x) {
                    const auto& c = pal[IndexOf(pal, want.at(x, y)) & 7];
                    pic.set(x, y, c[0], c[1], c[2]);
                }
        // Bytes per line of one plane, rounded up to an even number: 13 pixels take 2 bytes at 1
        // bit and 8 bytes at 4 bits.
        const unsigned bpl = (unsigned(want.width) * l.bits + 15) / 16 * 2;
        std::vector<std::vector<uint8_t>> lines;
        for (int y = 0; y < want.height; ++y) {
            // A scan line holds its planes one after another, so four 1-bit planes make 4 x 2 = 8
            // bytes.
            std::vector<uint8_t> line(bpl * l.planes, 0);
            for (int x = 0; x < want.width; ++x) {
                // Keeps as many index bits as the layout can store: three for 1 x 3, four for the
                // others. This must match the & 7 used for the expected picture.
                const unsigned idx =
                    IndexOf(pal, want.at(x, y)) & ((1u << (l.bits * l.planes)) - 1);
                if (l.planes == 1) {
                    // The leftmost pixel takes the high bits: at 4 bits, x = 0 is shifted by 4 and
                    // x = 1 by 0 within the same byte.
                    line[x * l.bits / 8] |= uint8_t(idx << (8 - l.bits - x * l.bits % 8));
                } else {
                    // Plane p carries bit p of the index. Index 5 at x = 9 sets 0x40 in the second
                    // byte of planes 0 and 2, which are bytes 1 and 5 of the line.
                    for (unsigned p = 0; p < l.planes; ++p)
                        if ((idx >> p) & 1) line[p * bpl + x / 8] |= uint8_t(0x80 >> (x % 8));
                }
            }
            lines.push_back(line);
        }
        const auto file =
            BuildPcx(want.width, want.height, l.bits, l.planes, bpl, pal, lines, l.rle);
        DecodedImage img;
        const DecodeResult r = DecodePcx(file, img, {});
        ASSERT_TRUE(r.ok()) << "have " << codecs::to_string(r.error) << " (" << r.message << ")";
        EXPECT_TRUE(SamePixels(img, pic));
    }
}

// 24-bit planar with a fourth (alpha) plane, and a 2-bit CGA-style picture.
TEST(PcxDecode, FourPlanesAndTwoBits) {
    // The first half stores true colours in planes and the second half palette indices, so the
    // header palette matters only for the second.
    const Picture colour = MakePicture(Pic::kColour);
    std::vector<std::vector<uint8_t>> lines;
    // 17 pixels need 17 bytes per plane, rounded up to 18, which leaves one padding byte in each
    // plane.
    const unsigned bpl = (unsigned(colour.width) + 1) / 2 * 2;
    for (int y = 0; y < colour.height; ++y) {
        // Filling with 0x5A instead of zero puts a visible value into the padding and the fourth
        // plane, so a decoder that let either reach the pixels would fail the comparison.
        std::vector<uint8_t> line(bpl * 4, 0x5A);
        for (int x = 0; x < colour.width; ++x)
            for (int c = 0; c < 3; ++c)
                line[c * bpl + x] = colour.at(x, y)[c];
        lines.push_back(line);
    }
    DecodedImage img;
    ASSERT_TRUE(
        DecodePcx(BuildPcx(colour.width, colour.height, 8, 4, bpl, {}, lines, true), img, {}).ok());
    EXPECT_TRUE(SamePixels(img, colour));

    Picture four = MakePicture(Pic::kPalette16);
    // Taken before the loop changes the picture, so the palette keeps its 16 entries in sorted
    // order while the pixels are folded onto the first four.
    const auto pal = Colours(four);
    lines.clear();
    for (int y = 0; y < four.height; ++y) {
        // 13 pixels of 2 bits are 26 bits, which fill 4 bytes; that is already even and matches
        // the 4 passed to BuildPcx.
        std::vector<uint8_t> line(4, 0);
        for (int x = 0; x < four.width; ++x) {
            const unsigned idx = IndexOf(pal, four.at(x, y)) & 3;
            four.set(x, y, pal[idx][0], pal[idx][1], pal[idx][2]);
            // Four pixels to a byte, leftmost in the high bits: x = 5 lands in byte 1, shifted by
            // 4.
            line[x / 4] |= uint8_t(idx << (6 - 2 * (x % 4)));
        }
        lines.push_back(line);
    }
    // `img` still holds the 17 x 13 picture from the first half, so the decoder must replace both
    // its size and its pixels.
    ASSERT_TRUE(
        DecodePcx(BuildPcx(four.width, four.height, 2, 1, 4, pal, lines, false), img, {}).ok());
    EXPECT_TRUE(SamePixels(img, four));
}

// ---------------------------------------------------------------- ICO

// The largest image wins: most pixels first, then most bits, whatever the directory order.
TEST(IcoDecode, PicksLargestThenDeepest) {
    const Picture small = MakePicture(Pic::kPalette16);  // 13 x 9
    const Picture big = MakePicture(Pic::kSquare);       // 32 x 32
    // Same size as `big` but with other pixels, so picking the shallower 32 x 32 image shows up as
    // a pixel difference. At most 200 grey levels keep it within an 8-bit palette.
    Picture bigGrey = big;
    for (size_t i = 0; i < bigGrey.rgb.size(); i += 3)
        bigGrey.rgb[i] = bigGrey.rgb[i + 1] = bigGrey.rgb[i + 2] = uint8_t(i / 3 % 200);
    // The wanted image is the third, so taking the first or the last entry fails. No andMask is
    // given, so BuildDib writes all-zero mask rows and every pixel stays opaque.
    const auto ico = BuildIco({
        {13, 9, 24, BuildDib(small, {.bits = 24, .iconMask = true})},
        {32, 32, 8, BuildDib(bigGrey, {.bits = 8, .iconMask = true})},
        {32, 32, 24, BuildDib(big, {.bits = 24, .iconMask = true})},
        {32, 32, 4, BuildDib(small, {.bits = 4, .iconMask = true})},  // directory lies: 13 x 9
    });
    DecodedImage img;
    const DecodeResult r = DecodeIco(ico, img, {});
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(img.format, ImageFormat::ICO);
    EXPECT_TRUE(SamePixels(img, big));
    // The probe must report 32 rows, although the DIB's own header says 64 because an icon's
    // height field also counts the mask rows.
    ImageInfo info;
    ASSERT_TRUE(codecs::ProbeIco(ico, info, {}).ok());
    EXPECT_EQ(info.width, 32);
    EXPECT_EQ(info.height, 32);
}

// Masked-out pixels take the white background; a 32-bit icon's alpha blends over white and
// overrides the mask; an all-zero alpha channel is taken as unused.
TEST(IcoDecode, MaskAndAlphaOverWhite) {
    const Picture pic = MakePicture(Pic::kColour);
    const size_t n = size_t(pic.width * pic.height);
    std::vector<uint8_t> mask(n), alpha(n), zero(n, 0);
    // Pixels cycle through three states: masked out with alpha 0, opaque with alpha 255, and
    // unmasked with alpha 128. The third tells the two rules apart: the mask leaves a value of 100
    // as it is, while alpha blends it to 177.
    for (size_t i = 0; i < n; ++i) {
        mask[i] = (i % 3) == 0;
        alpha[i] = uint8_t(i % 3 == 0 ? 0 : i % 3 == 1 ? 255 : 128);
    }
    // Computes the expected picture by one of two rules. With a mask pointer, only the mask counts
    // and `a` is ignored; with nullptr, only alpha counts.
    auto over = [&](const std::vector<uint8_t>& a, const std::vector<uint8_t>* m) {
        Picture want = pic;
        for (size_t i = 0; i < n; ++i)
            for (int c = 0; c < 3; ++c) {
                uint8_t& v = want.rgb[3 * i + c];
                if (m)
                    v = (*m)[i] ? 255 : v;
                else
                    v = uint8_t((v * a[i] + 255 * (255 - a[i]) + 127) / 255);
            }
        return want;
    };
    struct Case {
        const char* name;
        DibSpec spec;
        // Held by value, since over() returns a new picture for each row.
        Picture want;
    };
    // In the zero-alpha case the file really holds alpha 0 in each pixel. Blending with it would
    // turn the icon all white, so the decoder must fall back to the mask.
    const Case cases[] = {
        {"24-bit with mask", {.bits = 24, .iconMask = true, .andMask = mask}, over(alpha, &mask)},
        {"8-bit with mask", {.bits = 8, .iconMask = true, .andMask = mask}, over(alpha, &mask)},
        {"32-bit alpha overrides mask",
         {.bits = 32, .iconMask = true, .andMask = mask, .alpha = alpha},
         over(alpha, nullptr)},
        {"32-bit zero alpha uses mask",
         {.bits = 32, .iconMask = true, .andMask = mask, .alpha = zero},
         over(alpha, &mask)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DecodedImage img;
        // The directory's bit count comes from the same spec as the DIB, so the two agree here.
        const auto ico =
            BuildIco({{pic.width, pic.height, int(c.spec.bits), BuildDib(pic, c.spec)}});
        const DecodeResult r = DecodeIco(ico, img, {});
        ASSERT_TRUE(r.ok()) << r.message;
        EXPECT_TRUE(SamePixels(img, c.want));
    }
}

// ---------------------------------------------------------------- WMF

std::vector<uint8_t> Params(std::initializer_list<uint16_t> words,
                            const std::vector<uint8_t>& tail = {}) {
    // Writes a record's fixed parameter words in file order, then `tail`, the embedded bitmap.
    // Metafile records store a call's arguments last to first, so heights come before widths in
    // the lists below.
    ByteWriter w;
    for (uint16_t v : words)
        w.u16(v);
    return w.bytes(tail).b;
}

// Bitmap16: a device-dependent bitmap, rows top first, padded to 16 bits.
std::vector<uint8_t> Bitmap16(const Picture& p, unsigned bits) {
    // Bytes per row, rounded up to whole 16-bit words: 37 mono pixels take 6 bytes, and 17 pixels
    // at 24 bits take 52, one of them padding.
    const unsigned wb = (unsigned(p.width) * bits + 15) / 16 * 2;
    ByteWriter w;
    // Ten bytes of header: type, width, height, bytes per row, planes and bits per pixel. There is
    // no palette, so the colours must follow from the depth alone.
    w.u16(0).u16(p.width).u16(p.height).u16(wb).u8(1).u8(bits);
    for (int y = 0; y < p.height; ++y) {
        std::vector<uint8_t> row(wb, 0);
        for (int x = 0; x < p.width; ++x) {
            if (bits == 1) {
                // Black and white pixels have three equal channels, so testing red is enough. A
                // set bit is white, leftmost pixel in the high bit.
                if (p.at(x, y)[0]) row[x / 8] |= uint8_t(0x80 >> (x % 8));
            } else {
                // Red goes to offset 2 and blue to offset 0, the reverse of Picture's order.
                for (int c = 0; c < 3; ++c)
                    row[x * (bits / 8) + 2 - c] = p.at(x, y)[c];
            }
        }
        w.bytes(row);
    }
    return w.b;
}

const WmfRecord kWindowExt = {0x020C, Params({100, 100})};  // SETWINDOWEXT: vector state only
// A drawing record that carries no bitmap; the decoder has to step over it by its size to reach
// the picture.
const WmfRecord kRectangle = {0x041B, Params({0, 0, 50, 50})};

struct WmfCase {
    const char* name;
    Pic picture;
    bool placeable;
    // A plain function pointer, which the captureless lambdas in the table convert to. The records
    // are thus built when the test runs, from the picture it made.
    std::vector<WmfRecord> (*records)(const Picture&);
};

const WmfCase kWmfCases[] = {
    {"StretchDib", Pic::kColour, true,
     [](const Picture& p) {
         // The first two words are the low and high halves of the raster operation 0x00CC0020
         // (SRCCOPY), the third is the colour usage, then come source height 13 and width 17. The
         // DIB starts after eleven words.
         return std::vector<WmfRecord>{
             kWindowExt,
             kRectangle,
             {0x0F43,
              Params({0x0020, 0x00CC, 0, 13, 17, 0, 0, 13, 17, 0, 0}, BuildDib(p, {.bits = 24}))}};
     }},
    {"StretchDibPlainHeader", Pic::kPalette16, false,
     [](const Picture& p) {
         // Without the placeable header, the file begins directly with the metafile header, so
         // both Sniff and the decoder must accept that start.
         return std::vector<WmfRecord>{
             {0x0F43,
              Params({0x0020, 0x00CC, 0, 9, 13, 0, 0, 9, 13, 0, 0}, BuildDib(p, {.bits = 4}))}};
     }},
    {"DibStretchBlt", Pic::kColour, true,
     [](const Picture& p) {
         // This record has no colour usage word, so its DIB starts after ten words and not eleven.
         return std::vector<WmfRecord>{kWindowExt,
                                       {0x0B41, Params({0x0020, 0x00CC, 13, 17, 0, 0, 13, 17, 0, 0},
                                                       BuildDib(p, {.bits = 8}))}};
     }},
    {"DibBitBltAfterPatternBlt", Pic::kMono, true,
     [](const Picture& p) {
         // The bitmap-less form (a pattern fill) is skipped, not read as a picture.
         return std::vector<WmfRecord>{
             {0x0940, Params({0x0062, 0x00F0, 0, 0, 0, 5, 37, 0, 0})},
             {0x0940, Params({0x0020, 0x00CC, 0, 0, 5, 37, 0, 0}, BuildDib(p, {.bits = 1}))}};
     }},
    {"SetDibToDev", Pic::kColour, true,
     [](const Picture& p) {
         // Begins with colour usage and scan line count and has no raster operation, so the DIB
         // starts after nine words. Its rows are stored top-down.
         return std::vector<WmfRecord>{
             {0x0D33,
              Params({0, 13, 0, 0, 0, 13, 17, 0, 0}, BuildDib(p, {.bits = 32, .topDown = true}))}};
     }},
    {"BitBltDeviceBitmap24", Pic::kColour, true,
     [](const Picture& p) {
         // Carries a Bitmap16 after eight words in place of a DIB, so the decoder must tell the
         // two kinds apart by the record's function number.
         return std::vector<WmfRecord>{
             {0x0922, Params({0x0020, 0x00CC, 0, 0, 13, 17, 0, 0}, Bitmap16(p, 24))}};
     }},
    {"StretchBltDeviceBitmapMono", Pic::kMono, true,
     [](const Picture& p) {
         return std::vector<WmfRecord>{
             kRectangle,
             {0x0B23, Params({0x0020, 0x00CC, 5, 37, 0, 0, 5, 37, 0, 0}, Bitmap16(p, 1))}};
     }},
};

class BuiltWmf : public testing::TestWithParam<WmfCase> {};

// Sniffs, decodes and probes the same file, so that all three entry points agree on each record
// type.
TEST_P(BuiltWmf, DecodesTheFirstBitmap) {
    const WmfCase& c = GetParam();
    const Picture want = MakePicture(c.picture);
    const auto file = BuildWmf(c.records(want), c.placeable);
    ASSERT_EQ(codecs::Sniff(file), ImageFormat::WMF);
    DecodedImage img;
    const DecodeResult r = DecodeWmf(file, img, {});
    ASSERT_TRUE(r.ok()) << "have " << codecs::to_string(r.error) << " (" << r.message
                        << "), want ok";
    EXPECT_EQ(img.format, ImageFormat::WMF);
    EXPECT_TRUE(SamePixels(img, want));
    // The size must be that of the bitmap: the placeable header's box and the window extent both
    // say 100 x 100, which matches none of the pictures.
    ImageInfo info;
    ASSERT_TRUE(codecs::ProbeWmf(file, info, {}).ok());
    EXPECT_EQ(info.width, want.width);
    EXPECT_EQ(info.height, want.height);
}

INSTANTIATE_TEST_SUITE_P(Records, BuiltWmf, testing::ValuesIn(kWmfCases),
                         [](const auto& i) { return std::string(i.param.name); });

// Broken or picture-less metafiles fail with the cause named.
TEST(WmfDecode, RefusesVectorOnlyAndBrokenRecords) {
    const Picture p = MakePicture(Pic::kPrimaries);
    // A record that would decode if left intact, so in the cases that use it the failure comes
    // from the damage done to the file.
    const auto dibRecord = WmfRecord{
        0x0F43, Params({0x0020, 0x00CC, 0, 7, 11, 0, 0, 7, 11, 0, 0}, BuildDib(p, {.bits = 24}))};
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        DecodeError want;
    };
    std::vector<Case> cases;
    cases.push_back({"vector only", BuildWmf({kWindowExt, kRectangle}), DecodeError::kUnsupported});
    cases.push_back({"empty", BuildWmf({}), DecodeError::kUnsupported});
    auto zeroSize = BuildWmf({kWindowExt, dibRecord});
    // The first record starts after 22 bytes of placeable header and 18 of metafile header. Its
    // size of 5 words has a zero upper half, so clearing these two bytes makes it 0; a loop that
    // moved on by that size would stay on the same record.
    zeroSize[22 + 18] = zeroSize[22 + 19] = 0;  // first record's size
    cases.push_back({"record of size 0", zeroSize, DecodeError::kCorrupt});
    auto pastEnd = BuildWmf({kWindowExt, dibRecord});
    // Makes the size 0x7FFF words, or 65534 bytes, far more than the file holds.
    pastEnd[22 + 18] = 0xFF, pastEnd[22 + 19] = 0x7F;
    cases.push_back({"record past the end", pastEnd, DecodeError::kCorrupt});
    auto noEof = BuildWmf({kWindowExt});
    // The end record is 3 words long, so this removes exactly its 6 bytes.
    noEof.resize(noEof.size() - 6);
    ByteWriter fix;
    // The file size field counts 16-bit words without the placeable header: 9 for the metafile
    // header plus 5 for the one record left, 14 in all. It sits 6 bytes into the metafile header.
    fix.u32(uint32_t((noEof.size() - 22) / 2));
    std::copy(fix.b.begin(), fix.b.end(), noEof.begin() + 22 + 6);  // header's size agrees
    cases.push_back({"no end record", noEof, DecodeError::kTruncated});
    // The third word, colour usage, is 1: the DIB's colour table would hold indices into a device
    // palette instead of colours, so the picture can't be worked out from the file.
    auto palColours = BuildWmf({{0x0F43, Params({0x0020, 0x00CC, 1, 7, 11, 0, 0, 7, 11, 0, 0},
                                                BuildDib(p, {.bits = 8}))}});
    cases.push_back({"palette-relative colours", palColours, DecodeError::kUnsupported});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DecodedImage img;
        const DecodeResult r = DecodeWmf(c.file, img, {});
        EXPECT_EQ(r.error, c.want) << "have " << codecs::to_string(r.error) << " (" << r.message
                                   << "), want " << codecs::to_string(c.want);
        // A refusal must also explain itself and leave the output image empty, with width 0.
        EXPECT_FALSE(r.message.empty());
        EXPECT_TRUE(img.rgb.empty());
        EXPECT_EQ(img.width, 0);
    }
}

// ---------------------------------------------------------------- WBMP

// Sizes of one, two and three 7-bit groups; white is 1.
TEST(WbmpDecode, MultiByteSizes) {
    // 130 is written as 0x81 0x02, and 20000 as 0x81 0x9C 0x20, since 20000 = 1 * 16384 + 28 * 128
    // + 32. Width and height are each tried with more than one byte.
    for (const auto& [w, h] :
         {std::pair{1, 1}, std::pair{37, 5}, std::pair{130, 3}, std::pair{3, 20000}}) {
        SCOPED_TRACE(testing::Message() << w << " x " << h);
        Picture p;
        p.width = w, p.height = h;
        p.rgb.resize(size_t(w) * h * 3);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // The pattern repeats every five columns and so doesn't line up with the 8-pixel
                // bytes; a shifted bit or a wrong row length changes the picture.
                const uint8_t v = ((x * 7 + y * 3) % 5) < 2 ? 255 : 0;
                p.set(x, y, v, v, v);
            }
        const auto file = BuildWbmp(p);
        EXPECT_EQ(codecs::Sniff(file), ImageFormat::WBMP);
        DecodedImage img;
        ASSERT_TRUE(DecodeWbmp(file, img, {}).ok());
        EXPECT_TRUE(SamePixels(img, p));
    }
}

TEST(WbmpDecode, RefusesOtherTypesAndAbsurdSizes) {
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        DecodeError want;
    };
    // The high bit of a size byte says that another follows. The five-byte width is 2^28 + 1 and
    // the next one 2^21; both must be refused as too large, although hardly any data follows. In
    // the last case the file ends right after a byte that promises more.
    const Case cases[] = {
        {"type 1", {1, 0, 2, 2, 0, 0}, DecodeError::kUnsupported},
        {"extension header", {0, 0x80, 2, 2, 0, 0}, DecodeError::kCorrupt},
        {"zero width", {0, 0, 0, 2, 0, 0}, DecodeError::kCorrupt},
        {"five-byte width", {0, 0, 0x81, 0x80, 0x80, 0x80, 0x01, 1, 0}, DecodeError::kTooLarge},
        {"width of 2^21", {0, 0, 0x81, 0x80, 0x80, 0x00, 1, 0}, DecodeError::kTooLarge},
        {"size cut short", {0, 0, 0x81}, DecodeError::kTruncated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DecodedImage img;
        const DecodeResult r = DecodeWbmp(c.file, img, {});
        EXPECT_EQ(r.error, c.want)
            << "have " << codecs::to_string(r.error) << ", want " << codecs::to_string(c.want);
        // None of the refusals may leave pixels behind in the output.
        EXPECT_TRUE(img.rgb.empty());
    }
}

}  // namespace
}  // namespace kestrova::test::own
