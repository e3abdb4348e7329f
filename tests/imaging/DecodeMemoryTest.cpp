// Decompression bombs: small files that declare big pictures. Each file is decoded by the kit in
// a child process whose address space is capped: a file the decoders refuse must be refused
// within a fixed margin, and a file that decodes must fit three times its decoded size plus that
// margin. Running out of memory under the cap is the fault this guards against, so it fails the
// test like a crash does. The cap cannot work under AddressSanitizer (its shadow memory is
// address space too); there the test is skipped.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "imaging/KitImage.h"
#include "tests/imaging/own_CodecTestSupport.h"
#include "tests/support/TestSupport.h"

#if defined(__SANITIZE_ADDRESS__)
#define KESTROVA_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTROVA_TEST_ASAN 1
#endif
#endif

namespace kestrova::test::own {
namespace {

constexpr uint64_t kMarginBytes = 64ull << 20;

void PngChunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
    const uint32_t n = uint32_t(data.size());
    for (int k = 3; k >= 0; --k)
        png.push_back(uint8_t(n >> (8 * k)));
    const size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    const uint32_t crc = Crc32(png.data() + start, png.size() - start);
    for (int k = 3; k >= 0; --k)
        png.push_back(uint8_t(crc >> (8 * k)));
}

std::vector<uint8_t> Be32(uint32_t v) {
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

// A PNG whose IDAT holds `idat` (not necessarily valid deflate).
std::vector<uint8_t> Png(uint32_t width, uint32_t height, uint8_t depth, uint8_t colour,
                         const std::vector<uint8_t>& idat) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr = Be32(width);
    const auto h = Be32(height);
    ihdr.insert(ihdr.end(), h.begin(), h.end());
    ihdr.insert(ihdr.end(), {depth, colour, 0, 0, 0});
    PngChunk(png, "IHDR", ihdr);
    PngChunk(png, "IDAT", idat);
    PngChunk(png, "IEND", {});
    return png;
}

// Deflate without compression (stored blocks) in a zlib wrapper.
std::vector<uint8_t> Zstored(const std::vector<uint8_t>& raw) {
    std::vector<uint8_t> z = {0x78, 0x01};
    size_t at = 0;
    do {
        const size_t n = std::min<size_t>(65535, raw.size() - at);
        z.push_back(at + n == raw.size() ? 1 : 0);
        z.push_back(uint8_t(n)), z.push_back(uint8_t(n >> 8));
        z.push_back(uint8_t(~n)), z.push_back(uint8_t(~n >> 8));
        z.insert(z.end(), raw.begin() + std::ptrdiff_t(at), raw.begin() + std::ptrdiff_t(at + n));
        at += n;
    } while (at < raw.size());
    uint32_t a = 1, b = 0;
    for (uint8_t c : raw)
        a = (a + c) % 65521, b = (b + a) % 65521;
    const auto adler = Be32((b << 16) | a);
    z.insert(z.end(), adler.begin(), adler.end());
    return z;
}

// A grey 8-bit PNG of the given size, every row filtered with None.
std::vector<uint8_t> GreyPng(uint32_t width, uint32_t height) {
    std::vector<uint8_t> raw;
    raw.reserve(size_t(width + 1) * height);
    for (uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);
        for (uint32_t x = 0; x < width; ++x)
            raw.push_back(uint8_t(x * 7 + y * 3));
    }
    return Png(width, height, 8, 0, Zstored(raw));
}

// An RLE BMP of `width` x `height`, 8 or 4 bits, with the stream given.
std::vector<uint8_t> RleDib(int32_t width, int32_t height, int bits,
                            const std::vector<uint8_t>& stream) {
    ByteWriter w;
    w.u32(40).i32(width).i32(height).u16(1).u16(bits).u32(bits == 8 ? 1 : 2);
    w.u32(uint32_t(stream.size())).u32(2835).u32(2835).u32(0).u32(0);
    for (unsigned i = 0; i < (1u << bits); ++i)
        w.u8(i).u8(255 - i).u8(i / 2).u8(0);
    return w.bytes(stream).b;
}
std::vector<uint8_t> RleBmp(int32_t width, int32_t height, int bits,
                            const std::vector<uint8_t>& stream) {
    const auto dib = RleDib(width, height, bits, stream);
    return BuildBmp(dib, dib.size() - stream.size());
}
const std::vector<uint8_t> kEndOfBitmap = {0, 1};

