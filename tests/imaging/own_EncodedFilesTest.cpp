// Files written by independent encoders (ImageMagick, Pillow) from a known picture decode to
// exactly the pixels the encoder was given, through the format's own decoder and through the
// dispatcher. Each case also checks that the encoder wrote the variant the case is about.
#include <functional>

#include "tests/imaging/own_CodecTestSupport.h"

namespace kestrova::test::own {
namespace {

using codecs::DecodeBmp;
using codecs::DecodeIco;
using codecs::DecodePcx;
using codecs::DecodeTga;
using codecs::DecodeWbmp;

// Picks the branch of SetUp that runs, and with it how the case's recipe is read: as a command
// line for kMagick, as Python source for kPillow.
enum class Tool { kMagick, kPillow };

// Reads a little-endian 16-bit value: the bytes 18 00 give 24. There is no bounds check here, so a
// caller must know that at + 1 lies inside the file.
unsigned Le16(const std::vector<uint8_t>& d, size_t at) {
    return d[at] | (d[at + 1] << 8);
}
// Joins two Le16 halves, low half first, so 7C 00 00 00 gives 124. It touches four bytes from at,
// and the caller answers for their being there.
uint32_t Le32(const std::vector<uint8_t>& d, size_t at) {
    return Le16(d, at) | (uint32_t(Le16(d, at + 2)) << 16);
}

// What the encoder must have written, for the case to test what it claims.
using VariantCheck = std::function<testing::AssertionResult(const std::vector<uint8_t>&)>;

// Builds a check to be run later, once the encoder has written its file. The lambda captures by
// value because it outlives this call inside a table entry; references to the parameters would
// dangle. The table leaves topDown at its default, so its Bmp checks demand rows stored bottom
// first.
VariantCheck Bmp(uint32_t headerSize, unsigned bits, uint32_t compression, bool topDown = false) {
    return [=](const std::vector<uint8_t>& d) -> testing::AssertionResult {
        // 54 bytes are the 14-byte file header plus a 40-byte info header. The reads below reach
        // no further than byte 33.
        if (d.size() < 54) return testing::AssertionFailure() << "file too short";
        // The info header follows the 14-byte file header and starts with its own size, which
        // decides where the later fields lie.
        const uint32_t hs = Le32(d, 14);
        // The 12-byte header stores width and height in 16 bits each, so its bit count sits at 24.
        // Longer headers use 32 bits for each, which moves it to 28.
        const unsigned b = hs == 12 ? Le16(d, 24) : Le16(d, 28);
        // The 12-byte header has no compression field. Counting it as 0 lets a case such as
        // Bmp(12, 24, 0) match.
        const uint32_t c = hs == 12 ? 0 : Le32(d, 30);
        // A negative height marks rows stored top first. FB FF FF FF reads as 0xFFFFFFFB and
        // becomes -5 only through the signed cast; compared as unsigned it could never be below
        // zero.
        const bool td = hs != 12 && int32_t(Le32(d, 22)) < 0;
        if (hs != headerSize || b != bits || c != compression || td != topDown)
            return testing::AssertionFailure()
                   << "header " << hs << ", " << b << " bits, compression " << c << ", top-down "
                   << td << ": not the variant under test";
        return testing::AssertionSuccess();
    };
}

// Compares the image type (byte 2), the pixel depth (byte 16) and the origin bits of the
// descriptor (byte 17). The mask 0x30 drops the alpha depth kept in the low bits: 0x28 counts as
// 0x20, top-left, and 0x08 as 0, bottom-left.
VariantCheck Tga(unsigned type, unsigned bits, unsigned descriptorOrigin) {
    return [=](const std::vector<uint8_t>& d) -> testing::AssertionResult {
        if (d.size() < 18 || d[2] != type || d[16] != bits || (d[17] & 0x30) != descriptorOrigin)
            return testing::AssertionFailure()
                   << "TGA type " << int(d[2]) << ", " << int(d[16]) << " bits, descriptor "
                   << int(d[17]) << ": not the variant under test";
        return testing::AssertionSuccess();
    };
}

// Byte 3 holds the bits per pixel of one plane and byte 65 the number of planes. True colour is
// therefore Pcx(8, 3), while palette and grey pictures are both Pcx(8, 1).
VariantCheck Pcx(unsigned bits, unsigned planes) {
    return [=](const std::vector<uint8_t>& d) -> testing::AssertionResult {
        if (d.size() < 128 || d[3] != bits || d[65] != planes)
            return testing::AssertionFailure() << "PCX " << int(d[3]) << " bits x " << int(d[65])
                                               << " planes: not the variant under test";
        return testing::AssertionSuccess();
    };
}

// Tells the two kinds of icon payload apart, looking at the first directory entry only.
VariantCheck Ico(bool png) {
    return [=](const std::vector<uint8_t>& d) -> testing::AssertionResult {
        if (d.size() < 30) return testing::AssertionFailure() << "file too short";
        // The 6-byte icon header is followed by the first entry, whose payload offset lies 12
        // bytes in: 6 + 12 = 18.
        const uint32_t off = Le32(d, 18);
        // A PNG payload opens with the signature bytes 0x89 'P'. A bitmap payload opens with its
        // header size instead, such as 0x28 for 40.
        const bool isPng = off + 4 <= d.size() && d[off] == 0x89 && d[off + 1] == 'P';
        if (isPng != png)
            return testing::AssertionFailure()
                   << "payload PNG " << isPng << ": not the variant under test";
        return testing::AssertionSuccess();
    };
}

// Accepts whatever the encoder wrote, for cases that don't pin down the variant. Their pixels are
// still compared in full.
VariantCheck Any() {
    return [](const std::vector<uint8_t>&) { return testing::AssertionSuccess(); };
}

// Table entries fill this by position, so a field added anywhere but at the end shifts the values
// after it. An entry that sets storedFlipped must also spell out needsPng before it, hence the
// "false, true" endings.
struct EncodedCase {
    const char* name;
    Tool tool;
    Pic picture;
    // ImageMagick: options and the output coder ("-type Palette bmp3"); Pillow: Python lines
    // that turn `im` (the picture, RGB) into the file `out`.
    std::string recipe;
    // Expected from the decoder, from the probe and from Sniff alike. It also selects the probe
    // function.
    ImageFormat format;
    // Called directly, so a failure here can't come from the dispatcher's choice of decoder.
    DecodeFn decode;
    VariantCheck variant;
    // Only adds a hint to the failure message; it neither skips the case nor relaxes it.
    bool needsPng = false;  // decoded through the PNG decoder (an icon's PNG payload)
    // ImageMagick 6.9 writes TGA rows top first while its header says bottom-left origin
    // (Pillow reads those files upside down too): what the file holds is the picture flipped.
    bool storedFlipped = false;
};

// Pillow helper: the picture as a palette image with exactly its own colours.
const char* kPillowPrelude =
    "from PIL import Image\n"
    "import sys\n"
    "im = Image.open(sys.argv[1]).convert('RGB')\n"
    "out = sys.argv[2]\n"
    "def topal(im):\n"
    "    data = list(im.getdata())\n"
    "    cols = sorted(set(data))\n"
    "    p = Image.new('P', im.size)\n"
    "    p.putpalette([c for col in cols for c in col])\n"
    "    idx = {c: i for i, c in enumerate(cols)}\n"
    "    p.putdata([idx[c] for c in data])\n"
    "    return p\n";

// GoogleTest prints a parameter through this operator. Without it, a failure would show the struct
// as raw bytes.
std::ostream& operator<<(std::ostream& os, const EncodedCase& c) {
    return os << c.name;
}

// In the Bmp checks, compression 1 is 8-bit RLE and 3 means explicit channel masks; header sizes
// 12, 40 and 124 are the OS/2, Windows 3 and V5 layouts. TGA types 1, 2 and 3 are palette, true
// colour and grey, and adding 8 gives the RLE form: 9, 10 and 11.
const EncodedCase kCases[] = {
    // BMP
    {"MagickBmp3Mono", Tool::kMagick, Pic::kMono, "-type Bilevel bmp3", ImageFormat::BMP, DecodeBmp,
     Bmp(40, 1, 0)},
    {"MagickBmp3Palette4", Tool::kMagick, Pic::kPalette16, "-type Palette bmp3", ImageFormat::BMP,
     DecodeBmp, Bmp(40, 4, 0)},
    {"MagickBmp3Palette8", Tool::kMagick, Pic::kColour, "-type Palette -compress None bmp3",
     ImageFormat::BMP, DecodeBmp, Bmp(40, 8, 0)},
    {"MagickBmp3Rgb24", Tool::kMagick, Pic::kColour, "-type TrueColor bmp3", ImageFormat::BMP,
     DecodeBmp, Bmp(40, 24, 0)},
    {"MagickBmp3Rgb32", Tool::kMagick, Pic::kColour, "-alpha on -define bmp3:alpha=true bmp3",
     ImageFormat::BMP, DecodeBmp, Bmp(40, 32, 0)},
    {"MagickBmp3Rle8", Tool::kMagick, Pic::kColour, "-type Palette -compress RLE bmp3",
     ImageFormat::BMP, DecodeBmp, Bmp(40, 8, 1)},
    {"MagickBmp3Rle8Flat", Tool::kMagick, Pic::kPalette16,
     "-type Palette -colors 256 -compress RLE bmp3", ImageFormat::BMP, DecodeBmp, Any()},
    {"MagickBmp2Os2Rgb24", Tool::kMagick, Pic::kColour, "-type TrueColor bmp2", ImageFormat::BMP,
     DecodeBmp, Bmp(12, 24, 0)},
    {"MagickBmp2Os2Palette4", Tool::kMagick, Pic::kPalette16, "-type Palette bmp2",
     ImageFormat::BMP, DecodeBmp, Bmp(12, 4, 0)},
    {"MagickBmp2Os2Palette8", Tool::kMagick, Pic::kColour, "-type Palette bmp2", ImageFormat::BMP,
     DecodeBmp, Bmp(12, 8, 0)},
    {"MagickBmpV5Rgb565", Tool::kMagick, Pic::kPrimaries, "-define bmp:subtype=RGB565 bmp",
     ImageFormat::BMP, DecodeBmp, Bmp(124, 16, 3)},
    {"MagickBmpV5Argb32", Tool::kMagick, Pic::kColour, "-alpha on bmp", ImageFormat::BMP, DecodeBmp,
     Bmp(124, 32, 3)},
    {"MagickBmpV5Rgb24", Tool::kMagick, Pic::kColour, "-type TrueColor bmp", ImageFormat::BMP,
     DecodeBmp, Bmp(124, 24, 0)},
    {"PillowBmpMono", Tool::kPillow, Pic::kMono, "im.convert('1').save(out, 'BMP')",
     ImageFormat::BMP, DecodeBmp, Bmp(40, 1, 0)},
    {"PillowBmpPalette8", Tool::kPillow, Pic::kColour, "topal(im).save(out, 'BMP')",
     ImageFormat::BMP, DecodeBmp, Bmp(40, 8, 0)},
    {"PillowBmpGrey", Tool::kPillow, Pic::kGrey, "im.convert('L').save(out, 'BMP')",
     ImageFormat::BMP, DecodeBmp, Bmp(40, 8, 0)},
    {"PillowBmpRgb24", Tool::kPillow, Pic::kColour, "im.save(out, 'BMP')", ImageFormat::BMP,
     DecodeBmp, Bmp(40, 24, 0)},
    {"PillowBmpRgba32", Tool::kPillow, Pic::kColour, "im.convert('RGBA').save(out, 'BMP')",
     ImageFormat::BMP, DecodeBmp, Any()},
    // TGA
    {"MagickTgaRgb24", Tool::kMagick, Pic::kColour, "-type TrueColor tga", ImageFormat::TGA,
     DecodeTga, Tga(2, 24, 0), false, true},
    {"MagickTgaRgb24Rle", Tool::kMagick, Pic::kColour, "-type TrueColor -compress RLE tga",
     ImageFormat::TGA, DecodeTga, Tga(10, 24, 0), false, true},
    {"MagickTgaRgba32", Tool::kMagick, Pic::kColour, "-alpha on tga", ImageFormat::TGA, DecodeTga,
     Tga(2, 32, 0), false, true},
    {"MagickTgaGrey", Tool::kMagick, Pic::kGrey, "-type Grayscale tga", ImageFormat::TGA, DecodeTga,
     Tga(3, 8, 0), false, true},
    {"MagickTgaGreyRle", Tool::kMagick, Pic::kGrey, "-type Grayscale -compress RLE tga",
     ImageFormat::TGA, DecodeTga, Tga(11, 8, 0), false, true},
    {"MagickTgaPalette", Tool::kMagick, Pic::kColour, "-type Palette tga", ImageFormat::TGA,
     DecodeTga, Tga(1, 8, 0), false, true},
    {"MagickTgaPaletteRle", Tool::kMagick, Pic::kPalette16, "-type Palette -compress RLE tga",
     ImageFormat::TGA, DecodeTga, Tga(9, 8, 0), false, true},
    {"PillowTgaRgb24", Tool::kPillow, Pic::kColour, "im.save(out, 'TGA')", ImageFormat::TGA,
     DecodeTga, Tga(2, 24, 0)},
    {"PillowTgaRgb24TopLeft", Tool::kPillow, Pic::kColour, "im.save(out, 'TGA', orientation=1)",
     ImageFormat::TGA, DecodeTga, Tga(2, 24, 0x20)},
    {"PillowTgaRleTopLeft", Tool::kPillow, Pic::kColour,
     "im.save(out, 'TGA', compression='tga_rle', orientation=1)", ImageFormat::TGA, DecodeTga,
     Tga(10, 24, 0x20)},
    {"PillowTgaRgba32Rle", Tool::kPillow, Pic::kColour,
     "im.convert('RGBA').save(out, 'TGA', compression='tga_rle')", ImageFormat::TGA, DecodeTga,
     Tga(10, 32, 0)},
    {"PillowTgaGrey", Tool::kPillow, Pic::kGrey, "im.convert('L').save(out, 'TGA')",
     ImageFormat::TGA, DecodeTga, Tga(3, 8, 0)},
    {"PillowTgaPalette", Tool::kPillow, Pic::kColour, "topal(im).save(out, 'TGA')",
     ImageFormat::TGA, DecodeTga, Tga(1, 8, 0)},
    // PCX
    // (ImageMagick 6.9 writes two-colour pictures as 8-bit PCX: Pillow makes the 1-bit case.)
    {"MagickPcxPalette8", Tool::kMagick, Pic::kColour, "-type Palette pcx", ImageFormat::PCX,
     DecodePcx, Pcx(8, 1)},
    {"MagickPcxRgb24", Tool::kMagick, Pic::kColour, "-type TrueColor pcx", ImageFormat::PCX,
     DecodePcx, Pcx(8, 3)},
    {"PillowPcxMono", Tool::kPillow, Pic::kMono, "im.convert('1').save(out, 'PCX')",
     ImageFormat::PCX, DecodePcx, Pcx(1, 1)},
    {"PillowPcxGrey", Tool::kPillow, Pic::kGrey, "im.convert('L').save(out, 'PCX')",
     ImageFormat::PCX, DecodePcx, Pcx(8, 1)},
    {"PillowPcxPalette8", Tool::kPillow, Pic::kColour, "topal(im).save(out, 'PCX')",
     ImageFormat::PCX, DecodePcx, Pcx(8, 1)},
    {"PillowPcxRgb24", Tool::kPillow, Pic::kColour, "im.save(out, 'PCX')", ImageFormat::PCX,
     DecodePcx, Pcx(8, 3)},
    // ICO
    {"MagickIcoBmp", Tool::kMagick, Pic::kSquare, "ico", ImageFormat::ICO, DecodeIco, Ico(false)},
    {"PillowIcoBmp", Tool::kPillow, Pic::kSquare,
     "im.save(out, 'ICO', sizes=[(32, 32)], bitmap_format='bmp')", ImageFormat::ICO, DecodeIco,
     Ico(false)},
    // Pillow packs the AND mask rows of small icons to bytes and writes no mask at 32 bits.
    {"PillowIcoBmpByteMask", Tool::kPillow, Pic::kTiny,
     "im.save(out, 'ICO', sizes=[(8, 8)], bitmap_format='bmp')", ImageFormat::ICO, DecodeIco,
     Ico(false)},
    {"PillowIcoBmp32NoMask", Tool::kPillow, Pic::kSquare,
     "im.convert('RGBA').save(out, 'ICO', sizes=[(32, 32)], bitmap_format='bmp')", ImageFormat::ICO,
     DecodeIco, Ico(false)},
    {"PillowIcoPng", Tool::kPillow, Pic::kSquare, "im.save(out, 'ICO', sizes=[(32, 32)])",
     ImageFormat::ICO, DecodeIco, Ico(true), true},
    // WBMP
    {"MagickWbmp", Tool::kMagick, Pic::kMono, "wbmp", ImageFormat::WBMP, DecodeWbmp, Any()},
};

// Makes the case's file with its encoder (skipping when the encoder is absent) and the
// picture the file must decode to.
class EncodedFile : public testing::TestWithParam<EncodedCase> {
  protected:
    // Runs anew for each test of each case, so the encoder is started every time. A skip or a
    // fatal failure here keeps the test body from running, which lets the tests rely on a file
    // that is present and of the right variant.
    void SetUp() override {
        const EncodedCase& c = GetParam();
        // Lives only as long as SetUp, so the output is read into memory before the end and the
        // tests never go back to the disk.
        ScratchDir dir;
        const auto in = dir / "in.ppm", out = dir / "out.bin";
        const Picture given = MakePicture(c.picture);
        WritePpm(in, given);
        want = given;
        if (c.storedFlipped)
            for (int y = 0; y < want.height; ++y)
                for (int x = 0; x < want.width; ++x) {
                    // Reads from given, not from want, which is being overwritten. With four rows,
                    // row 0 takes row 3; flipping in place, row 3 would then get its own pixels
                    // back. Columns keep their order.
                    const uint8_t* p = given.at(x, want.height - 1 - y);
                    want.set(x, y, p[0], p[1], p[2]);
                }
        if (c.tool == Tool::kMagick) {
            if (!HaveMagick()) GTEST_SKIP() << kMagick << " is absent: cannot make the test file";
            // The last word is the output coder and everything before it is options: "-type
            // Palette bmp3" splits into "-type Palette" and "bmp3". A recipe without a space, such
            // as "ico", is all coder. A trailing space would leave the coder empty.
            const auto space = c.recipe.rfind(' ');
            const std::string options = space == std::string::npos ? "" : c.recipe.substr(0, space);
            const std::string coder =
                space == std::string::npos ? c.recipe : c.recipe.substr(space + 1);
            // The coder prefix, as in bmp3:out.bin, sets the format, since the .bin extension says
            // nothing about it.
            ASSERT_EQ(RunTool(std::string(kMagick) + " " + in.string() + " " + options + " " +
                              coder + ":" + out.string()),
                      0)
                << "ImageMagick failed on " << c.recipe;
        } else {
            if (!HavePillow())
                GTEST_SKIP() << "Pillow is absent from " << kPython
                             << ": cannot make the test file";
            const auto script = dir / "make.py";
            {
                // The inner block closes the stream, so the whole script is on disk before Python
                // opens it.
                std::ofstream s(script);
                // The prelude defines im, out and topal, so it must come before the recipe that
                // uses them. It takes the picture from the first argument and the output path from
                // the second, the order in which the command below passes them.
                s << kPillowPrelude << c.recipe << "\n";
            }
            ASSERT_EQ(RunTool(std::string(kPython) + " " + script.string() + " " + in.string() +
                              " " + out.string()),
                      0)
                << "Pillow failed on " << c.recipe;
        }
        file = ReadBytes(out);
        ASSERT_FALSE(file.empty());
        // Fails the case before any decoding when the encoder chose another variant; otherwise a
        // good decode could pass for coverage of a layout that was never tried.
        ASSERT_TRUE(c.variant(file));
    }
    std::vector<uint8_t> file;
    // What a decoder should return, with any storedFlipped turn already applied, so the tests need
    // not know about it.
    Picture want;
};

// Takes the same bytes down three routes: the format's own decoder, its probe, and the dispatcher.
TEST_P(EncodedFile, DecodesToTheEncodedPixels) {
    const EncodedCase& c = GetParam();
    DecodedImage img;
    const DecodeResult r = c.decode(file, img, {});
    // Fatal, because the comparisons below mean nothing without a decoded image.
    ASSERT_TRUE(r.ok()) << "have " << codecs::to_string(r.error) << " (" << r.message
                        << "), want ok" << (c.needsPng ? " (needs the PNG decoder)" : "");
    EXPECT_EQ(img.format, c.format);
    EXPECT_TRUE(SamePixels(img, want));

    ImageInfo info;
    // Formats not named here fall through to ProbeWbmp, so a case for a further format needs its
    // own branch.
    const ProbeFn probe = c.format == ImageFormat::BMP   ? codecs::ProbeBmp
                          : c.format == ImageFormat::TGA ? codecs::ProbeTga
                          : c.format == ImageFormat::PCX ? codecs::ProbePcx
                          : c.format == ImageFormat::ICO ? codecs::ProbeIco
                                                         : codecs::ProbeWbmp;
    ASSERT_TRUE(probe(file, info, {}).ok());
    EXPECT_EQ(info.width, want.width);
    EXPECT_EQ(info.height, want.height);
    EXPECT_EQ(info.format, c.format);

    // The dispatcher finds the same decoder by content.
    EXPECT_EQ(codecs::Sniff(file), c.format) << "have " << kestrova::to_string(codecs::Sniff(file))
                                             << ", want " << kestrova::to_string(c.format);
    DecodedImage viaDispatch;
    ASSERT_TRUE(codecs::Decode(file, viaDispatch).ok());
    // Compared with the direct decode, which was itself checked against want above, so a
    // difference here points at the dispatcher.
    EXPECT_EQ(viaDispatch.rgb, img.rgb);
}

// Real writers' files cut short at every offset: an error, never other pixels. Only the last
// few bytes (a row's padding, an end marker, a TGA footer) may go without changing the picture.
TEST_P(EncodedFile, EveryCutFailsOrKeepsThePixels) {
    const EncodedCase& c = GetParam();
    // The most bytes that may be missing from a file that still decodes. A TGA footer, at 26
    // bytes, fits within it. For a 1000-byte file, success is accepted only from n = 968 on.
    constexpr size_t kTrailer = 32;
    // Starts with the empty file and stops one byte short of the full one, which the test above
    // covers.
    for (size_t n = 0; n < file.size(); ++n) {
        // A copy of exactly n bytes rather than a shorter view of file, so a read past the cut
        // leaves the vector's contents instead of quietly finding the real next byte.
        const std::vector<uint8_t> cut(file.begin(), file.begin() + ptrdiff_t(n));
        DecodedImage img;
        if (!c.decode(cut, img, {}).ok()) {
            // A failed decode must hand back no partial picture, so that a caller who overlooks
            // the error has no pixels to use.
            ASSERT_TRUE(img.rgb.empty()) << "cut at " << n << ": failed but left pixels";
            continue;
        }
        // Checked before the pixels: success on an earlier cut is wrong even if the picture
        // happens to match. n stays below the size, so the subtraction can't wrap.
        ASSERT_LE(file.size() - n, kTrailer)
            << "cut at " << n << " of " << file.size() << ": have ok, want an error";
        ASSERT_TRUE(SamePixels(img, want)) << "cut at " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Encoders, EncodedFile, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<EncodedCase>& i) {
                             // GoogleTest needs these names to be unique and made of letters,
                             // digits and underscores, so each name in the table must keep to
                             // that.
                             return std::string(i.param.name);
                         });

}  // namespace
}  // namespace kestrova::test::own
