// Wireless bitmap, type 0: a type field 0, a fixed header byte 0, width and height as
// multi-byte integers (7 bits a byte, high bit set on every byte but the last), then rows of
// 1 bit per pixel, most significant bit first, padded to a byte; 1 is white. WBMP has no
// signature, so the sniffer wants a canonical header (no leading zero groups, no extension
// headers) and the whole pixel data; the dispatcher asks it last.
#include <new>
#include <string>

#include "imaging/codecs/ByteReader.h"
#include "imaging/codecs/Codecs.h"

namespace kestrova::codecs {
namespace {

// The largest width or height we read: larger values are refused as absurd rather than
// multiplied (three 7-bit groups cover every real WBMP).
constexpr uint32_t kMaxSide = (1u << 21) - 1;

enum class Mb { kOk, kTruncated, kAbsurd };

Mb ReadMultiByte(ByteReader& r, uint32_t& v) {
    v = 0;
    for (int i = 0; i < 4; ++i) {
        const uint8_t b = r.U8();
        if (!r.ok()) return Mb::kTruncated;
        if (i == 0 && b == 0x80) return Mb::kAbsurd;  // a leading zero group: not canonical
        v = (v << 7) | (b & 0x7F);
        if (!(b & 0x80)) return v <= kMaxSide ? Mb::kOk : Mb::kAbsurd;
    }
    return Mb::kAbsurd;
}

struct WbmpHeader {
    uint32_t width = 0, height = 0;
    size_t dataStart = 0;
};

DecodeResult ReadWbmpHeader(Bytes data, WbmpHeader& h) {
    ByteReader r(data);
    const uint8_t type = r.U8(), fix = r.U8();
    if (!r.ok()) return DecodeResult::Fail(DecodeError::kTruncated, "WBMP: header cut short");
    if (type != 0)
        return DecodeResult::Fail(DecodeError::kUnsupported, "WBMP: only type 0 is decoded");
    if (fix != 0)
        return DecodeResult::Fail(DecodeError::kCorrupt,
                                  "WBMP: extension headers in a type 0 file");
    for (uint32_t* side : {&h.width, &h.height}) {
        switch (ReadMultiByte(r, *side)) {
            case Mb::kOk:
                break;
            case Mb::kTruncated:
                return DecodeResult::Fail(DecodeError::kTruncated, "WBMP: header cut short");
            case Mb::kAbsurd:
                return DecodeResult::Fail(DecodeError::kTooLarge,
                                          "WBMP: width or height out of range");
        }
    }
    if (h.width == 0 || h.height == 0)
        return DecodeResult::Fail(DecodeError::kCorrupt, "WBMP: width or height is zero");
    h.dataStart = r.pos();
    return DecodeResult::Ok();
}

DecodeResult Check(Bytes data, WbmpHeader& h, const DecodeLimits& limits) {
    DecodeResult r = ReadWbmpHeader(data, h);
    if (!r.ok()) return r;
    if (!DimensionsAllowed(h.width, h.height, limits))
        return DecodeResult::Fail(DecodeError::kTooLarge, "WBMP: " + std::to_string(h.width) +
                                                              " x " + std::to_string(h.height) +
                                                              " is above the pixel limit");
    return r;
}

}  // namespace

bool SniffWbmp(Bytes data) {
    WbmpHeader h;
    if (!ReadWbmpHeader(data, h).ok()) return false;
    const uint64_t need = uint64_t((h.width + 7) / 8) * h.height;
    return data.size() - h.dataStart >= need;
}

bool SniffWbmpHeader(Bytes data) {
    WbmpHeader h;
    return ReadWbmpHeader(data, h).ok();
}

DecodeResult ProbeWbmp(Bytes data, ImageInfo& info, const DecodeLimits& limits) {
    info = {};
    WbmpHeader h;
    DecodeResult r = Check(data, h, limits);
    if (!r.ok()) return r;
    info.width = int(h.width);
    info.height = int(h.height);
    info.format = ImageFormat::WBMP;
    return r;
}

DecodeResult DecodeWbmp(Bytes data, DecodedImage& out, const DecodeLimits& limits) {
    out.Clear();
    WbmpHeader h;
    DecodeResult res = Check(data, h, limits);
    if (!res.ok()) return res;
    const size_t w = h.width, ht = h.height, stride = (w + 7) / 8;
    if (data.size() - h.dataStart < stride * ht)
        return DecodeResult::Fail(DecodeError::kTruncated, "WBMP: pixel data cut short");
    const Bytes px = data.subspan(h.dataStart, stride * ht);
    try {
        out.rgb.resize(w * ht * 3);
    } catch (const std::bad_alloc&) {
        out.Clear();
        return DecodeResult::Fail(DecodeError::kOutOfMemory, "WBMP: out of memory");
    }
    uint8_t* dst = out.rgb.data();
    for (size_t y = 0; y < ht; ++y)
        for (size_t x = 0; x < w; ++x, dst += 3)
            dst[0] = dst[1] = dst[2] = ((px[y * stride + x / 8] >> (7 - x % 8)) & 1) ? 255 : 0;
    out.width = int(w);
    out.height = int(ht);
    out.format = ImageFormat::WBMP;
    return DecodeResult::Ok();
}

}  // namespace kestrova::codecs
