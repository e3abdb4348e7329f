// DIB decoding: header parsing, palette, uncompressed rows, bit fields and RLE4/RLE8.
// Sizes are computed in 64 bits and checked against the span before anything is allocated or
// read; every byte of input is reached through ByteReader or a bounds-checked index.
#include "imaging/codecs/Dib.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "imaging/codecs/ByteReader.h"

namespace kestrova::codecs::dib {
namespace {

constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiRle8 = 1;
constexpr uint32_t kBiRle4 = 2;
constexpr uint32_t kBiBitFields = 3;
constexpr uint32_t kBiJpeg = 4;
constexpr uint32_t kBiPng = 5;
constexpr uint32_t kBiAlphaBitFields = 6;

DecodeResult Truncated(const std::string& what) {
    return DecodeResult::Fail(DecodeError::kTruncated, "bitmap: " + what);
}
DecodeResult Corrupt(const std::string& what) {
    return DecodeResult::Fail(DecodeError::kCorrupt, "bitmap: " + what);
}
DecodeResult Unsupported(const std::string& what) {
    return DecodeResult::Fail(DecodeError::kUnsupported, "bitmap: " + what);
}

bool IsWindowsHeaderSize(uint32_t size) {
    return size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

// Bytes of one stored row: rows are padded to a multiple of 4 bytes.
uint64_t RowStride(int64_t width, int bits) {
    return ((uint64_t(width) * bits + 31) / 32) * 4;
}
// Bytes of a row without its padding (some writers leave the last row's padding out).
uint64_t RowBytes(int64_t width, int bits) {
    return (uint64_t(width) * bits + 7) / 8;
}

// One colour channel through a bit-field mask, scaled to 0..255.
struct Channel {
    int shift = 0;
    uint32_t max = 0;  // the mask shifted down; 0 for an absent channel
    explicit Channel(uint32_t mask) {
        if (mask == 0) return;
        shift = std::countr_zero(mask);
        max = mask >> shift;
    }
    uint8_t operator()(uint32_t px) const {
        if (max == 0) return 0;
        const uint64_t v = (px >> shift) & max;
        if (max == 255) return uint8_t(v);
        return uint8_t((v * 255 + max / 2) / max);
    }
};

struct Palette {
    std::array<std::array<uint8_t, 3>, 256> rgb{};  // entries past the stored ones stay black
    size_t count = 0;
};

DecodeResult ReadPalette(Bytes dib, const Header& h, const Layout& layout, Palette& pal,
                         size_t& pixelStart) {
    const size_t entrySize = h.os2v1 ? 3 : 4;
    const uint64_t paletteOffset = uint64_t(h.headerSize) + h.maskBytes;
    uint64_t stored = 0;  // entries the file holds between the header and the pixels
    if (h.bitCount <= 8) {
        stored = h.colorsUsed ? h.colorsUsed : (1u << h.bitCount);
        if (h.os2v1) stored = 1u << h.bitCount;  // the 1.x header has no colour count
    } else if (!h.os2v1) {
        stored = h.colorsUsed;  // an optional palette hint before direct-colour pixels
    }
    if (stored > 65536) return Corrupt("colour count out of range");
    if (layout.pixelOffset != 0) {
        if (layout.pixelOffset < paletteOffset)
            return Corrupt("pixel data start inside the header");
        // The data offset wins over the count: it is how short palettes are written.
        stored = std::min<uint64_t>(stored, (layout.pixelOffset - paletteOffset) / entrySize);
        pixelStart = layout.pixelOffset;
    } else {
        pixelStart = size_t(paletteOffset + stored * entrySize);
    }
    if (h.bitCount > 8) return DecodeResult::Ok();
    const uint64_t used = std::min<uint64_t>(stored, 1u << h.bitCount);
    if (used == 0) return Corrupt("palette missing");
    if (paletteOffset + used * entrySize > dib.size()) return Truncated("palette cut short");
    for (size_t i = 0; i < used; ++i) {
        const size_t at = size_t(paletteOffset) + i * entrySize;
        pal.rgb[i] = {dib[at + 2], dib[at + 1], dib[at]};
    }
    pal.count = size_t(used);
    return DecodeResult::Ok();
}

// Palette indices of every pixel from an RLE8 or RLE4 stream, image rows top first. With
// `index` null it only walks the stream, so that a truncated stream is refused before any
// pixel memory is allocated.
DecodeResult DecodeRle(Bytes stream, const Header& h, uint8_t* index) {
    const int64_t w = h.width, ht = h.height;
    const bool four = h.compression == kBiRle4;
    ByteReader r(stream);
    int64_t x = 0, y = 0;  // y counts stored rows: bottom-up unless top-down
    auto row = [&]() { return index + size_t((h.topDown ? y : ht - 1 - y) * w); };
    for (;;) {
        if (y >= ht) return DecodeResult::Ok();  // rows beyond the picture are ignored
        if (r.remaining() < 2) {
            // Ending right after the last pixel without the end marker is tolerated.
            if (r.atEnd() && y == ht - 1 && x >= w) return DecodeResult::Ok();
            return Truncated("compressed data end before the picture");
        }
        const uint8_t count = r.U8();
        const uint8_t code = r.U8();
        if (count > 0) {  // a run; the part past the right edge is clipped
            if (index && x < w) {
                const int64_t n = std::min<int64_t>(count, w - x);
                uint8_t* dst = row() + x;
                if (!four) {
                    std::fill_n(dst, n, code);
                } else {
                    for (int64_t i = 0; i < n; ++i)
                        dst[i] = (i & 1) ? (code & 0x0F) : (code >> 4);
                }
            }
            x += count;
            continue;
        }
        if (code == 0) {  // end of line
            x = 0;
            ++y;
        } else if (code == 1) {  // end of bitmap
            return DecodeResult::Ok();
        } else if (code == 2) {  // delta: move right and up
            if (r.remaining() < 2) return Truncated("compressed data end inside a delta");
            x += r.U8();
            y += r.U8();
        } else {  // absolute run of `code` pixels, padded to a 16-bit boundary
            const size_t bytes = four ? (code + 1) / 2 : code;
            const size_t padded = (bytes + 1) & ~size_t(1);
            const Bytes run = r.Take(bytes);
            if (!r.ok()) return Truncated("compressed data end inside a literal run");
            if (index && x < w) {
                const int64_t n = std::min<int64_t>(code, w - x);
                uint8_t* dst = row() + x;
                for (int64_t i = 0; i < n; ++i) {
                    const uint8_t b = run[four ? size_t(i / 2) : size_t(i)];
                    dst[i] = four ? uint8_t((i & 1) ? (b & 0x0F) : (b >> 4)) : b;
                }
            }
            x += code;
            if (padded > bytes && !r.Skip(padded - bytes)) {
                // A missing pad byte at the very end of the stream is harmless.
                if (!(y == ht - 1 && x >= w)) return Truncated("compressed data end in padding");
                return DecodeResult::Ok();
            }
        }
    }
}

}  // namespace

DecodeResult ReadHeader(Bytes dib, const Layout& layout, Header& h) {
    h = {};
    ByteReader r(dib);
    h.headerSize = r.U32LE();
    if (!r.ok()) return Truncated("header cut short");
    if (h.headerSize < 12 || h.headerSize > 4096) return Corrupt("header size out of range");
    if (h.headerSize > 12 && h.headerSize < 16) return Corrupt("header size out of range");
    if (dib.size() < h.headerSize) return Truncated("header cut short");
    int64_t rawHeight = 0;
    uint32_t planes = 0;
    if (h.headerSize == 12) {
        h.os2v1 = true;
        h.width = r.U16LE();
        rawHeight = r.U16LE();
        planes = r.U16LE();
        h.bitCount = r.U16LE();
    } else {
        // Windows and OS/2 2.x share the first 40 bytes; a shortened OS/2 2.x header stops
        // early and the fields it leaves out are zero.
        ByteReader f(dib.subspan(0, std::min<size_t>(h.headerSize, 40)));
        auto field32 = [&f]() { return f.remaining() >= 4 ? f.U32LE() : 0u; };
        auto field16 = [&f]() { return f.remaining() >= 2 ? f.U16LE() : uint16_t(0); };
        f.Skip(4);
        h.width = int32_t(field32());
        rawHeight = int32_t(field32());
        planes = field16();
        h.bitCount = field16();
        h.compression = field32();
        field32();  // image size: recomputed from the dimensions
        field32();  // resolution
        field32();
        h.colorsUsed = field32();
    }
    (void)planes;  // some writers store 0; the value changes nothing for one-plane DIBs
    const bool os2v2 = !h.os2v1 && !IsWindowsHeaderSize(h.headerSize) && h.headerSize <= 64;
    if (rawHeight == std::numeric_limits<int32_t>::min()) return Corrupt("height out of range");
    h.topDown = rawHeight < 0 && !h.os2v1;
    h.height = rawHeight < 0 ? -rawHeight : rawHeight;
    if (layout.icon) h.height /= 2;
    if (h.width <= 0 || h.height <= 0) return Corrupt("width or height is zero or negative");
    switch (h.bitCount) {
        case 1:
        case 2:
        case 4:
        case 8:
        case 16:
        case 24:
        case 32:
            break;
        case 0:
            return Unsupported("embedded JPEG or PNG bitmaps are not decoded");
        default:
            return Corrupt("bit count " + std::to_string(h.bitCount) + " is not valid");
    }
    if (os2v2 && (h.compression == 3 || h.compression == 4))
        return Unsupported("OS/2 Huffman and RLE24 compressions are not decoded");
    switch (h.compression) {
        case kBiRgb:
            break;
        case kBiRle8:
            if (h.bitCount != 8) return Corrupt("RLE8 needs 8 bits per pixel");
            break;
        case kBiRle4:
            if (h.bitCount != 4) return Corrupt("RLE4 needs 4 bits per pixel");
            break;
        case kBiBitFields:
        case kBiAlphaBitFields:
            if (h.bitCount != 16 && h.bitCount != 32)
                return Corrupt("bit fields need 16 or 32 bits per pixel");
            break;
        case kBiJpeg:
        case kBiPng:
            return Unsupported("embedded JPEG or PNG bitmaps are not decoded");
        default:
            return Unsupported("compression " + std::to_string(h.compression));
    }
    if (layout.icon && (h.compression == kBiRle8 || h.compression == kBiRle4))
        return Unsupported("compressed icon images are not decoded");
    if (h.bitCount == 16) {
        h.masks[0] = 0x7C00, h.masks[1] = 0x03E0, h.masks[2] = 0x001F;
    } else if (h.bitCount == 32) {
        h.masks[0] = 0xFF0000, h.masks[1] = 0xFF00, h.masks[2] = 0xFF;
        h.masks[3] = 0xFF000000;  // alpha in icons only: plain BMPs reserve the byte
    }
    if (h.compression == kBiBitFields || h.compression == kBiAlphaBitFields) {
        const size_t n = h.compression == kBiAlphaBitFields ? 4 : 3;
        size_t at = 40;
        if (h.headerSize == 40) {
            h.maskBytes = 4 * n;
        } else if (h.headerSize < 52 || os2v2) {
            return Corrupt("bit fields without masks");
        }
        for (size_t i = 0; i < 4; ++i)
            h.masks[i] = 0;
        for (size_t i = 0; i < n || (i == 3 && h.headerSize >= 56); ++i) {
            if (!ByteReader::LoadU32LE(dib, at + 4 * i, h.masks[i]))
                return Truncated("colour masks cut short");
        }
        if (h.bitCount == 16)
            for (uint32_t& m : h.masks)
                m &= 0xFFFF;
        if ((h.masks[0] | h.masks[1] | h.masks[2]) == 0) return Corrupt("colour masks are zero");
    }
    return DecodeResult::Ok();
}

DecodeResult Probe(Bytes dib, const Layout& layout, ImageInfo& info, const DecodeLimits& limits) {
    info = {};
    Header h;
    DecodeResult r = ReadHeader(dib, layout, h);
    if (!r.ok()) return r;
    if (!DimensionsAllowed(h.width, h.height, limits))
        return DecodeResult::Fail(DecodeError::kTooLarge, "bitmap: " + std::to_string(h.width) +
                                                              " x " + std::to_string(h.height) +
                                                              " is above the pixel limit");
    info.width = int(h.width);
    info.height = int(h.height);
    return DecodeResult::Ok();
}

DecodeResult Decode(Bytes dib, const Layout& layout, DecodedImage& out,
                    const DecodeLimits& limits) {
    out.Clear();
    ImageInfo info;
    DecodeResult res = Probe(dib, layout, info, limits);
    if (!res.ok()) return res;
    Header h;
    ReadHeader(dib, layout, h);
    Palette pal;
    size_t pixelStart = 0;
    res = ReadPalette(dib, h, layout, pal, pixelStart);
    if (!res.ok()) return res;
    if (pixelStart > dib.size()) return Truncated("pixel data missing");
    const Bytes pixels = dib.subspan(pixelStart);
    const int64_t w = h.width, ht = h.height;
    const size_t npix = size_t(w) * size_t(ht);

    try {
        if (h.compression == kBiRle8 || h.compression == kBiRle4) {
            // Coded row by row, RLE holds about 128 pixels a byte; a stream that must lean on
            // end-of-bitmap and delta escapes to reach 1024 is a bomb, not a photo.
            if (!DataCanHold(npix, pixels.size(), 1024))
                return Truncated("too little compressed data for a " + std::to_string(w) + " x " +
                                 std::to_string(ht) + " picture");
            res = DecodeRle(pixels, h, nullptr);
            if (!res.ok()) return res;
            std::vector<uint8_t> index(npix, 0);
            DecodeRle(pixels, h, index.data());
            out.rgb.resize(npix * 3);
            for (size_t i = 0; i < npix; ++i) {
                const auto& c = pal.rgb[index[i]];
                out.rgb[3 * i] = c[0], out.rgb[3 * i + 1] = c[1], out.rgb[3 * i + 2] = c[2];
            }
            out.width = int(w), out.height = int(ht);
            return DecodeResult::Ok();
        }

        const uint64_t stride = RowStride(w, h.bitCount);
        const uint64_t need = stride * uint64_t(ht - 1) + RowBytes(w, h.bitCount);
        if (need > pixels.size()) return Truncated("pixel rows cut short");
        // An icon's AND mask follows the picture, one bit per pixel, rows padded to 4 bytes.
        Bytes mask;
        const uint64_t maskStride = RowStride(w, 1);
        if (layout.icon) {
            // Some writers pack the mask rows to bytes or leave the mask out (Pillow does both);
            // the icon's own size already proved the file whole, so an incomplete mask is
            // taken as no mask: every pixel shows.
            const uint64_t maskStart = stride * uint64_t(ht);
            const uint64_t maskNeed = maskStride * uint64_t(ht - 1) + RowBytes(w, 1);
            if (maskStart <= pixels.size() && pixels.size() - maskStart >= maskNeed)
                mask = pixels.subspan(size_t(maskStart));
        }

        out.rgb.resize(npix * 3);
        std::vector<uint8_t> alpha;
        // Alpha counts where the header names an alpha mask, and in an icon's 32-bit pixels;
        // the fourth byte of plain 32-bit BMP pixels is reserved, not alpha.
        const bool alphaMask = (h.compression == kBiAlphaBitFields ||
                                (h.compression == kBiBitFields && h.headerSize >= 56)) &&
                               h.masks[3] != 0;
        const bool useAlpha = alphaMask || (layout.icon && h.bitCount == 32 && h.masks[3] != 0);
        if (useAlpha) alpha.resize(npix);
        const Channel cr(h.masks[0]), cg(h.masks[1]), cb(h.masks[2]), ca(h.masks[3]);
        const int bits = h.bitCount;
        for (int64_t fileRow = 0; fileRow < ht; ++fileRow) {
            const int64_t row = h.topDown ? fileRow : ht - 1 - fileRow;
            const uint8_t* src = pixels.data() + size_t(stride * uint64_t(fileRow));
            uint8_t* dst = out.rgb.data() + size_t(row * w * 3);
            for (int64_t x = 0; x < w; ++x, dst += 3) {
                if (bits <= 8) {
                    const uint64_t bit = uint64_t(x) * bits;
                    const uint8_t b = src[bit / 8];
                    const unsigned idx = (b >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                    const auto& c = pal.rgb[idx];
                    dst[0] = c[0], dst[1] = c[1], dst[2] = c[2];
                } else if (bits == 24) {
                    const uint8_t* p = src + 3 * x;
                    dst[0] = p[2], dst[1] = p[1], dst[2] = p[0];
                } else {
                    uint32_t px;
                    if (bits == 16) {
                        px = uint32_t(src[2 * x]) | uint32_t(src[2 * x + 1]) << 8;
                    } else {
                        const uint8_t* p = src + 4 * x;
                        px = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                             uint32_t(p[3]) << 24;
                    }
                    dst[0] = cr(px), dst[1] = cg(px), dst[2] = cb(px);
                    if (useAlpha) alpha[size_t(row * w + x)] = ca(px);
                }
            }
        }
        if (layout.icon || useAlpha) {
            // Alpha, where there is any, wins over an icon's mask; all-zero alpha means the
            // writer left the channel unused.
            bool anyAlpha = false;
            for (uint8_t a : alpha)
                anyAlpha |= a != 0;
            for (int64_t fileRow = 0; fileRow < ht; ++fileRow) {
                const int64_t row = h.topDown ? fileRow : ht - 1 - fileRow;
                const uint8_t* m =
                    mask.empty() ? nullptr : mask.data() + size_t(maskStride * uint64_t(fileRow));
                for (int64_t x = 0; x < w; ++x) {
                    uint8_t* dst = out.rgb.data() + size_t((row * w + x) * 3);
                    if (anyAlpha) {
                        const unsigned a = alpha[size_t(row * w + x)];
                        for (int c = 0; c < 3; ++c)
                            dst[c] = uint8_t(
                                (dst[c] * a + kTransparentBackground[c] * (255 - a) + 127) / 255);
                    } else if (m && ((m[x / 8] >> (7 - x % 8)) & 1)) {
                        for (int c = 0; c < 3; ++c)
                            dst[c] = kTransparentBackground[c];
                    }
                }
            }
        }
        out.width = int(w), out.height = int(ht);
        return DecodeResult::Ok();
    } catch (const std::bad_alloc&) {
        out.Clear();
        return DecodeResult::Fail(DecodeError::kOutOfMemory, "bitmap: out of memory");
    }
}

}  // namespace kestrova::codecs::dib
