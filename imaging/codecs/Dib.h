// The device-independent bitmap (DIB) decoder shared by the BMP, ICO and WMF decoders.
//
// A DIB is an information header, optional colour masks, an optional palette and the pixel
// rows. Understood headers: OS/2 1.x (12 bytes, 3-byte palette entries), OS/2 2.x (16 to 64
// bytes), Windows 40-byte, V2 (52), V3 (56), V4 (108) and V5 (124). Depths 1, 2, 4 and 8 with a
// palette (shorter than 2^bits is fine: missing entries are black), 16 and 32 with bit fields
// (the default 5-5-5 and 8-8-8 layouts, BI_BITFIELDS and BI_ALPHABITFIELDS masks, whether after
// the 40-byte header or inside a V2+ header) and 24. RLE8 and RLE4 with the end-of-line,
// end-of-bitmap and delta escapes; pixels an RLE stream never writes take palette entry 0, and
// runs past the right edge or the last row are clipped. Rows are bottom-up unless the height is
// negative. The output has no alpha: an alpha channel (named by a bit-field alpha mask, or an
// icon's 32-bit pixels) is blended over kTransparentBackground, white; the fourth byte of plain
// 32-bit BMP pixels is reserved and ignored. An all-zero alpha channel counts as unused.
//
// Left out: embedded JPEG/PNG (BI_JPEG, BI_PNG), the OS/2 Huffman and RLE24 compressions, CMYK.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/codecs/Codecs.h"

namespace kestrova::codecs::dib {

// The colour shown where an icon's AND mask, or an alpha channel, leaves the picture transparent.
inline constexpr uint8_t kTransparentBackground[3] = {255, 255, 255};

struct Header {
    uint32_t headerSize = 0;  // bytes of the information header
    bool os2v1 = false;       // 12-byte header: 16-bit sizes and 3-byte palette entries
    int64_t width = 0;        // pixels, > 0
    int64_t height = 0;       // pixels, > 0 (the picture only: an icon's mask half excluded)
    bool topDown = false;     // a negative height in the file: first row stored is the top
    int bitCount = 0;         // 1, 2, 4, 8, 16, 24 or 32
    uint32_t compression = 0;
    uint32_t masks[4] = {};   // red, green, blue, alpha for 16 and 32 bits (defaults filled in)
    uint32_t colorsUsed = 0;  // as stored (0: 2^bits for palette depths)
    size_t maskBytes = 0;     // bytes of masks stored after a 40-byte header
};

struct Layout {
    // Where the pixel rows start, counted from the start of the DIB. 0: right after the header,
    // the masks and the palette (a packed DIB, as icons and metafiles carry it). Given (a BMP
    // file's data offset), it also bounds the palette: a shorter palette is read as stored.
    size_t pixelOffset = 0;
    // An icon image: the stored height counts the picture and its 1-bit AND mask, which follows
    // the pixel rows; masked pixels take kTransparentBackground. A mask shorter than the picture
    // needs (some writers pack its rows to bytes or leave it out) counts as absent: all pixels
    // show.
    bool icon = false;
};

// Reads and checks the information header at the start of `dib` (nothing else). Fails with
// kTruncated when `dib` ends inside the header, kCorrupt for impossible fields, kUnsupported for
// compressions we do not decode.
DecodeResult ReadHeader(Bytes dib, const Layout& layout, Header& header);

// ReadHeader plus the pixel limit: kTooLarge when width * height exceeds limits.maxPixels.
DecodeResult Probe(Bytes dib, const Layout& layout, ImageInfo& info, const DecodeLimits& limits);

// Decodes the whole DIB into out (width, height, rgb; out.format is left to the caller).
// `dib` must hold everything up to the last pixel row: a shorter span is kTruncated, never a
// partly black picture. On failure out is empty.
DecodeResult Decode(Bytes dib, const Layout& layout, DecodedImage& out, const DecodeLimits& limits);

}  // namespace kestrova::codecs::dib
