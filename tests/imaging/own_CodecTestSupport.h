// Shared pieces of the BMP/ICO/TGA/PCX/WBMP/WMF decoder tests: small known pictures, files in
// and out, the independent encoders (ImageMagick and Pillow) and a little-endian byte builder
// for the variants those encoders cannot write.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/codecs/Codecs.h"
#include "tests/support/TestSupport.h"

namespace kestrova::test::own {

using codecs::Bytes;
using codecs::DecodedImage;
using codecs::DecodeError;
using codecs::DecodeLimits;
using codecs::DecodeResult;
using codecs::ImageInfo;
using DecodeFn = DecodeResult (*)(Bytes, DecodedImage&, const DecodeLimits&);
using ProbeFn = DecodeResult (*)(Bytes, ImageInfo&, const DecodeLimits&);
using SniffFn = bool (*)(Bytes);

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // top row first
    const uint8_t* at(int x, int y) const { return &rgb[size_t(y * width + x) * 3]; }
    void set(int x, int y, uint8_t r, uint8_t g, uint8_t b) {
        uint8_t* p = &rgb[size_t(y * width + x) * 3];
        p[0] = r, p[1] = g, p[2] = b;
    }
};

enum class Pic {
    kColour,     // 17 x 13, 221 different colours (fits an 8-bit palette), odd row length
    kPalette16,  // 13 x 9, 16 colours
    kMono,       // 37 x 5, black and white, rows not a whole number of bytes
    kGrey,       // 16 x 16, every grey level once
    kPrimaries,  // 11 x 7, channels 0 or 255 only: exact in 5- and 6-bit channels
    kSquare,     // 32 x 32 colour, for icons
    kTiny,       // 8 x 8 colour, for icons whose mask rows are shorter than 4 bytes
};

inline Picture MakePicture(Pic kind) {
    static const uint8_t k16[16][3] = {
        {0, 0, 0},     {128, 0, 0},     {0, 128, 0},     {128, 128, 0},  {0, 0, 128}, {128, 0, 128},
        {0, 128, 128}, {192, 192, 192}, {128, 128, 128}, {255, 0, 0},    {0, 255, 0}, {255, 255, 0},
        {0, 0, 255},   {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};
    Picture p;
    auto init = [&](int w, int h) {
        p.width = w, p.height = h;
        p.rgb.assign(size_t(w * h * 3), 0);
    };
    switch (kind) {
        case Pic::kColour:
        case Pic::kSquare:
        case Pic::kTiny: {
            const int n = kind == Pic::kColour ? 17 : kind == Pic::kTiny ? 8 : 32;
            init(n, kind == Pic::kColour ? 13 : n);
            for (int y = 0; y < p.height; ++y)
                for (int x = 0; x < p.width; ++x)
                    p.set(x, y, uint8_t(x * 15 + 3), uint8_t(y * 19 + 7),
                          uint8_t((x * 7 + y * 29) % 256));
            break;
        }
        case Pic::kPalette16:
            init(13, 9);
            for (int y = 0; y < 9; ++y)
                for (int x = 0; x < 13; ++x) {
                    const auto& c = k16[(x + 3 * y) % 16];
                    p.set(x, y, c[0], c[1], c[2]);
                }
            break;
        case Pic::kMono:
            init(37, 5);
            for (int y = 0; y < 5; ++y)
                for (int x = 0; x < 37; ++x) {
                    const uint8_t v = ((x * 3 + y * 5) % 7) < 3 ? 255 : 0;
                    p.set(x, y, v, v, v);
                }
            break;
        case Pic::kGrey:
            init(16, 16);
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x)
                    p.set(x, y, uint8_t(y * 16 + x), uint8_t(y * 16 + x), uint8_t(y * 16 + x));
            break;
        case Pic::kPrimaries:
            init(11, 7);
            for (int y = 0; y < 7; ++y)
                for (int x = 0; x < 11; ++x) {
                    const int c = (x + 2 * y) % 8;
                    p.set(x, y, (c & 1) ? 255 : 0, (c & 2) ? 255 : 0, (c & 4) ? 255 : 0);
                }
            break;
    }
    return p;
}

inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline void WritePpm(const std::filesystem::path& path, const Picture& p) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << p.width << " " << p.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(p.rgb.data()), std::streamsize(p.rgb.size()));
}

