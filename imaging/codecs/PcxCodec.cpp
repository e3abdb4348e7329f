// ZSoft PCX: 1, 2, 4 or 8 bits in one plane, 1 bit in 2 to 4 planes (EGA, 16 colours from the
// header palette), and 8 bits in 3 or 4 planes (24-bit colour; a fourth plane, alpha, is
// dropped). 256-colour images take the VGA palette that follows the pixels, marked 0x0C.
// Rows are decoded one at a time, so memory stays one scan line wide whatever bytesPerLine
// claims, and RLE runs may cross from one scan line into the next (old writers do that).
#include <algorithm>
#include <array>
#include <new>
#include <string>
#include <vector>

#include "imaging/codecs/ByteReader.h"
#include "imaging/codecs/Codecs.h"

namespace kestrova::codecs {
namespace {

// Turns PCX data into 24-bit RGB, or only into a size and format when probing. ProbePcx and
// DecodePcx both start with Check, which parses the header and refuses what the later arithmetic
// could not handle; SniffPcx makes its own, looser test. DecodePcx then fixes where the pixel data
// ends, pulls one scan line at a time out of LineReader and converts it according to the plane
// layout. For 256-colour images the rows are kept as indices and coloured after the last row,
// because the choice between palette, grey ramp and failure may depend on where the pixel data
// stopped.
constexpr size_t kHeaderSize = 128;
constexpr size_t kVgaPaletteSize = 769;  // 0x0C and 256 RGB triples

struct PcxHeader {
    uint8_t version = 0, encoding = 0, bits = 0, planes = 0;
    uint16_t xmin = 0, ymin = 0, xmax = 0, ymax = 0, bytesPerLine = 0, paletteInfo = 0;
    std::array<uint8_t, 48> egaPalette{};
    // The window is inclusive: xmin 0 and xmax 639 give 640. The sum is signed 64-bit because 0 to
    // 65535 makes 65536, too big for the field's own type, and a reversed window gives zero or
    // less instead of wrapping.
    int64_t width() const { return int64_t(xmax) - xmin + 1; }
    int64_t height() const { return int64_t(ymax) - ymin + 1; }
};

bool KnownLayout(uint8_t bits, uint8_t planes) {
    if (planes == 1) return bits == 1 || bits == 2 || bits == 4 || bits == 8;
    if (bits == 1) return planes >= 2 && planes <= 4;
    return bits == 8 && (planes == 3 || planes == 4);
}

// Reads the fields in file order, so no read or skip may be moved. On false, h may be partly
// filled and must not be used.
bool ReadPcxHeader(Bytes data, PcxHeader& h) {
    ByteReader r(data);
    if (r.U8() != 0x0A) return false;
    h.version = r.U8();
    h.encoding = r.U8();
    h.bits = r.U8();
    // The comma operator evaluates left to right, which keeps these four reads in file order.
    h.xmin = r.U16LE(), h.ymin = r.U16LE(), h.xmax = r.U16LE(), h.ymax = r.U16LE();
    r.Skip(4);  // resolution
    const Bytes pal = r.Take(48);
    if (r.ok()) std::copy(pal.begin(), pal.end(), h.egaPalette.begin());
    r.Skip(1);
    h.planes = r.U8();
    h.bytesPerLine = r.U16LE();
    h.paletteInfo = r.U16LE();
    return r.ok();
}

// The order of tests matters: the window is known to be non-empty before its size is compared with
// the limits or used unsigned in the scan line test.
DecodeResult Check(Bytes data, PcxHeader& h, const DecodeLimits& limits) {
    if (data.size() < kHeaderSize)
        return DecodeResult::Fail(DecodeError::kTruncated, "PCX: header cut short");
    if (!ReadPcxHeader(data, h))
        return DecodeResult::Fail(DecodeError::kCorrupt, "PCX: not a PCX header");
    if (h.encoding > 1) return DecodeResult::Fail(DecodeError::kCorrupt, "PCX: unknown encoding");
    if (!KnownLayout(h.bits, h.planes))
        return DecodeResult::Fail(DecodeError::kUnsupported,
                                  "PCX: " + std::to_string(h.bits) + " bits in " +
                                      std::to_string(h.planes) + " planes is not decoded");
    if (h.xmax < h.xmin || h.ymax < h.ymin)
        return DecodeResult::Fail(DecodeError::kCorrupt, "PCX: window is empty");
    if (!DimensionsAllowed(h.width(), h.height(), limits))
        return DecodeResult::Fail(DecodeError::kTooLarge, "PCX: " + std::to_string(h.width()) +
                                                              " x " + std::to_string(h.height()) +
                                                              " is above the pixel limit");
    // bytesPerLine counts one plane. Ten pixels at 1 bit need 10 bits, so 1 byte (8 bits) is
    // refused and 2 bytes pass. A value of zero fails here too, and the row loops rely on this to
    // stay inside each plane.
    if (uint64_t(h.bytesPerLine) * 8 < uint64_t(h.width()) * h.bits)
        return DecodeResult::Fail(DecodeError::kCorrupt, "PCX: scan line shorter than the width");
    return DecodeResult::Ok();
}

// Decodes the scan lines of `data` one at a time into `line`. The stream comes from a
// ByteReader; every index below is checked against its size.
class LineReader {
  public:
    LineReader(Bytes data, bool rle, size_t lineBytes) : rle_(rle), line_(lineBytes) {
        ByteReader r(data);
        stream_ = r.Take(r.remaining());
    }
    // Fills line_ with the next scan line, all planes included. On false the stream ended early
    // and line_ mixes new bytes with those of the row before.
    bool Next() {
        const uint8_t* in = stream_.data();
        const size_t n = stream_.size(), len = line_.size();
        uint8_t* out = line_.data();
        size_t i = 0;
        while (i < len) {
            // A run left over from the previous call is served first. With 10-byte lines, a run of
            // 15 fills one line and leaves 5 in runLeft_ for the next.
            if (runLeft_ > 0) {
                const size_t k = std::min(runLeft_, len - i);
                std::fill_n(out + i, k, runValue_);
                i += k;
                runLeft_ -= k;
                continue;
            }
            if (pos_ >= n) return false;
            const uint8_t b = in[pos_++];
            // Two set top bits mark a count, held in the low six bits: 0xC5 0x20 gives five bytes
            // of 0x20. A literal of 0xC0 or more must therefore be stored as a run of one. A count
            // of zero uses up its pair and writes nothing.
            if (rle_ && (b & 0xC0) == 0xC0) {
                if (pos_ >= n) return false;
                runLeft_ = b & 0x3F;
                runValue_ = in[pos_++];
            } else if (!rle_) {
                // Raw scan lines: copy as much as there is.
                const size_t k = std::min(len - i - 1, n - pos_);
                // b has already been taken from the stream, so it goes out first and k leaves room
                // for it. If the data is short, the loop comes round again and fails at the
                // end-of-stream test.
                out[i++] = b;
                std::copy_n(in + pos_, k, out + i);
                i += k;
                pos_ += k;
            } else {
                out[i++] = b;
            }
        }
        return true;
    }
    const std::vector<uint8_t>& line() const { return line_; }
    // Counts from the start of the stream given to the constructor, not from the start of the
    // file.
    size_t pos() const { return pos_; }