// Every row coded honestly: runs of 255, then end of line.
std::vector<uint8_t> HonestRle8(int width, int height) {
    std::vector<uint8_t> s;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; x += 255)
            s.insert(s.end(), {uint8_t(std::min(255, width - x)), uint8_t(y)});
        s.insert(s.end(), {0, 0});
    }
    s.insert(s.end(), {0, 1});
    return s;
}

std::vector<uint8_t> RleWmf(int32_t width, int32_t height) {
    ByteWriter params;
    params.u32(0x00CC0020).u16(0);  // SRCCOPY, colours as RGB
    for (int i = 0; i < 8; ++i)
        params.u16(100);
    params.bytes(RleDib(width, height, 8, kEndOfBitmap));
    return BuildWmf({{0x0F43, params.b}});
}

// A JPEG of 8 x 8 whose frame header is made to declare width x height.
std::vector<uint8_t> JpegDeclaring(uint16_t width, uint16_t height) {
    KitImage small;
    small.Create(8, 8);
    std::vector<uint8_t> jpeg;
    small.EncodeJpeg(jpeg);
    for (size_t i = 2; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 5] = uint8_t(height >> 8), jpeg[i + 6] = uint8_t(height);
            jpeg[i + 7] = uint8_t(width >> 8), jpeg[i + 8] = uint8_t(width);
            break;
        }
    return jpeg;
}

// A screen of sw x sh with a 2-colour table and one frame of fw x fh holding a single code.
std::vector<uint8_t> GifScreen(uint16_t sw, uint16_t sh, uint16_t fw, uint16_t fh) {
    ByteWriter g;
    for (char c : std::string("GIF89a"))
        g.u8(uint8_t(c));
    g.u16(sw).u16(sh).u8(0x80).u8(0).u8(0);
    g.u8(0).u8(0).u8(0).u8(255).u8(255).u8(255);
    g.u8(0x2C).u16(0).u16(0).u16(fw).u16(fh).u8(0);
    g.u8(2).u8(2).u8(0x4C).u8(0x01).u8(0).u8(0x3B);
    return g.b;
}

// Grey 8-bit, uncompressed, one strip that the file does not hold.
std::vector<uint8_t> TiffDeclaring(uint32_t width, uint32_t height) {
    ByteWriter t;
    t.u8('I').u8('I').u16(42).u32(8).u16(8);
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
        t.u16(tag).u16(type).u32(1);
        if (type == 3)
            t.u16(value).u16(0);
        else
            t.u32(value);
    };
    entry(256, 4, width);
    entry(257, 4, height);
    entry(258, 3, 8);
    entry(259, 3, 1);
    entry(262, 3, 1);
    entry(273, 4, 200);
    entry(278, 4, height);
    entry(279, 4, width * height);
    t.u32(0);
    t.zeros(200 - t.size() + 1000);
    return t.b;
}

using codecs::DecodeError;

struct BombCase {
    const char* name;
    std::vector<uint8_t> (*make)();
    DecodeError expected;  // kOk: an honest file, which must decode within three times its size
    uint64_t rgbBytes;     // its decoded size
};