// ImageMagick 6 as Debian installs it (the convert on PATH may be a stand-in).
inline const char* kMagick = "/usr/bin/convert";
// Debian's own interpreter: the one that can import Pillow.
inline const char* kPython = "/usr/bin/python3";

inline bool HaveMagick() {
    return std::filesystem::exists(kMagick);
}
inline bool HavePillow() {
    static const bool have =
        std::filesystem::exists(kPython) &&
        std::system((std::string(kPython) + " -c 'import PIL' >/dev/null 2>&1").c_str()) == 0;
    return have;
}

inline int RunTool(const std::string& command) {
    return std::system((command + " 2>&1").c_str());
}

// Pixel-for-pixel comparison; the message names the first difference.
inline testing::AssertionResult SamePixels(const DecodedImage& have, const Picture& want,
                                           int tolerance = 0) {
    if (have.width != want.width || have.height != want.height)
        return testing::AssertionFailure() << "size: have " << have.width << " x " << have.height
                                           << ", want " << want.width << " x " << want.height;
    if (have.rgb.size() != want.rgb.size())
        return testing::AssertionFailure()
               << "buffer: have " << have.rgb.size() << " bytes, want " << want.rgb.size();
    for (int y = 0; y < want.height; ++y)
        for (int x = 0; x < want.width; ++x)
            for (int c = 0; c < 3; ++c) {
                const int h = have.rgb[size_t(y * want.width + x) * 3 + c], w = want.at(x, y)[c];
                if (std::abs(h - w) > tolerance)
                    return testing::AssertionFailure()
                           << "pixel (" << x << ", " << y << ") channel " << c << ": have " << h
                           << ", want " << w;
            }
    return testing::AssertionSuccess();
}

// Little-endian builder for files made byte by byte.
struct ByteWriter {
    std::vector<uint8_t> b;
    ByteWriter& u8(unsigned v) {
        b.push_back(uint8_t(v));
        return *this;
    }
    ByteWriter& u16(unsigned v) { return u8(v & 0xFF).u8((v >> 8) & 0xFF); }
    ByteWriter& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    ByteWriter& i32(int32_t v) { return u32(uint32_t(v)); }
    ByteWriter& bytes(const std::vector<uint8_t>& v) {
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
    ByteWriter& zeros(size_t n) {
        b.insert(b.end(), n, 0);
        return *this;
    }
    size_t size() const { return b.size(); }
    void patch32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = uint8_t(v >> (8 * i));
    }
};

// The distinct colours of a picture, sorted: the palette the builders below write.
inline std::vector<std::array<uint8_t, 3>> Colours(const Picture& p) {
    std::vector<std::array<uint8_t, 3>> c;
    for (size_t i = 0; i < p.rgb.size(); i += 3)
        c.push_back({p.rgb[i], p.rgb[i + 1], p.rgb[i + 2]});
    std::sort(c.begin(), c.end());
    c.erase(std::unique(c.begin(), c.end()), c.end());
    return c;
}
inline unsigned IndexOf(const std::vector<std::array<uint8_t, 3>>& pal, const uint8_t* px) {
    const std::array<uint8_t, 3> c = {px[0], px[1], px[2]};
    return unsigned(std::lower_bound(pal.begin(), pal.end(), c) - pal.begin());
}

// A DIB (header, masks, palette, rows) written the plain way from a picture.
struct DibSpec {
    uint32_t headerSize = 40;  // 12, 16..64 (OS/2 2.x), 40, 52, 56, 108, 124
    unsigned bits = 24;
    uint32_t compression = 0;          // 0, 3 (bit fields) or 6 (with alpha)
    uint32_t masks[4] = {0, 0, 0, 0};  // for 16/32 bits; zero: the default layout
    bool topDown = false;
    bool masksAfterHeader = false;      // 40-byte header with bit fields: masks follow it
    int paletteEntries = -1;            // -1: the picture's colours; entries written
    uint32_t colorsUsed = 0;            // as written in the header
    bool iconMask = false;              // double the height and append an AND mask
    std::vector<uint8_t> andMask = {};  // 1 = transparent, per pixel, top row first
    std::vector<uint8_t> alpha = {};    // 32-bit icons: alpha per pixel, top row first
};

