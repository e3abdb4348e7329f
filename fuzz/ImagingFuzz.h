// The shared body of the image decoder fuzz targets: probe, then decode under a small pixel
// limit, check what every decoder promises, and read every output byte so that sanitizers see
// uninitialized memory. A broken promise aborts (a nonzero return would only drop the input).
#pragma once

#include <cstdint>
#include <cstdlib>

#include "imaging/codecs/Codecs.h"

namespace kestrova::fuzz {

using ProbeFn = codecs::DecodeResult (*)(codecs::Bytes, codecs::ImageInfo&,
                                         const codecs::DecodeLimits&);
using DecodeFn = codecs::DecodeResult (*)(codecs::Bytes, codecs::DecodedImage&,
                                          const codecs::DecodeLimits&);

// 16 megapixels keeps each run below libFuzzer's memory limit.
inline constexpr codecs::DecodeLimits kFuzzLimits{16'000'000};

inline void Require(bool condition) {
    if (!condition) std::abort();
}

inline unsigned SumBytes(const codecs::DecodedImage& image) {
    unsigned sum = 0;
    for (uint8_t b : image.rgb)
        sum += b;
    return sum;
}

inline void FuzzDecoder(ProbeFn probe, DecodeFn decode, const uint8_t* data, size_t size) {
    const codecs::Bytes bytes(data, size);
    codecs::ImageInfo info;
    const codecs::DecodeResult probed = probe(bytes, info, kFuzzLimits);
    if (probed.ok()) {
        Require(info.width > 0 && info.height > 0);
        Require(uint64_t(info.width) * uint64_t(info.height) <= kFuzzLimits.maxPixels);
    }
    codecs::DecodedImage out;
    const codecs::DecodeResult decoded = decode(bytes, out, kFuzzLimits);
    if (decoded.ok()) {
        Require(probed.ok());
        Require(out.width == info.width && out.height == info.height);
        Require(out.rgb.size() == size_t(out.width) * size_t(out.height) * 3);
        Require(out.format == info.format);
        volatile unsigned sink = SumBytes(out);
        (void)sink;
    } else {
        Require(out.rgb.empty() && out.width == 0 && out.height == 0);
        Require(!decoded.message.empty());
    }
}

}  // namespace kestrova::fuzz