  private:
    Bytes stream_;
    bool rle_;
    std::vector<uint8_t> line_;
    size_t pos_ = 0;
    size_t runLeft_ = 0;
    uint8_t runValue_ = 0;
};

}  // namespace

bool SniffPcx(Bytes data) {
    if (data.size() < 4 || data[0] != 0x0A) return false;
    const uint8_t version = data[1], encoding = data[2], bits = data[3];
    if (version != 0 && version != 2 && version != 3 && version != 4 && version != 5) return false;
    if (encoding > 1 || (bits != 1 && bits != 2 && bits != 4 && bits != 8)) return false;
    // Only the first four bytes have been judged at this point.
    if (data.size() < kHeaderSize) return true;  // cut short: let Decode say so
    PcxHeader h;
    return ReadPcxHeader(data, h) && KnownLayout(h.bits, h.planes) && h.xmax >= h.xmin &&
           h.ymax >= h.ymin && h.bytesPerLine != 0;
}

DecodeResult ProbePcx(Bytes data, ImageInfo& info, const DecodeLimits& limits) {
    info = {};
    PcxHeader h;
    DecodeResult r = Check(data, h, limits);
    if (!r.ok()) return r;
    info.width = int(h.width());
    info.height = int(h.height());
    info.format = ImageFormat::PCX;
    return r;
}

DecodeResult DecodePcx(Bytes data, DecodedImage& out, const DecodeLimits& limits) {
    out.Clear();
    PcxHeader h;
    DecodeResult res = Check(data, h, limits);
    if (!res.ok()) return res;
    const size_t w = size_t(h.width()), ht = size_t(h.height());
    const size_t bpl = h.bytesPerLine, planes = h.planes;
    const bool vga = h.bits == 8 && planes == 1;

    // The VGA palette sits in the last 769 bytes; pixel data must end before it.
    size_t pixelEnd = data.size();
    // The size test comes first, so the marker index cannot wrap and the palette cannot overlap
    // the header.
    bool vgaAtEnd = vga && data.size() >= kHeaderSize + kVgaPaletteSize &&
                    data[data.size() - kVgaPaletteSize] == 0x0C;
    if (vgaAtEnd) pixelEnd = data.size() - kVgaPaletteSize;

    std::array<std::array<uint8_t, 3>, 256> pal{};
    // Entries above 15 stay black; layouts other than 256-colour never index beyond these 16.
    for (size_t i = 0; i < 16; ++i)
        pal[i] = {h.egaPalette[3 * i], h.egaPalette[3 * i + 1], h.egaPalette[3 * i + 2]};
    if (h.bits == 1 && planes == 1) {
        // Monochrome: writers disagree on the header palette; black and white is the rule
        // unless the header gives two different colours.
        if (pal[0] == pal[1]) pal[0] = {0, 0, 0}, pal[1] = {255, 255, 255};
    }

    // Before allocating: one RLE pair makes 63 bytes at most, so shorter data cannot hold the
    // picture.
    const uint64_t lineBytes = uint64_t(bpl) * planes * ht;
    const uint64_t least = h.encoding == 1 ? (lineBytes + 62) / 63 * 2 : lineBytes;
    // The subtraction cannot wrap: Check guarantees 128 bytes, and vgaAtEnd requires 897.
    if (pixelEnd - kHeaderSize < least)
        return DecodeResult::Fail(DecodeError::kTruncated, "PCX: pixel data cut short");
    try {
        out.rgb.resize(w * ht * 3);
        std::vector<uint8_t> index(vga ? w * ht : 0);
        LineReader lines(data.subspan(kHeaderSize, pixelEnd - kHeaderSize), h.encoding == 1,
                         bpl * planes);
        for (size_t y = 0; y < ht; ++y) {
            if (!lines.Next()) {
                out.Clear();
                return DecodeResult::Fail(DecodeError::kTruncated, "PCX: pixel data cut short");
            }
            const uint8_t* line = lines.line().data();
            uint8_t* dst = &out.rgb[y * w * 3];
            if (h.bits == 8 && planes >= 3) {
                // A row stores its planes one after another, each bpl bytes long including
                // padding.
                const uint8_t *r = line, *g = line + bpl, *b = line + 2 * bpl;
                for (size_t x = 0; x < w; ++x, dst += 3)
                    dst[0] = r[x], dst[1] = g[x], dst[2] = b[x];
            } else if (vga) {
                // Copies w bytes, not bpl, which drops the padding.
                std::copy_n(line, w, &index[y * w]);
            } else if (planes == 1) {
                const unsigned bits = h.bits, valueMask = (1u << bits) - 1;
                for (size_t x = 0; x < w; ++x, dst += 3) {
                    const size_t bit = x * bits;
                    // Pixels are packed from the high bits down. At 2 bits, x = 5 starts at bit
                    // 10: byte 1, shifted right by 8 - 2 - 2 = 4. Depths of 1, 2 and 4 divide 8,
                    // so no pixel straddles two bytes.
                    const auto& c = pal[(line[bit / 8] >> (8 - bits - bit % 8)) & valueMask];
                    dst[0] = c[0], dst[1] = c[1], dst[2] = c[2];
                }
            } else {  // 1 bit per plane, plane 0 the lowest bit of the index
                for (size_t x = 0; x < w; ++x, dst += 3) {
                    unsigned v = 0;
                    // For x = 9 each plane gives bit 6 of its byte 1. Bits 1, 0, 1, 0 from planes
                    // 0 to 3 make index 1 + 4 = 5.
                    for (size_t p = 0; p < planes; ++p)
                        v |= ((line[p * bpl + x / 8] >> (7 - x % 8)) & 1u) << p;
                    const auto& c = pal[v];
                    dst[0] = c[0], dst[1] = c[1], dst[2] = c[2];
                }
            }
        }
        if (vga) {
            // Adding the header size turns the reader's position into a file offset, that of the
            // first byte the rows did not use.
            const size_t after = kHeaderSize + lines.pos();
            if (vgaAtEnd) {
                const uint8_t* p = &data[data.size() - kVgaPaletteSize + 1];
                for (size_t i = 0; i < 256; ++i)
                    pal[i] = {p[3 * i], p[3 * i + 1], p[3 * i + 2]};
            } else if (after < data.size() && data[after] == 0x0C) {
                out.Clear();
                return DecodeResult::Fail(DecodeError::kTruncated,
                                          "PCX: 256-colour palette cut short");
            } else if (h.paletteInfo == 2) {
                // With no palette stored, the index itself serves as the grey level.
                for (size_t i = 0; i < 256; ++i)
                    pal[i] = {uint8_t(i), uint8_t(i), uint8_t(i)};
            } else {
                out.Clear();
                return DecodeResult::Fail(DecodeError::kTruncated,
                                          "PCX: 256-colour palette missing");
            }
            // An index is one byte and pal has 256 entries, so the lookup needs no range check.
            for (size_t i = 0; i < w * ht; ++i) {
                const auto& c = pal[index[i]];
                out.rgb[3 * i] = c[0], out.rgb[3 * i + 1] = c[1], out.rgb[3 * i + 2] = c[2];
            }
        }
    } catch (const std::bad_alloc&) {
        // Rows may already have been written, so the partial picture is dropped before the failure
        // is returned.
        out.Clear();
        return DecodeResult::Fail(DecodeError::kOutOfMemory, "PCX: out of memory");
    }
    out.width = int(w);
    out.height = int(ht);
    out.format = ImageFormat::PCX;
    return DecodeResult::Ok();
}

}  // namespace kestrova::codecs
