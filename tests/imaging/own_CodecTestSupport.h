// Shared pieces of the BMP/ICO/TGA/PCX/WBMP/WMF decoder tests: small known pictures, files in
// and out, the independent encoders (ImageMagick and Pillow) and a little-endian byte builder
// for the variants those encoders cannot write.
#pragma once

#include <gtest/gtest.h>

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
        case Pic::kSquare: {
            const int n = kind == Pic::kColour ? 17 : 32;
            init(n, kind == Pic::kColour ? 13 : 32);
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

}  // namespace kestrova::test::own