inline uint32_t Pack(uint32_t mask, uint8_t v) {
    if (mask == 0) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1))
        ++shift;
    const uint32_t max = mask >> shift;
    return uint32_t((uint64_t(v) * max + 127) / 255) << shift;
}

inline std::vector<uint8_t> BuildDib(const Picture& p, const DibSpec& s) {
    ByteWriter w;
    const auto pal = Colours(p);
    const int32_t h = s.iconMask ? 2 * p.height : p.height;
    // Entries written: the picture's colours (the whole 2^bits for OS/2 1.x, which has no
    // count), and a count in the header whenever fewer are written, unless the case sets both.
    size_t entries = s.paletteEntries < 0 ? pal.size() : size_t(s.paletteEntries);
    if (s.headerSize == 12 && s.bits <= 8) entries = size_t(1) << s.bits;
    uint32_t colorsUsed = s.colorsUsed;
    if (s.paletteEntries < 0 && colorsUsed == 0 && s.bits <= 8 && entries < (size_t(1) << s.bits))
        colorsUsed = uint32_t(entries);
    if (s.headerSize == 12) {
        w.u32(12).u16(p.width).u16(h).u16(1).u16(s.bits);
    } else {
        ByteWriter f;
        f.u32(s.headerSize)
            .i32(p.width)
            .i32(s.topDown ? -h : h)
            .u16(1)
            .u16(s.bits)
            .u32(s.compression);
        f.u32(0).u32(2835).u32(2835).u32(colorsUsed).u32(0);
        if (s.headerSize >= 52 && !s.masksAfterHeader)
            for (int i = 0; i < (s.headerSize >= 56 ? 4 : 3); ++i)
                f.u32(s.masks[i]);
        f.b.resize(s.headerSize, 0);
        w.bytes(f.b);
    }
    if (s.masksAfterHeader)
        for (int i = 0; i < (s.compression == 6 ? 4 : 3); ++i)
            w.u32(s.masks[i]);
    if (s.bits <= 8) {
        for (size_t i = 0; i < entries; ++i) {
            const auto c = i < pal.size() ? pal[i] : std::array<uint8_t, 3>{0, 0, 0};
            w.u8(c[2]).u8(c[1]).u8(c[0]);
            if (s.headerSize != 12) w.u8(0);
        }
    }
    uint32_t m[4] = {s.masks[0], s.masks[1], s.masks[2], s.masks[3]};
    if (s.compression == 0 && s.bits == 16) m[0] = 0x7C00, m[1] = 0x03E0, m[2] = 0x1F, m[3] = 0;
    if (s.compression == 0 && s.bits == 32)
        m[0] = 0xFF0000, m[1] = 0xFF00, m[2] = 0xFF, m[3] = 0xFF000000;
    const size_t stride = (size_t(p.width) * s.bits + 31) / 32 * 4;
    for (int fileRow = 0; fileRow < p.height; ++fileRow) {
        const int y = s.topDown ? fileRow : p.height - 1 - fileRow;
        std::vector<uint8_t> row(stride, 0);
        for (int x = 0; x < p.width; ++x) {
            const uint8_t* c = p.at(x, y);
            if (s.bits <= 8) {
                const unsigned idx = IndexOf(pal, c);
                const size_t bit = size_t(x) * s.bits;
                row[bit / 8] |= uint8_t(idx << (8 - s.bits - bit % 8));
            } else if (s.bits == 24) {
                row[3 * x] = c[2], row[3 * x + 1] = c[1], row[3 * x + 2] = c[0];
            } else {
                const uint8_t a = s.alpha.empty() ? 255 : s.alpha[size_t(y * p.width + x)];
                const uint32_t v =
                    Pack(m[0], c[0]) | Pack(m[1], c[1]) | Pack(m[2], c[2]) | Pack(m[3], a);
                for (unsigned b = 0; b < s.bits / 8; ++b)
                    row[x * (s.bits / 8) + b] = uint8_t(v >> (8 * b));
            }
        }
        w.bytes(row);
    }
    if (s.iconMask) {
        const size_t ms = (size_t(p.width) + 31) / 32 * 4;
        for (int fileRow = 0; fileRow < p.height; ++fileRow) {
            const int y = s.topDown ? fileRow : p.height - 1 - fileRow;
            std::vector<uint8_t> row(ms, 0);
            for (int x = 0; x < p.width; ++x)
                if (!s.andMask.empty() && s.andMask[size_t(y * p.width + x)])
                    row[x / 8] |= uint8_t(0x80 >> (x % 8));
            w.bytes(row);
        }
    }
    return w.b;
}

