// Truncated, oversized, corrupt and foreign input for the BMP, ICO, TGA, PCX, WBMP and WMF
// decoders: every failure is an error with a message and an empty image, and no sniffer claims
// another format's file.
#include <memory>

#include "tests/imaging/own_CodecTestSupport.h"

namespace kestrova::test::own {
namespace {

using codecs::DecodeBmp;
using codecs::DecodeIco;
using codecs::DecodePcx;
using codecs::DecodeTga;
using codecs::DecodeWbmp;
using codecs::DecodeWmf;

// One row of the table the tests run from. The sniffer tests call every row's sniffer on the same
// bytes, while the probe and decode tests pick a single row through CodecOf.
struct Codec {
    ImageFormat format;
    SniffFn sniff;
    ProbeFn probe;
    DecodeFn decode;
};
const Codec kCodecs[] = {
    {ImageFormat::BMP, codecs::SniffBmp, codecs::ProbeBmp, codecs::DecodeBmp},
    {ImageFormat::ICO, codecs::SniffIco, codecs::ProbeIco, codecs::DecodeIco},
    {ImageFormat::TGA, codecs::SniffTga, codecs::ProbeTga, codecs::DecodeTga},
    {ImageFormat::PCX, codecs::SniffPcx, codecs::ProbePcx, codecs::DecodePcx},
    {ImageFormat::WBMP, codecs::SniffWbmp, codecs::ProbeWbmp, codecs::DecodeWbmp},
    {ImageFormat::WMF, codecs::SniffWmf, codecs::ProbeWmf, codecs::DecodeWmf},
};
// Finds the row by linear search and returns a reference into the static table, so callers may
// keep it for the whole test. A format without a row ends the process, so a new fixture or case
// needs its decoder in kCodecs first.
const Codec& CodecOf(ImageFormat f) {
    for (const Codec& c : kCodecs)
        if (c.format == f) return c;
    std::abort();
}

// A PCX with the 256-colour palette after the pixels.
std::vector<uint8_t> VgaPcx(const Picture& p) {
    const auto pal = Colours(p);
    // PCX scan lines have an even byte count, so the width is rounded up to a multiple of two: 13
    // pixels take 14 bytes, 12 stay 12. The extra byte keeps the zero the line was filled with.
    const unsigned bpl = (unsigned(p.width) + 1) / 2 * 2;
    std::vector<std::vector<uint8_t>> lines;
    for (int y = 0; y < p.height; ++y) {
        std::vector<uint8_t> line(bpl, 0);
        for (int x = 0; x < p.width; ++x)
            line[x] = uint8_t(IndexOf(pal, p.at(x, y)));
        lines.push_back(line);
    }
    auto file = BuildPcx(p.width, p.height, 8, 1, bpl, {}, lines, true);
    // The marker byte that announces the palette. Readers find it by counting back from the end of
    // the file, 1 + 256 * 3 = 769 bytes, so nothing may be appended after the palette.
    file.push_back(0x0C);
    // Writes all 256 entries even when the picture has fewer colours, with black for the unused
    // ones. A shorter table would put the marker at the wrong distance from the end.
    for (size_t i = 0; i < 256; ++i)
        for (int c = 0; c < 3; ++c)
            file.push_back(i < pal.size() ? pal[i][c] : 0);
    return file;
}

// A true-colour PCX of three 8-bit planes. A scan line holds the whole row of component 0, then
// component 1, then component 2: at width 11 a plane row is 12 bytes, so pixel 4 has its
// components at bytes 4, 16 and 28.
std::vector<uint8_t> PlanarPcx(const Picture& p) {
    const unsigned bpl = (unsigned(p.width) + 1) / 2 * 2;
    std::vector<std::vector<uint8_t>> lines;
    for (int y = 0; y < p.height; ++y) {
        std::vector<uint8_t> line(bpl * 3, 0);
        for (int x = 0; x < p.width; ++x)
            for (int c = 0; c < 3; ++c)
                line[c * bpl + x] = p.at(x, y)[c];
        lines.push_back(line);
    }
    return BuildPcx(p.width, p.height, 8, 3, bpl, {}, lines, true);
}

// A metafile that sets a window extent of 100 x 100 and then draws one DIB.
std::vector<uint8_t> StretchDibWmf(const Picture& p, const DibSpec& spec) {
    ByteWriter params;
    // WMF records store their arguments last first, hence height before width and y before x. The
    // source rectangle comes first, then the destination of the same size, and the DIB must follow
    // directly after these eleven words.
    params.u32(0x00CC0020).u16(0).u16(p.height).u16(p.width).u16(0).u16(0);
    params.u16(p.height).u16(p.width).u16(0).u16(0).bytes(BuildDib(p, spec));
    return BuildWmf({{0x020C, {100, 0, 100, 0}}, {0x0F43, params.b}});
}

// Small complete files of every decoder, and how many bytes at their end may go missing
// without losing a pixel (the padding of a last BMP row, which writers often leave out, and
// an RLE end marker that follows the last pixel).
struct Fixture {
    const char* name;
    ImageFormat format;
    // A function rather than the bytes themselves, so that a file is built when its test runs and
    // not while the static table is initialised. Lambdas without captures convert to this pointer
    // type.
    std::vector<uint8_t> (*make)();
    // For an uncompressed BMP this is the padding of a row to four bytes. At 11 pixels of 24 bits
    // a row has 33 bytes and is padded to 36, so 3; at 13 pixels of 4 bits it has 7 and is padded
    // to 8, so 1. Zero means that losing even the last byte must be an error.
    size_t optionalTail;
};

const Fixture kFixtures[] = {
    {"Bmp24", ImageFormat::BMP, [] { return BuildBmp(MakePicture(Pic::kPrimaries), {.bits = 24}); },
     3},
    {"Bmp8", ImageFormat::BMP, [] { return BuildBmp(MakePicture(Pic::kPalette16), {.bits = 8}); },
     3},
    {"Bmp4Os2", ImageFormat::BMP,
     [] { return BuildBmp(MakePicture(Pic::kPalette16), {.headerSize = 12, .bits = 4}); }, 1},
    {"Bmp16BitFields", ImageFormat::BMP,
     [] {
         // The masks describe 5-6-5 pixels, two bytes each: a row of 11 pixels has 22 bytes and is
         // padded to 24, which gives the optional tail of 2.
         return BuildBmp(
             MakePicture(Pic::kPrimaries),
             {.headerSize = 124, .bits = 16, .compression = 3, .masks = {0xF800, 0x7E0, 0x1F, 0}});
     },
     2},
    {"BmpRle8", ImageFormat::BMP,
     [] {
         ByteWriter w;
         // The pixel data starts after the 14-byte file header, the 40-byte info header and two
         // palette entries of 4 bytes, at byte 62.
         w.u8('B').u8('M').u32(0).u32(0).u32(14 + 40 + 8);
         w.u32(40).i32(5).i32(2).u16(1).u16(8).u32(1).u32(16).u32(0).u32(0).u32(2).u32(0);
         w.u32(0x00FF0000).u32(0x0000FF00);
         // Two rows of five pixels, bottom row first. Runs of three 1s and two 0s, then 0 0 ends
         // the row. Next, 0 3 introduces three literal indices 1 0 1 with a zero byte to keep them
         // word-aligned, a run of two 1s completes the row, and 0 1 ends the bitmap. That is 16
         // bytes, the image size given in the header.
         return w.bytes({3, 1, 2, 0, 0, 0, 0, 3, 1, 0, 1, 0, 2, 1, 0, 1}).b;
     },
     2},  // the end-of-bitmap marker right after the last pixel
    {"IcoBmp", ImageFormat::ICO,
     [] {
         const Picture p = MakePicture(Pic::kPrimaries);
         return BuildIco({{11, 7, 24, BuildDib(p, {.bits = 24, .iconMask = true})}});
     },
     0},
    {"TgaRaw", ImageFormat::TGA, [] { return BuildTga(MakePicture(Pic::kPrimaries), 2, 24, 0); },
     0},
    {"TgaRle", ImageFormat::TGA,
     [] { return BuildTga(MakePicture(Pic::kPrimaries), 10, 24, 0x20); }, 0},
    {"TgaMappedRle", ImageFormat::TGA,
     [] { return BuildTga(MakePicture(Pic::kPalette16), 9, 8, 0); }, 0},
    {"PcxPlanar", ImageFormat::PCX, [] { return PlanarPcx(MakePicture(Pic::kPrimaries)); }, 0},
    {"PcxVga", ImageFormat::PCX, [] { return VgaPcx(MakePicture(Pic::kPalette16)); }, 0},
    {"Wbmp", ImageFormat::WBMP, [] { return BuildWbmp(MakePicture(Pic::kMono)); }, 0},
    {"WmfStretchDib", ImageFormat::WMF,
     [] { return StretchDibWmf(MakePicture(Pic::kPalette16), {.bits = 4}); }, 0},
};

class Hostile : public testing::TestWithParam<Fixture> {};

// Cut at every byte offset: an error with a message and an empty image, never plausible
// pixels. The copy is exactly as long as the cut, so a read past it is a sanitizer error.
TEST_P(Hostile, TruncationAtEveryOffsetFails) {
    const Fixture& f = GetParam();
    const Codec& codec = CodecOf(f.format);
    const std::vector<uint8_t> full = f.make();
    DecodedImage whole;
    // Without this check a fixture that is broken from the start would fail at every cut and the
    // test would pass while proving nothing.
    ASSERT_TRUE(codec.decode(full, whole, {}).ok()) << "the fixture itself must decode";
    // Starts with empty input. The tail is added to n rather than subtracted from the size, so the
    // unsigned arithmetic cannot wrap. With 100 bytes and a tail of 3 the last cut is at 96, the
    // first length that loses a byte that matters.
    for (size_t n = 0; n + f.optionalTail < full.size(); ++n) {
        std::unique_ptr<uint8_t[]> cut(new uint8_t[n ? n : 1]);
        std::copy(full.begin(), full.begin() + ptrdiff_t(n), cut.get());
        const Bytes bytes(cut.get(), n);
        DecodedImage img;
        // A consistent 3 x 1 image of 9 bytes. A decoder that returns an error without resetting
        // its output would leave it in place and fail the check below.
        img.width = 3, img.height = 1, img.rgb.assign(9, 7);  // left over from an earlier call
        const DecodeResult r = codec.decode(bytes, img, {});
        ASSERT_FALSE(r.ok()) << "cut at " << n << " of " << full.size()
                             << ": have ok, want an error";
        EXPECT_FALSE(r.message.empty()) << "cut at " << n;
        ASSERT_TRUE(img.rgb.empty() && img.width == 0 && img.height == 0)
            << "cut at " << n << ": have a " << img.width << " x " << img.height
            << " image, want none";
        // The dispatcher gets no format and has to work from the bytes, so it is checked
        // separately. Only failure is required here, since a short cut may no longer be
        // recognisable as any format.
        DecodedImage viaDispatch;
        ASSERT_FALSE(codecs::Decode(bytes, viaDispatch).ok()) << "dispatcher, cut at " << n;
    }
}

// The pixel limit is a setting, applied from the header before any pixel is decoded.
TEST_P(Hostile, PixelLimitIsRefusedFromTheHeader) {
    const Fixture& f = GetParam();
    const Codec& codec = CodecOf(f.format);
    const std::vector<uint8_t> file = f.make();
    ImageInfo info;
    ASSERT_TRUE(codec.probe(file, info, {}).ok());
    // Both factors are widened first so that the product is computed in 64 bits.
    const uint64_t pixels = uint64_t(info.width) * uint64_t(info.height);
    DecodedImage img;
    // The limit is inclusive. For an 11 x 7 fixture, 76 is refused by both probe and decode, and
    // 77 is accepted by the last check.
    EXPECT_EQ(codec.probe(file, info, {.maxPixels = pixels - 1}).error, DecodeError::kTooLarge);
    EXPECT_EQ(codec.decode(file, img, {.maxPixels = pixels - 1}).error, DecodeError::kTooLarge);
    EXPECT_TRUE(img.rgb.empty());
    EXPECT_TRUE(codec.decode(file, img, {.maxPixels = pixels}).ok());
}

// Each sniffer claims its own fixtures and no other decoder's.
TEST_P(Hostile, OnlyItsOwnSnifferClaimsIt) {
    const Fixture& f = GetParam();
    const std::vector<uint8_t> file = f.make();
    for (const Codec& c : kCodecs)
        EXPECT_EQ(c.sniff(file), c.format == f.format)
            << kestrova::to_string(c.format) << " sniffer on " << f.name << ": have "
            << c.sniff(file);
    // The combined sniffer has to reach the same answer as the individual ones.
    EXPECT_EQ(codecs::Sniff(file), f.format);
}

// The fixture name becomes part of the test name, so names must be unique and made of letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Fixtures, Hostile, testing::ValuesIn(kFixtures),
                         [](const auto& i) { return std::string(i.param.name); });

// Files of other formats, made by ImageMagick, and plain text: none of ours claims them.
TEST(OwnSniffers, IgnoreOtherFormats) {
    // Text and zeros probe the formats with weak signatures: a TGA has none at its start, and a
    // WBMP begins with two zero bytes, so the 600 zeros look like a WBMP whose width and height
    // are 0.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
        {"text",
         {'h', 'e', 'l', 'l', 'o', ',', ' ', 'w', 'o', 'r', 'l', 'd', '\n', 'a', 'b', 'c', 'd',
          'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', 'q',  'r', 's', 't', 'u'}},
        {"zeros", std::vector<uint8_t>(600, 0)},
        {"html", {'<',  '!', 'D', 'O', 'C', 'T', 'Y', 'P', 'E', ' ', 'h', 't', 'm', 'l', '>',
                  '\n', '<', 'h', 't', 'm', 'l', '>', '<', '/', 'h', 't', 'm', 'l', '>', '\n'}},
    };
    // Without ImageMagick the test still runs, on the three inputs above only.
    if (HaveMagick()) {
        ScratchDir dir;
        WritePpm(dir / "in.ppm", MakePicture(Pic::kColour));
        for (const char* coder :
             {"png", "jpeg", "gif", "tiff", "ppm", "xpm", "psd", "sgi", "ras"}) {
            const auto out = dir / (std::string("out.") + coder);
            // The coder prefix on the output path, as in png:path, sets the format that is
            // written, whatever the file extension.
            ASSERT_EQ(RunTool(std::string(kMagick) + " " + (dir / "in.ppm").string() + " " + coder +
                              ":" + out.string()),
                      0);
            files.emplace_back(coder, ReadBytes(out));
        }
    }
    for (const auto& [name, bytes] : files)
        for (const Codec& c : kCodecs)
            EXPECT_FALSE(c.sniff(bytes))
                << kestrova::to_string(c.format) << " sniffer claims " << name;
}