const BombCase kCorpus[] = {
    // 68 bytes declaring 2147483647 x 1 at 16-bit RGBA.
    {"PngWidestRgba16",
     [] {
         return Png(0x7FFFFFFF, 1, 16, 6, {0x78, 0x9C, 0, 0});
     },
     DecodeError::kTooLarge, 0},
    // 1 x 100,000,000 grey with as much data as deflate at its best would need.
    {"PngTallest", [] { return Png(1, 100'000'000, 8, 0, std::vector<uint8_t>(194'000)); },
     DecodeError::kTooLarge, 0},
    {"Rle8Bmp10000", [] { return RleBmp(10000, 10000, 8, kEndOfBitmap); }, DecodeError::kTruncated,
     0},
    {"Rle4Bmp10000", [] { return RleBmp(10000, 10000, 4, kEndOfBitmap); }, DecodeError::kTruncated,
     0},
    {"Rle8Wmf10000", [] { return RleWmf(10000, 10000); }, DecodeError::kTruncated, 0},
    {"Jpeg10000", [] { return JpegDeclaring(10000, 10000); }, DecodeError::kTruncated, 0},
    {"GifScreen10000", [] { return GifScreen(10000, 10000, 1, 1); }, DecodeError::kTruncated, 0},
    {"GifFrame10000", [] { return GifScreen(10000, 10000, 10000, 10000); }, DecodeError::kTruncated,
     0},
    {"Tiff10000", [] { return TiffDeclaring(10000, 10000); }, DecodeError::kTruncated, 0},
    // A side JPEG cannot hold, though the pixels are few.
    {"BmpWiderThanJpeg",
     [] {
         ByteWriter w;
         w.u32(40).i32(70000).i32(1).u16(1).u16(24).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0);
         w.zeros(70000 * 3);
         return BuildBmp(w.b, 40);
     },
     DecodeError::kTooLarge, 0},
    // Honest files decode within the bound.
    {"PngNarrow", [] { return GreyPng(1, 60000); }, DecodeError::kOk, 60000ull * 3},
    {"Png1500", [] { return GreyPng(1500, 1000); }, DecodeError::kOk, 1500ull * 1000 * 3},
    {"Rle8Bmp2000", [] { return RleBmp(2000, 2000, 8, HonestRle8(2000, 2000)); }, DecodeError::kOk,
     2000ull * 2000 * 3},
    {"Jpeg3000",
     [] {
         KitImage photo;
         photo.Create(3000, 2000);
         std::vector<uint8_t> jpeg;
         photo.EncodeJpeg(jpeg);
         return jpeg;
     },
     DecodeError::kOk, 3000ull * 2000 * 3},
};

uint64_t MappedBytes() {
    unsigned long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    return uint64_t(pages) * uint64_t(::sysconf(_SC_PAGESIZE));
}

constexpr int kWrongSize = 100, kNoLimit = 101, kThrew = 102;

class DecodeMemory : public ::testing::TestWithParam<BombCase> {};

// The child exits with the decode's error code (0 when it decoded to the size expected). A
// refusal must name the header or the data size, not a lack of memory.
TEST_P(DecodeMemory, FailsOrDecodesWithinTheBound) {
#ifdef KESTROVA_TEST_ASAN
    GTEST_SKIP() << "an address-space cap cannot be set under AddressSanitizer";
#endif
    const BombCase& c = GetParam();
    const std::vector<uint8_t> file = c.make();
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const uint64_t cap = MappedBytes() + kMarginBytes + 3 * c.rgbBytes;
        const rlimit limit{cap, cap};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(kNoLimit);
        int outcome = kThrew;
        try {
            KitImage image;
            if (image.LoadMemory(file.data(), file.size()))
                outcome = uint64_t(image.Width()) * uint64_t(image.Height()) * 3 == c.rgbBytes
                              ? 0
                              : kWrongSize;
            else
                outcome = int(image.LastError().error);
        } catch (const std::bad_alloc&) {
            outcome = int(DecodeError::kOutOfMemory);
        } catch (...) {
        }
        ::_exit(outcome);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status))
        << c.name << " killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    const int outcome = WEXITSTATUS(status);
    ASSERT_NE(outcome, kNoLimit) << "setrlimit failed";
    EXPECT_NE(outcome, int(DecodeError::kOutOfMemory))
        << c.name << " (" << file.size() << " bytes) needed more memory than the bound";
    EXPECT_EQ(outcome, int(c.expected))
        << c.name << " (" << file.size() << " bytes): "
        << (outcome <= int(DecodeError::kIo) ? to_string(DecodeError(outcome)) : "see the code");
}

INSTANTIATE_TEST_SUITE_P(HostileCorpus, DecodeMemory, ::testing::ValuesIn(kCorpus),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrova::test::own
