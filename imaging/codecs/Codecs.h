// Decoders of the image kit. Every decoder has the same three steps:
//   Sniff  - is this my format? (looks at the first bytes only, never fails)
//   Probe  - header only: size and format, and the pixel-limit check, before any pixel memory
//   Decode - the pixels, converted to 24-bit RGB
// The dispatcher (Probe/Decode without a format) tries the sniffers in a fixed order and serves
// the kit, the command line, the tests and the fuzzers alike.
//
// Output layout: DecodedImage::rgb holds width * height * 3 bytes, red, green, blue per pixel,
// the first row is the TOP row of the picture, rows packed without padding.
// Every decoder answers a truncated, corrupt or hostile input with an error and leaves the
// output empty; it never reads past the input nor allocates more than the limit allows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "imaging/ImageFormat.h"

namespace kestrova::codecs {

using Bytes = std::span<const uint8_t>;

enum class DecodeError {
    kOk,
    kUnrecognised,  // no decoder knows the content
    kTruncated,     // the data end before the image does
    kCorrupt,       // inconsistent header or compressed data
    kUnsupported,   // a valid file of a variant we do not decode (vector-only WMF, ...)
    kTooLarge,      // above DecodeLimits::maxPixels, or a size that overflows
    kOutOfMemory,
    kIo,  // the file could not be read
};
const char* to_string(DecodeError e);

struct DecodeLimits {
    uint64_t maxPixels = 100'000'000;  // width * height above this is refused from the header
    // Neither side may be longer: JPEG, in which every photo is written back, holds no more.
    uint32_t maxSide = 65500;
};

struct ImageInfo {
    int width = 0;
    int height = 0;
    ImageFormat format = ImageFormat::Unknown;
};

struct DecodedImage {
    int width = 0;
    int height = 0;
    ImageFormat format = ImageFormat::Unknown;
    std::vector<uint8_t> rgb;  // top row first, 3 bytes per pixel, no padding
    void Clear() { *this = DecodedImage{}; }
};

struct DecodeResult {
    DecodeError error = DecodeError::kOk;
    std::string message;  // what went wrong, for people; empty on success
    bool ok() const { return error == DecodeError::kOk; }
    static DecodeResult Ok() { return {}; }
    static DecodeResult Fail(DecodeError e, std::string msg) { return {e, std::move(msg)}; }
};

// True when width * height and both sides fit the limits and the RGB buffer size fits size_t
// (64-bit checked).
bool DimensionsAllowed(int64_t width, int64_t height, const DecodeLimits& limits);

// False when `bytes` of coded data cannot hold `pixels` even at the format's best ratio of
// `pixelsPerByte`: such a file is refused before its picture is allocated, so that the memory a
// decode takes stays in proportion to the file.
inline bool DataCanHold(uint64_t pixels, uint64_t bytes, uint64_t pixelsPerByte) {
    return pixels / pixelsPerByte <= bytes;
}

// Dispatch over every decoder below.
ImageFormat Sniff(Bytes data);
DecodeResult Probe(Bytes data, ImageInfo& info, const DecodeLimits& limits = {});
DecodeResult Decode(Bytes data, DecodedImage& out, const DecodeLimits& limits = {});

// The reason a decode of data failed with r, for people: what the error and the decoder said,
// plus what the data plainly is when no decoder knows it (an empty file, text, WebP, HEIC, AVIF,
// JPEG XL, PNM, PSD: formats that are not read) and, for an image above the limits, the limits.
std::string DescribeFailure(Bytes data, const DecodeResult& r, const DecodeLimits& limits = {});

#define KESTROVA_DECLARE_CODEC(Name)                                                   \
    bool Sniff##Name(Bytes data);                                                      \
    DecodeResult Probe##Name(Bytes data, ImageInfo& info, const DecodeLimits& limits); \
    DecodeResult Decode##Name(Bytes data, DecodedImage& out, const DecodeLimits& limits);

KESTROVA_DECLARE_CODEC(Jpeg)  // libjpeg: baseline, progressive, grey, CMYK/YCCK (Adobe inverted)
KESTROVA_DECLARE_CODEC(Png)   // libpng
KESTROVA_DECLARE_CODEC(Gif)   // giflib: first frame
KESTROVA_DECLARE_CODEC(Tiff)  // libtiff
KESTROVA_DECLARE_CODEC(Bmp)   // own: 1/4/8/16/24/32 bits, RLE4/RLE8, bit fields, OS/2
KESTROVA_DECLARE_CODEC(Ico)   // own: the largest image; BMP (AND mask) or PNG payload
KESTROVA_DECLARE_CODEC(Tga)   // own: colour-mapped, true-colour, grey, RLE, both origins
KESTROVA_DECLARE_CODEC(Pcx)   // own: 1/4/8-bit palette, 24-bit planar, RLE
KESTROVA_DECLARE_CODEC(Wbmp)  // own: type 0
KESTROVA_DECLARE_CODEC(Wmf)   // own: a bitmap record's picture; vector-only files are refused

#undef KESTROVA_DECLARE_CODEC

// TGA and WBMP have no signature, so their sniffers want the whole pixel data. These accept the
// header alone (every field plausible, the data too short for the pixels it declares), so that a
// cut file is reported by its decoder as truncated rather than as an unknown format. The
// dispatcher asks them only after every sniffer has declined.
bool SniffTgaHeader(Bytes data);
bool SniffWbmpHeader(Bytes data);

// Encodes 24-bit RGB (top row first, rows strideBytes apart) as a baseline JPEG at quality 1 to
// 100 (clamped) with libjpeg's default 2 x 2 chroma subsampling. `out` is replaced; it is empty on
// failure.
DecodeResult EncodeJpeg(const uint8_t* rgb, int width, int height, size_t strideBytes, int quality,
                        std::vector<uint8_t>& out);

}  // namespace kestrova::codecs
