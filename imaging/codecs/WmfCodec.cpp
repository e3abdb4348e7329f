// Windows metafiles that carry a bitmap: the picture of the first bitmap record, decoded with
// the DIB decoder (META_STRETCHDIB, META_DIBSTRETCHBLT, META_DIBBITBLT, META_SETDIBTODEV), or
// a simple device-dependent bitmap of the old META_STRETCHBLT and META_BITBLT records
// (1 bit, or 24/32 bits, in one plane). We do not play vector records: a metafile without a
// bitmap is refused as kUnsupported. The optional placeable header (0x9AC6CDD7) comes first.
// Records are walked strictly inside the data: a record of size 0, shorter than its own
// header or running past the end is corrupt, and a file that ends before META_EOF (or before
// the size its header declares) is truncated.
#include <new>
#include <string>

#include "imaging/codecs/ByteReader.h"
#include "imaging/codecs/Codecs.h"
#include "imaging/codecs/Dib.h"

namespace kestrova::codecs {
namespace {

constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr size_t kPlaceableSize = 22;
constexpr size_t kMetaHeaderSize = 18;
constexpr size_t kRecordHeader = 6;  // size in 16-bit words (4), function (2)

constexpr uint16_t kMetaEof = 0x0000;
constexpr uint16_t kMetaBitBlt = 0x0922;
constexpr uint16_t kMetaStretchBlt = 0x0B23;
constexpr uint16_t kMetaDibBitBlt = 0x0940;
constexpr uint16_t kMetaDibStretchBlt = 0x0B41;
constexpr uint16_t kMetaSetDibToDev = 0x0D33;
constexpr uint16_t kMetaStretchDib = 0x0F43;

DecodeResult Fail(DecodeError e, const std::string& what) {
    return DecodeResult::Fail(e, "WMF: " + what);
}

bool PlainHeaderAt(Bytes data, size_t at) {
    uint16_t type = 0, headerWords = 0, version = 0;
    return ByteReader::LoadU16LE(data, at, type) &&
           ByteReader::LoadU16LE(data, at + 2, headerWords) &&
           ByteReader::LoadU16LE(data, at + 4, version) && (type == 1 || type == 2) &&
           headerWords == 9 && (version == 0x0100 || version == 0x0300);
}

// Where the bitmap of a record starts, relative to the record, and whether it is a DIB.
struct BitmapAt {
    size_t offset = 0;
    bool dib = true;
    bool colourUsageAtStart = false;  // the record's first parameter is its colour usage
};

bool BitmapRecord(uint16_t function, uint32_t words, BitmapAt& at) {
    // The blit records have a form without a bitmap (a pattern fill) whose size is exactly
    // the function's parameter count (high byte) plus the 3-word record header.
    const bool noBitmap = words == uint32_t(function >> 8) + 3u;
    switch (function) {
        case kMetaStretchDib:
            at = {28, true, false};
            return true;
        case kMetaSetDibToDev:
            at = {24, true, true};
            return true;
        case kMetaDibBitBlt:
            at = {22, true, false};
            return !noBitmap;
        case kMetaDibStretchBlt:
            at = {26, true, false};
            return !noBitmap;
        case kMetaBitBlt:
            at = {22, false, false};
            return !noBitmap;
        case kMetaStretchBlt:
            at = {26, false, false};
            return !noBitmap;
        default:
            return false;
    }
}

// A Bitmap16 (device-dependent): type, width, height, widthBytes, planes, bitsPixel, bits.
DecodeResult DecodeBitmap16(Bytes b, DecodedImage& out, const DecodeLimits& limits,
                            bool probeOnly) {
    ByteReader r(b);
    r.Skip(2);
    const int16_t width = r.I16LE(), height = r.I16LE();
    const uint16_t widthBytes = r.U16LE();
    const uint8_t planes = r.U8(), bits = r.U8();
    if (!r.ok()) return Fail(DecodeError::kTruncated, "bitmap header cut short");
    if (width <= 0 || height <= 0)
        return Fail(DecodeError::kCorrupt, "bitmap size is zero or negative");
    if (planes != 1 || (bits != 1 && bits != 24 && bits != 32))
        return Fail(DecodeError::kUnsupported, "device-dependent bitmap of " +
                                                   std::to_string(bits) + " bits in " +
                                                   std::to_string(planes) + " planes");
    if (!DimensionsAllowed(width, height, limits))
        return Fail(DecodeError::kTooLarge, "bitmap above the pixel limit");
    if (uint64_t(widthBytes) * 8 < uint64_t(width) * bits)
        return Fail(DecodeError::kCorrupt, "bitmap rows shorter than its width");
    out.width = width;
    out.height = height;
    if (probeOnly) return DecodeResult::Ok();
    const Bytes px = r.Take(size_t(widthBytes) * size_t(height));
    if (!r.ok()) return Fail(DecodeError::kTruncated, "bitmap bits cut short");
    out.rgb.resize(size_t(width) * size_t(height) * 3);
    uint8_t* dst = out.rgb.data();
    for (size_t y = 0; y < size_t(height); ++y) {  // device bitmaps store the top row first
        const uint8_t* row = &px[y * widthBytes];
        for (size_t x = 0; x < size_t(width); ++x, dst += 3) {
            if (bits == 1) {
                dst[0] = dst[1] = dst[2] = ((row[x / 8] >> (7 - x % 8)) & 1) ? 255 : 0;
            } else {
                const uint8_t* p = row + x * (bits / 8);
                dst[0] = p[2], dst[1] = p[1], dst[2] = p[0];
            }
        }
    }
    return DecodeResult::Ok();
}

// Walks the records to the first bitmap and decodes (or only sizes) it.
DecodeResult Run(Bytes data, DecodedImage& out, ImageInfo* info, const DecodeLimits& limits) {
    size_t at = 0;
    uint32_t key = 0;
    if (ByteReader::LoadU32LE(data, 0, key) && key == kPlaceableKey) at = kPlaceableSize;
    if (data.size() < at + kMetaHeaderSize)
        return Fail(DecodeError::kTruncated, "header cut short");
    if (!PlainHeaderAt(data, at)) return Fail(DecodeError::kCorrupt, "not a metafile header");
    uint32_t fileWords = 0;
    ByteReader::LoadU32LE(data, at + 6, fileWords);
    if (uint64_t(fileWords) * 2 > data.size() - (at == 0 ? 0 : kPlaceableSize))
        return Fail(DecodeError::kTruncated, "file shorter than its header declares");
    ByteReader r(data);
    r.Seek(at + kMetaHeaderSize);
    for (;;) {
        if (r.atEnd()) return Fail(DecodeError::kTruncated, "records end without an end record");
        const size_t start = r.pos();
        const uint32_t words = r.U32LE();
        const uint16_t function = r.U16LE();
        if (!r.ok()) return Fail(DecodeError::kTruncated, "record header cut short");
        if (uint64_t(words) * 2 < kRecordHeader)
            return Fail(DecodeError::kCorrupt, "record of size " + std::to_string(words));
        if (uint64_t(words) * 2 > data.size() - start)
            return Fail(DecodeError::kCorrupt, "record runs past the end of the file");
        const Bytes record = data.subspan(start, size_t(words) * 2);
        r.Seek(start + record.size());
        if (function == kMetaEof)
            return Fail(DecodeError::kUnsupported, "vector-only metafiles are not decoded");
        BitmapAt bm;
        if (!BitmapRecord(function, words, bm)) continue;
        if (record.size() < bm.offset)
            return Fail(DecodeError::kCorrupt, "bitmap record too short");
        if (bm.colourUsageAtStart || function == kMetaStretchDib) {
            // Palette-relative colours (DIB_PAL_COLORS) need the metafile's logical palette.
            uint16_t usage = 0;
            ByteReader::LoadU16LE(record, function == kMetaStretchDib ? 10 : 6, usage);
            if (usage == 1) {
                dib::Header h;
                if (dib::ReadHeader(record.subspan(bm.offset), {}, h).ok() && h.bitCount <= 8)
                    return Fail(DecodeError::kUnsupported, "bitmap with palette-relative colours");
            }
        }
        const Bytes bitmap = record.subspan(bm.offset);
        DecodeResult res;
        if (bm.dib) {
            if (info) {
                res = dib::Probe(bitmap, {}, *info, limits);
            } else {
                res = dib::Decode(bitmap, {}, out, limits);
            }
        } else {
            res = DecodeBitmap16(bitmap, out, limits, info != nullptr);
            if (info && res.ok()) info->width = out.width, info->height = out.height;
        }
        return res;
    }
}

}  // namespace

bool SniffWmf(Bytes data) {
    uint32_t key = 0;
    if (ByteReader::LoadU32LE(data, 0, key) && key == kPlaceableKey) return true;
    return PlainHeaderAt(data, 0);
}

DecodeResult ProbeWmf(Bytes data, ImageInfo& info, const DecodeLimits& limits) {
    info = {};
    DecodedImage unused;
    DecodeResult r = Run(data, unused, &info, limits);
    if (!r.ok()) {
        info = {};
        return r;
    }
    info.format = ImageFormat::WMF;
    return r;
}

DecodeResult DecodeWmf(Bytes data, DecodedImage& out, const DecodeLimits& limits) {
    out.Clear();
    DecodeResult r;
    try {
        r = Run(data, out, nullptr, limits);
    } catch (const std::bad_alloc&) {
        r = Fail(DecodeError::kOutOfMemory, "out of memory");
    }
    if (!r.ok()) {
        out.Clear();
        return r;
    }
    out.format = ImageFormat::WMF;
    return r;
}

}  // namespace kestrova::codecs