// A BMP file: the 14-byte file header in front of a DIB whose pixels start at `pixelOffset`
// bytes into the DIB (0: right after header, masks and palette).
inline std::vector<uint8_t> BuildBmp(const std::vector<uint8_t>& dib, size_t pixelOffset) {
    ByteWriter w;
    w.u8('B').u8('M').u32(uint32_t(14 + dib.size())).u32(0).u32(uint32_t(14 + pixelOffset));
    return w.bytes(dib).b;
}
inline std::vector<uint8_t> BuildBmp(const Picture& p, const DibSpec& s) {
    const auto dib = BuildDib(p, s);
    const size_t stride = (size_t(p.width) * s.bits + 31) / 32 * 4;
    return BuildBmp(dib, dib.size() - stride * size_t(p.height));
}

// A TGA file from a picture: `type` 1/2/3 raw or 9/10/11 RLE (one packet kind chosen per run
// of equal pixels, packets free to cross rows), `bits` per stored pixel, origin bits 0x10
// (right to left) and 0x20 (top first) of the descriptor.
inline std::vector<uint8_t> BuildTga(const Picture& p, unsigned type, unsigned bits,
                                     unsigned origin, unsigned mapBits = 24,
                                     unsigned mapFirst = 0) {
    const auto pal = Colours(p);
    const bool mapped = (type & 7) == 1, rle = type >= 9;
    ByteWriter w;
    w.u8(0)
        .u8(mapped ? 1 : 0)
        .u8(type)
        .u16(mapped ? mapFirst : 0)
        .u16(mapped ? unsigned(pal.size()) : 0);
    w.u8(mapped ? mapBits : 0).u16(0).u16(0).u16(p.width).u16(p.height).u8(bits).u8(origin);
    auto colour = [](ByteWriter& o, const uint8_t* c, unsigned b) {
        if (b == 15 || b == 16) {
            o.u16(((c[0] >> 3) << 10) | ((c[1] >> 3) << 5) | (c[2] >> 3));
        } else {
            o.u8(c[2]).u8(c[1]).u8(c[0]);
            if (b == 32) o.u8(255);
        }
    };
    if (mapped)
        for (const auto& c : pal)
            colour(w, c.data(), mapBits);
    std::vector<std::vector<uint8_t>> stored;  // each pixel's bytes in file order
    for (int sy = 0; sy < p.height; ++sy)
        for (int sx = 0; sx < p.width; ++sx) {
            const int x = (origin & 0x10) ? p.width - 1 - sx : sx;
            const int y = (origin & 0x20) ? sy : p.height - 1 - sy;
            ByteWriter px;
            if (mapped) {
                const unsigned i = IndexOf(pal, p.at(x, y)) + mapFirst;
                if (bits == 16)
                    px.u16(i);
                else
                    px.u8(i);
            } else if ((type & 7) == 3) {
                px.u8(p.at(x, y)[0]);
            } else {
                colour(px, p.at(x, y), bits);
            }
            stored.push_back(px.b);
        }
    if (!rle) {
        for (const auto& s : stored)
            w.bytes(s);
        return w.b;
    }
    for (size_t i = 0; i < stored.size();) {
        size_t run = 1;
        while (i + run < stored.size() && run < 128 && stored[i + run] == stored[i])
            ++run;
        if (run > 1) {
            w.u8(0x80 | (run - 1)).bytes(stored[i]);
            i += run;
            continue;
        }
        size_t lit = 1;
        while (i + lit < stored.size() && lit < 128 &&
               !(i + lit + 1 < stored.size() && stored[i + lit] == stored[i + lit + 1]))
            ++lit;
        w.u8(lit - 1);
        for (size_t k = 0; k < lit; ++k)
            w.bytes(stored[i + k]);
        i += lit;
    }
    return w.b;
}