// Headers declaring 60000 x 60000 (3.6 gigapixels) are refused before pixel memory exists: a
// few dozen bytes answer kTooLarge, not kTruncated.
TEST(OwnDecoders, HugeDeclaredSizeIsTooLarge) {
    // Chosen to fit the 16-bit size fields of OS/2 BMP, TGA and PCX. The product 3,600,000,000 is
    // above the largest signed 32-bit value, so a signed 32-bit pixel count would overflow.
    const uint32_t n = 60000;
    ByteWriter bmp;
    bmp.u8('B').u8('M').u32(0).u32(0).u32(54).u32(40).i32(n).i32(n).u16(1).u16(24).zeros(24);
    ByteWriter os2;
    os2.u8('B').u8('M').u32(0).u32(0).u32(26).u32(12).u16(n).u16(n).u16(1).u16(24);
    ByteWriter dib;
    // A DIB inside an icon declares twice the image height because it counts the mask rows as
    // well. 2 * 60000 therefore stands for an image 60000 high.
    dib.u32(40).i32(n).i32(2 * n).u16(1).u16(32).zeros(24);
    ByteWriter png;
    png.bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'});
    // PNG sizes are big-endian: 60000 is 0xEA60, written as 0, 0, 0xEA, 0x60. Bit depth 8 and
    // colour type 2 follow, and the seven zeros are the last three header fields and the CRC,
    // which is not computed.
    png.u8(0).u8(0).u8(n >> 8).u8(n & 0xFF).u8(0).u8(0).u8(n >> 8).u8(n & 0xFF).u8(8).u8(2).zeros(
        7);
    ByteWriter tga;
    // The nine zeros bring the width to byte 12, and the file ends with the 18-byte header.
    tga.u8(0).u8(0).u8(2).zeros(9).u16(n).u16(n).u8(24).u8(0);
    ByteWriter pcx;
    // The window corners are inclusive, so 0 to 59999 gives 60000 pixels. The first zeros reach
    // byte 64, which puts the plane count at 65 and the bytes per line at 66; the last ones
    // complete the 128-byte header.
    pcx.u8(0x0A)
        .u8(5)
        .u8(1)
        .u8(8)
        .u16(0)
        .u16(0)
        .u16(n - 1)
        .u16(n - 1)
        .zeros(52)
        .u8(0)
        .u8(3)
        .u16(n)
        .zeros(60);
    ByteWriter wbmp;
    // WBMP sizes use seven bits per byte with the high bit set on all but the last. 60000 = 3 *
    // 16384 + 84 * 128 + 96 becomes 0x83, 0xD4, 0x60, so the whole file is 8 bytes.
    wbmp.u8(0).u8(0).bytes(MultiByte(n)).bytes(MultiByte(n));
    ByteWriter wmfDib;  // a DIB header of 60000 x 60000 (not an icon: height as is)
    wmfDib.u32(40).i32(n).i32(n).u16(1).u16(24).zeros(24);
    ByteWriter wmfParams;
    // The 16 zero bytes are the eight position and size words of the record, so the large size is
    // declared by the DIB header alone.
    wmfParams.u32(0x00CC0020).u16(0).zeros(16).bytes(wmfDib.b);
    struct Case {
        const char* name;
        ImageFormat format;
        std::vector<uint8_t> file;
    };
    // An icon directory entry has one byte per dimension and cannot express 60000. It is left at
    // 0, and the size has to come from the embedded DIB or PNG.
    const Case cases[] = {
        {"BMP", ImageFormat::BMP, bmp.b},
        {"BMP OS/2", ImageFormat::BMP, os2.b},
        {"ICO with a DIB", ImageFormat::ICO, BuildIco({{0, 0, 32, dib.b}})},
        {"ICO with a PNG", ImageFormat::ICO, BuildIco({{0, 0, 24, png.b}})},
        {"TGA", ImageFormat::TGA, tga.b},
        {"PCX", ImageFormat::PCX, pcx.b},
        {"WBMP", ImageFormat::WBMP, wbmp.b},
        {"WMF", ImageFormat::WMF, BuildWmf({{0x0F43, wmfParams.b}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Codec& codec = CodecOf(c.format);
        ImageInfo info;
        const DecodeResult p = codec.probe(c.file, info, {});
        EXPECT_EQ(p.error, DecodeError::kTooLarge) << "probe: have " << codecs::to_string(p.error)
                                                   << " (" << p.message << "), want too large";
        DecodedImage img;
        const DecodeResult d = codec.decode(c.file, img, {});
        EXPECT_EQ(d.error, DecodeError::kTooLarge) << "decode: have " << codecs::to_string(d.error)
                                                   << " (" << d.message << "), want too large";
        EXPECT_TRUE(img.rgb.empty());
    }
}

// Impossible or unsupported header fields get the error named after their cause.
TEST(OwnDecoders, CorruptHeadersNameTheCause) {
    const Picture p = MakePicture(Pic::kPalette16);
    // Builds a valid file and lets the caller damage one field, so that the expected error can be
    // traced to that field.
    auto bmp = [&](const DibSpec& s, auto&& edit) {
        auto f = BuildBmp(p, s);
        edit(f);
        return f;
    };
    // Both helpers write little-endian at an absolute offset without a bounds check, so the field
    // must already exist in the built file.
    auto put16 = [](std::vector<uint8_t>& f, size_t at, unsigned v) {
        f[at] = uint8_t(v), f[at + 1] = uint8_t(v >> 8);
    };
    auto put32 = [](std::vector<uint8_t>& f, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            f[at + i] = uint8_t(v >> (8 * i));
    };
    struct Case {
        const char* name;
        ImageFormat format;
        std::vector<uint8_t> file;
        DecodeError want;
    };
    // BMP offsets count from the start of the file, 14 bytes before the info header: data offset
    // at 10, width at 18, height at 22, bit count at 28, compression at 30. A height of -2^31 has
    // no positive counterpart in 32 bits. Data offset 54 leaves no room for a palette between
    // header and pixels. An offset past the end is kTruncated, since a longer file could satisfy
    // it, while one inside the header is kCorrupt.
    const Case cases[] = {
        {"BMP bit count 7", ImageFormat::BMP, bmp({.bits = 8}, [&](auto& f) { put16(f, 28, 7); }),
         DecodeError::kCorrupt},
        {"BMP embedded JPEG", ImageFormat::BMP,
         bmp({.bits = 24}, [&](auto& f) { put32(f, 30, 4); }), DecodeError::kUnsupported},
        {"BMP RLE8 at 4 bits", ImageFormat::BMP,
         bmp({.bits = 4}, [&](auto& f) { put32(f, 30, 1); }), DecodeError::kCorrupt},
        {"BMP zero bit fields", ImageFormat::BMP,
         bmp({.headerSize = 124, .bits = 16, .compression = 3}, [](auto&) {}),
         DecodeError::kCorrupt},
        {"BMP zero width", ImageFormat::BMP, bmp({.bits = 24}, [&](auto& f) { put32(f, 18, 0); }),
         DecodeError::kCorrupt},
        {"BMP height -2^31", ImageFormat::BMP,
         bmp({.bits = 24}, [&](auto& f) { put32(f, 22, 0x80000000u); }), DecodeError::kCorrupt},
        {"BMP data offset inside the header", ImageFormat::BMP,
         bmp({.bits = 24}, [&](auto& f) { put32(f, 10, 30); }), DecodeError::kCorrupt},
        {"BMP palette missing", ImageFormat::BMP,
         bmp({.bits = 8}, [&](auto& f) { put32(f, 10, 54); }), DecodeError::kCorrupt},
        {"BMP data offset past the end", ImageFormat::BMP,
         bmp({.bits = 24}, [&](auto& f) { put32(f, 10, 1u << 30); }), DecodeError::kTruncated},
        {"TGA interleaved", ImageFormat::TGA,
         [&] {
             auto f = BuildTga(p, 2, 24, 0);
             // Bit 0x40 of the descriptor byte marks interleaved rows.
             f[17] |= 0x40;
             return f;
         }(),
         DecodeError::kCorrupt},
        {"TGA true colour at 8 bits", ImageFormat::TGA,
         [&] {
             auto f = BuildTga(p, 2, 24, 0);
             // Byte 16 is the pixel depth; image type 2 is true colour, which 8 bits cannot hold.
             f[16] = 8;
             return f;
         }(),
         DecodeError::kCorrupt},
        {"PCX 8 bits in 2 planes", ImageFormat::PCX,
         [&] {
             auto f = PlanarPcx(p);
             // Byte 65 is the plane count. The rest of the file still describes three planes, so
             // the answer has to come from the header.
             f[65] = 2;
             return f;
         }(),
         DecodeError::kUnsupported},
        {"PCX empty window", ImageFormat::PCX,
         [&] {
             auto f = PlanarPcx(p);
             // Sets the right edge to 0 and, on the next line, the left edge to 5, for a width of
             // 0 - 5 + 1 = -4.
             put16(f, 8, 0);
             put16(f, 4, 5);
             return f;
         }(),
         DecodeError::kCorrupt},
        {"PCX scan line shorter than the width", ImageFormat::PCX,
         [&] {
             auto f = PlanarPcx(p);
             // Four bytes per line cannot hold the 13 pixels of a row at 8 bits each.
             put16(f, 66, 4);
             return f;
         }(),
         DecodeError::kCorrupt},
        {"ICO image inside the directory", ImageFormat::ICO,
         [&] {
             auto f = BuildIco({{13, 9, 24, BuildDib(p, {.bits = 24, .iconMask = true})},
                                {13, 9, 32, BuildDib(p, {.bits = 32, .iconMask = true})}});
             // Skips the 6-byte icon header and the first 16-byte entry to reach the offset field
             // at 12 in the second. The directory occupies bytes 0 to 37, so an image offset of 10
             // points into it. The damage must be in the image that gets decoded; the first one is
             // left intact.
             put32(f, 6 + 16 + 12, 10);  // the second, deeper image
             return f;
         }(),
         DecodeError::kCorrupt},
        {"ICO RLE image", ImageFormat::ICO,
         [&] {
             auto dib = BuildDib(p, {.bits = 8, .iconMask = true});
             // This DIB has no file header, so its compression field is at 16 instead of 30. It is
             // changed before the icon is built around it.
             put32(dib, 16, 1);
             return BuildIco({{13, 9, 8, dib}});
         }(),
         DecodeError::kUnsupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DecodedImage img;
        const DecodeResult r = CodecOf(c.format).decode(c.file, img, {});
        EXPECT_EQ(r.error, c.want) << "have " << codecs::to_string(r.error) << " (" << r.message
                                   << "), want " << codecs::to_string(c.want);
        EXPECT_FALSE(r.message.empty());
        EXPECT_TRUE(img.rgb.empty());
    }
}

}  // namespace
}  // namespace kestrova::test::own
