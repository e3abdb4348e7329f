// ICO and CUR files: a directory of images, each a DIB with an AND mask or a PNG stream. We
// decode the largest image (most pixels, then most bits per pixel; the first of equals). Its
// size and depth come from the image's own header where it can be read, since directory bytes
// are often wrong (0 means 256, and writers put anything in the colour count).
#include <algorithm>
#include <string>
#include <vector>

#include "imaging/codecs/ByteReader.h"
#include "imaging/codecs/Codecs.h"
#include "imaging/codecs/Dib.h"

namespace kestrova::codecs {
namespace {

constexpr size_t kHeaderSize = 6;
constexpr size_t kEntrySize = 16;
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

struct Entry {
    uint32_t offset = 0;
    uint32_t size = 0;
    int64_t width = 0, height = 0;
    int bits = 0;
    bool png = false;
};

bool IsPng(Bytes p) {
    if (p.size() < 8) return false;
    for (size_t i = 0; i < 8; ++i)
        if (p[i] != kPngSignature[i]) return false;
    return true;
}

// Reads the directory and picks the image to decode.
DecodeResult Choose(Bytes data, Entry& best, Bytes& payload) {
    if (!SniffIco(data)) return DecodeResult::Fail(DecodeError::kUnrecognised, "not an ICO file");
    ByteReader r(data);
    r.Skip(4);
    const uint16_t count = r.U16LE();
    if (!r.ok() || data.size() < kHeaderSize + size_t(count) * kEntrySize)
        return DecodeResult::Fail(DecodeError::kTruncated, "icon: directory cut short");
    bool have = false;
    for (size_t i = 0; i < count; ++i) {
        Entry e;
        const uint8_t dw = r.U8(), dh = r.U8();
        r.Skip(2);  // colour count, reserved
        r.Skip(2);  // planes or hot spot x
        e.bits = r.U16LE();
        e.size = r.U32LE();
        e.offset = r.U32LE();
        e.width = dw ? dw : 256;
        e.height = dh ? dh : 256;
        // Prefer the image's own header to the directory.
        if (e.offset < data.size()) {
            const Bytes p = data.subspan(e.offset);
            if (IsPng(p) && p.size() >= 26) {
                ByteReader h(p.subspan(16));
                e.width = h.U32BE();
                e.height = h.U32BE();
                const uint8_t depth = h.U8(), type = h.U8();
                const int channels = type == 2 ? 3 : type == 4 ? 2 : type == 6 ? 4 : 1;
                e.bits = depth * channels;
                e.png = true;
            } else if (!IsPng(p)) {
                dib::Header dh2;
                if (dib::ReadHeader(p, dib::Layout{.icon = true}, dh2).ok()) {
                    e.width = dh2.width;
                    e.height = dh2.height;
                    e.bits = dh2.bitCount;
                }
            } else {
                e.png = true;
            }
        }
        // Sizes from a PNG header may be anything up to 2^32 - 1: compare clamped products.
        auto area = [](const Entry& x) {
            return std::min<int64_t>(x.width, 1 << 30) * std::min<int64_t>(x.height, 1 << 30);
        };
        const int64_t pixels = area(e), bestPixels = area(best);
        if (!have || pixels > bestPixels || (pixels == bestPixels && e.bits > best.bits)) {
            best = e;
            have = true;
        }
    }
    if (!have) return DecodeResult::Fail(DecodeError::kCorrupt, "icon: directory is empty");
    if (best.size == 0) return DecodeResult::Fail(DecodeError::kCorrupt, "icon: image of no bytes");
    if (best.offset < kHeaderSize + size_t(count) * kEntrySize)
        return DecodeResult::Fail(DecodeError::kCorrupt, "icon: image inside the directory");
    if (uint64_t(best.offset) + best.size > data.size())
        return DecodeResult::Fail(DecodeError::kTruncated, "icon: image data cut short");
    payload = data.subspan(best.offset, best.size);
    return DecodeResult::Ok();
}

}  // namespace

bool SniffIco(Bytes data) {
    if (data.size() < kHeaderSize) return false;
    if (data[0] != 0 || data[1] != 0 || data[3] != 0 || (data[2] != 1 && data[2] != 2))
        return false;
    const unsigned count = data[4] | (data[5] << 8);
    if (count == 0) return false;
    if (data.size() < kHeaderSize + kEntrySize) return true;  // cut short: let Decode say so
    uint32_t size = 0, offset = 0;
    ByteReader::LoadU32LE(data, 14, size);
    ByteReader::LoadU32LE(data, 18, offset);
    if (size == 0 || offset < kHeaderSize + count * kEntrySize) return false;
    if (data[2] == 1) {  // icons: planes 0 or 1 and a real bit depth
        const unsigned planes = data[10] | (data[11] << 8), bits = data[12] | (data[13] << 8);
        if (planes > 1) return false;
        if (bits != 0 && bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 &&
            bits != 24 && bits != 32)
            return false;
    }
    return true;
}

DecodeResult ProbeIco(Bytes data, ImageInfo& info, const DecodeLimits& limits) {
    info = {};
    Entry e;
    Bytes payload;
    DecodeResult r = Choose(data, e, payload);
    if (!r.ok()) return r;
    if (!e.png) {
        r = dib::Probe(payload, dib::Layout{.icon = true}, info, limits);
        if (!r.ok()) return r;
    } else {
        if (!DimensionsAllowed(e.width, e.height, limits))
            return DecodeResult::Fail(DecodeError::kTooLarge, "icon: image above the pixel limit");
        info.width = int(e.width);
        info.height = int(e.height);
    }
    info.format = ImageFormat::ICO;
    return DecodeResult::Ok();
}

DecodeResult DecodeIco(Bytes data, DecodedImage& out, const DecodeLimits& limits) {
    out.Clear();
    Entry e;
    Bytes payload;
    DecodeResult r = Choose(data, e, payload);
    if (!r.ok()) return r;
    if (e.png) {
        if (!DimensionsAllowed(e.width, e.height, limits))
            return DecodeResult::Fail(DecodeError::kTooLarge, "icon: image above the pixel limit");
        r = DecodePng(payload, out, limits);
    } else {
        r = dib::Decode(payload, dib::Layout{.icon = true}, out, limits);
    }
    if (!r.ok()) {
        out.Clear();
        return r;
    }
    out.format = ImageFormat::ICO;
    return r;
}

}  // namespace kestrova::codecs
