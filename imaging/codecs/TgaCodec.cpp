// Truevision TGA: colour-mapped (types 1, 9), true-colour (2, 10) and grey (3, 11) images, raw
// or RLE, stored from the bottom-left (the default), the top-left, or right to left. Alpha is
// dropped. TGA has no signature, so the sniffer accepts only a header whose every field is
// plausible and whose data are long enough for the pixels it declares (or that ends in the
// TGA 2.0 footer); the dispatcher asks it only after every format with a signature.
#include <new>
#include <string>
#include <vector>

#include "imaging/codecs/ByteReader.h"
#include "imaging/codecs/Codecs.h"

namespace kestrova::codecs {
namespace {

constexpr size_t kHeaderSize = 18;
constexpr char kFooter[] = "TRUEVISION-XFILE.";  // followed by '\0', at the end of 2.0 files

struct TgaHeader {
    uint8_t idLength = 0, mapType = 0, imageType = 0;
    uint16_t mapFirst = 0, mapLength = 0;
    uint8_t mapEntryBits = 0;
    uint16_t width = 0, height = 0;
    uint8_t pixelBits = 0, descriptor = 0;
    bool rle() const { return imageType >= 9; }
    int kind() const { return imageType & 7; }  // 1 mapped, 2 true colour, 3 grey
    size_t pixelBytes() const { return (pixelBits + 7) / 8; }
    size_t mapBytes() const { return mapType ? size_t(mapLength) * ((mapEntryBits + 7) / 8) : 0; }
    size_t dataStart() const { return kHeaderSize + idLength + mapBytes(); }
};

TgaHeader ReadTgaHeader(Bytes data) {
    ByteReader r(data);
    TgaHeader h;
    h.idLength = r.U8();
    h.mapType = r.U8();
    h.imageType = r.U8();
    h.mapFirst = r.U16LE();
    h.mapLength = r.U16LE();
    h.mapEntryBits = r.U8();
    r.Skip(4);  // origin on screen
    h.width = r.U16LE();
    h.height = r.U16LE();
    h.pixelBits = r.U8();
    h.descriptor = r.U8();
    return h;
}

bool ValidMapBits(uint8_t b) {
    return b == 15 || b == 16 || b == 24 || b == 32;
}

// Every field plausible for a file we can decode; the size is not looked at.
bool HeaderPlausible(const TgaHeader& h) {
    if (h.mapType > 1) return false;
    if (h.kind() < 1 || h.kind() > 3 || (h.imageType != h.kind() && h.imageType != h.kind() + 8))
        return false;
    if (h.width == 0 || h.height == 0) return false;
    if (h.descriptor & 0xC0) return false;  // interleaving: never used, a sign of other data
    if (h.mapType == 1) {
        if (!ValidMapBits(h.mapEntryBits) || h.mapLength == 0) return false;
    } else if (h.mapFirst != 0 || h.mapLength != 0 ||
               (h.mapEntryBits != 0 && !ValidMapBits(h.mapEntryBits))) {
        return false;
    }
    switch (h.kind()) {
        case 1:
            return h.mapType == 1 && (h.pixelBits == 8 || h.pixelBits == 16);
        case 2:
            return h.pixelBits == 15 || h.pixelBits == 16 || h.pixelBits == 24 || h.pixelBits == 32;
        default:
            return h.pixelBits == 8 || h.pixelBits == 16;
    }
}

bool HasFooter(Bytes data) {
    const size_t n = sizeof(kFooter);  // with its '\0'
    if (data.size() < kHeaderSize + n + 8) return false;
    const Bytes tail = data.subspan(data.size() - n);
    for (size_t i = 0; i < n; ++i)
        if (tail[i] != uint8_t(kFooter[i])) return false;
    return true;
}

void Colour(const uint8_t* p, int bits, uint8_t rgb[3]) {
    switch (bits) {
        case 15:
        case 16: {
            const unsigned v = p[0] | (p[1] << 8);
            const unsigned r5 = (v >> 10) & 31, g5 = (v >> 5) & 31, b5 = v & 31;
            rgb[0] = uint8_t((r5 << 3) | (r5 >> 2));
            rgb[1] = uint8_t((g5 << 3) | (g5 >> 2));
            rgb[2] = uint8_t((b5 << 3) | (b5 >> 2));
            break;
        }
        default:  // 24 and 32: blue, green, red (, alpha)
            rgb[0] = p[2], rgb[1] = p[1], rgb[2] = p[0];
    }
}

DecodeResult Check(Bytes data, TgaHeader& h, const DecodeLimits& limits) {
    if (data.size() < kHeaderSize)
        return DecodeResult::Fail(DecodeError::kTruncated, "TGA: header cut short");
    h = ReadTgaHeader(data);
    if (!HeaderPlausible(h))
        return DecodeResult::Fail(DecodeError::kCorrupt, "TGA: header fields are not valid");
    if (!DimensionsAllowed(h.width, h.height, limits))
        return DecodeResult::Fail(DecodeError::kTooLarge, "TGA: " + std::to_string(h.width) +
                                                              " x " + std::to_string(h.height) +
                                                              " is above the pixel limit");
    return DecodeResult::Ok();
}

}  // namespace

bool SniffTga(Bytes data) {
    if (data.size() < kHeaderSize) return false;
    const TgaHeader h = ReadTgaHeader(data);
    if (!HeaderPlausible(h)) return false;
    if (HasFooter(data)) return true;
    const uint64_t pixels = uint64_t(h.width) * h.height;
    const uint64_t start = h.dataStart();
    // Raw data must all be there; RLE needs at least one packet per 128 pixels.
    const uint64_t least =
        h.rle() ? (pixels + 127) / 128 * (1 + h.pixelBytes()) : pixels * h.pixelBytes();
    return data.size() >= start + least;
}

bool SniffTgaHeader(Bytes data) {
    return data.size() >= kHeaderSize && HeaderPlausible(ReadTgaHeader(data));
}

DecodeResult ProbeTga(Bytes data, ImageInfo& info, const DecodeLimits& limits) {
    info = {};
    TgaHeader h;
    DecodeResult r = Check(data, h, limits);
    if (!r.ok()) return r;
    info.width = h.width;
    info.height = h.height;
    info.format = ImageFormat::TGA;
    return r;
}

DecodeResult DecodeTga(Bytes data, DecodedImage& out, const DecodeLimits& limits) {
    out.Clear();
    TgaHeader h;
    DecodeResult res = Check(data, h, limits);
    if (!res.ok()) return res;
    ByteReader r(data);
    r.Seek(kHeaderSize);
    if (!r.Skip(h.idLength))
        return DecodeResult::Fail(DecodeError::kTruncated, "TGA: image ID cut short");

    // The colour map as RGB, indexed from mapFirst.
    std::vector<uint8_t> map;
    if (h.mapType == 1) {
        const size_t entryBytes = (h.mapEntryBits + 7) / 8;
        const Bytes stored = r.Take(size_t(h.mapLength) * entryBytes);
        if (!r.ok())
            return DecodeResult::Fail(DecodeError::kTruncated, "TGA: colour map cut short");
        map.resize(size_t(h.mapLength) * 3);
        for (size_t i = 0; i < h.mapLength; ++i)
            Colour(&stored[i * entryBytes], h.mapEntryBits, &map[3 * i]);
    }

    const size_t w = h.width, ht = h.height, npix = w * ht, pb = h.pixelBytes();
    const bool topDown = h.descriptor & 0x20, rightToLeft = h.descriptor & 0x10;
    // Before allocating: raw data must all be there, and an RLE packet covers 128 pixels at
    // most, so fewer bytes than that cannot hold the picture.
    const size_t least = h.rle() ? (npix + 127) / 128 * (1 + pb) : npix * pb;
    if (r.remaining() < least)
        return DecodeResult::Fail(DecodeError::kTruncated, "TGA: pixel data cut short");
    try {
        out.rgb.resize(npix * 3);
    } catch (const std::bad_alloc&) {
        out.Clear();
        return DecodeResult::Fail(DecodeError::kOutOfMemory, "TGA: out of memory");
    }
    auto store = [&](size_t i, const uint8_t* p) {
        const size_t sx = i % w, sy = i / w;
        const size_t x = rightToLeft ? w - 1 - sx : sx;
        const size_t y = topDown ? sy : ht - 1 - sy;
        uint8_t* dst = &out.rgb[(y * w + x) * 3];
        switch (h.kind()) {
            case 1: {
                const unsigned idx = pb == 1 ? p[0] : unsigned(p[0] | (p[1] << 8));
                // An index outside the map shows black rather than failing the whole picture.
                if (idx >= h.mapFirst && idx - h.mapFirst < h.mapLength) {
                    const uint8_t* c = &map[3 * (idx - h.mapFirst)];
                    dst[0] = c[0], dst[1] = c[1], dst[2] = c[2];
                } else {
                    dst[0] = dst[1] = dst[2] = 0;
                }
                break;
            }
            case 2:
                Colour(p, h.pixelBits, dst);
                break;
            default:
                dst[0] = dst[1] = dst[2] = p[0];  // 16-bit grey carries alpha in p[1]
        }
    };

    auto fail = [&](const char* msg) {
        out.Clear();
        return DecodeResult::Fail(DecodeError::kTruncated, msg);
    };
    if (!h.rle()) {
        const Bytes px = r.Take(npix * pb);
        if (!r.ok()) return fail("TGA: pixel data cut short");
        for (size_t i = 0; i < npix; ++i)
            store(i, &px[i * pb]);
    } else {
        // Packets may run across rows; a packet past the last pixel is clipped.
        size_t i = 0;
        while (i < npix) {
            const uint8_t head = r.U8();
            if (!r.ok()) return fail("TGA: compressed data end before the picture");
            const size_t n = (head & 0x7F) + 1u;
            if (head & 0x80) {
                const Bytes p = r.Take(pb);
                if (!r.ok()) return fail("TGA: compressed data end inside a run");
                for (size_t k = 0; k < n && i < npix; ++k)
                    store(i++, p.data());
            } else {
                const Bytes p = r.Take(n * pb);
                if (!r.ok()) return fail("TGA: compressed data end inside a literal packet");
                for (size_t k = 0; k < n && i < npix; ++k)
                    store(i++, &p[k * pb]);
            }
        }
    }
    out.width = int(w);
    out.height = int(ht);
    out.format = ImageFormat::TGA;
    return DecodeResult::Ok();
}

}  // namespace kestrova::codecs