// A WMF file: optional placeable header, the metafile header, the records given (each a
// function and its parameter bytes), then META_EOF.
struct WmfRecord {
    uint16_t function;
    std::vector<uint8_t> params;
};
inline std::vector<uint8_t> BuildWmf(const std::vector<WmfRecord>& records, bool placeable = true) {
    ByteWriter body;
    uint32_t maxRecord = 3;
    for (const auto& r : records) {
        const uint32_t words = uint32_t(3 + (r.params.size() + 1) / 2);
        maxRecord = std::max(maxRecord, words);
        body.u32(words).u16(r.function).bytes(r.params);
        if (r.params.size() % 2) body.u8(0);
    }
    body.u32(3).u16(0);
    ByteWriter w;
    if (placeable) {
        w.u32(0x9AC6CDD7).u16(0).u16(0).u16(0).u16(100).u16(100).u16(1440).u32(0);
        uint16_t sum = 0;
        for (size_t i = 0; i < 20; i += 2)
            sum ^= uint16_t(w.b[i] | (w.b[i + 1] << 8));
        w.u16(sum);
    }
    w.u16(1).u16(9).u16(0x0300).u32(uint32_t(9 + body.size() / 2)).u16(0).u32(maxRecord).u16(0);
    return w.bytes(body.b).b;
}

// A WBMP multi-byte integer.
inline std::vector<uint8_t> MultiByte(uint32_t v) {
    std::vector<uint8_t> out;
    do {
        out.insert(out.begin(), uint8_t((v & 0x7F) | (out.empty() ? 0 : 0x80)));
        v >>= 7;
    } while (v);
    return out;
}
inline std::vector<uint8_t> BuildWbmp(const Picture& p) {
    ByteWriter w;
    w.u8(0).u8(0).bytes(MultiByte(p.width)).bytes(MultiByte(p.height));
    const size_t stride = (size_t(p.width) + 7) / 8;
    for (int y = 0; y < p.height; ++y) {
        std::vector<uint8_t> row(stride, 0);
        for (int x = 0; x < p.width; ++x)
            if (p.at(x, y)[0]) row[x / 8] |= uint8_t(0x80 >> (x % 8));
        w.bytes(row);
    }
    return w.b;
}

// An ICO file around the given images (each a DIB with its AND mask, or a PNG stream); the
// directory's width and height bytes are taken from `sizes`.
struct IcoImage {
    int width, height, bits;
    std::vector<uint8_t> payload;
};
inline std::vector<uint8_t> BuildIco(const std::vector<IcoImage>& images) {
    ByteWriter w;
    w.u16(0).u16(1).u16(unsigned(images.size()));
    uint32_t offset = uint32_t(6 + 16 * images.size());
    for (const auto& i : images) {
        w.u8(i.width & 0xFF).u8(i.height & 0xFF).u8(0).u8(0).u16(1).u16(i.bits);
        w.u32(uint32_t(i.payload.size())).u32(offset);
        offset += uint32_t(i.payload.size());
    }
    for (const auto& i : images)
        w.bytes(i.payload);
    return w.b;
}

// A PCX file: header with the EGA palette from `pal`, then the scan lines, RLE or raw.
inline std::vector<uint8_t> BuildPcx(int width, int height, unsigned bits, unsigned planes,
                                     unsigned bpl, const std::vector<std::array<uint8_t, 3>>& pal,
                                     const std::vector<std::vector<uint8_t>>& lines, bool rle) {
    ByteWriter w;
    w.u8(0x0A).u8(5).u8(rle ? 1 : 0).u8(bits).u16(0).u16(0).u16(width - 1).u16(height - 1);
    w.u16(72).u16(72);
    for (size_t i = 0; i < 16; ++i) {
        const auto c = i < pal.size() ? pal[i] : std::array<uint8_t, 3>{0, 0, 0};
        w.u8(c[0]).u8(c[1]).u8(c[2]);
    }
    w.u8(0).u8(planes).u16(bpl).u16(1).zeros(58);
    std::vector<uint8_t> all;
    for (const auto& l : lines)
        all.insert(all.end(), l.begin(), l.end());
    if (!rle) return w.bytes(all).b;
    // One stream over all lines, so runs cross scan lines.
    for (size_t i = 0; i < all.size();) {
        size_t n = 1;
        while (i + n < all.size() && n < 63 && all[i + n] == all[i])
            ++n;
        if (n > 1 || (all[i] & 0xC0) == 0xC0) w.u8(0xC0 | n);
        w.u8(all[i]);
        i += n;
    }
    return w.b;
}

}  // namespace kestrova::test::own
