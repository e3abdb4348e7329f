// BMP files: the 14-byte file header ("BM", size, data offset) in front of a DIB, which the
// shared DIB decoder reads. The file's size field is not trusted (writers get it wrong); the
// data offset is, when it is set, because short palettes rely on it.
#include <string>

#include "imaging/codecs/ByteReader.h"
#include "imaging/codecs/Codecs.h"
#include "imaging/codecs/Dib.h"

namespace kestrova::codecs {
namespace {

constexpr size_t kFileHeaderSize = 14;

DecodeResult Split(Bytes data, Bytes& dibBytes, dib::Layout& layout) {
    if (!SniffBmp(data)) return DecodeResult::Fail(DecodeError::kUnrecognised, "not a BMP file");
    if (data.size() < kFileHeaderSize + 4)
        return DecodeResult::Fail(DecodeError::kTruncated, "bitmap: file header cut short");
    uint32_t offBits = 0;
    ByteReader::LoadU32LE(data, 10, offBits);
    dibBytes = data.subspan(kFileHeaderSize);
    layout = {};
    // 0 is what some writers leave when the pixels simply follow the palette.
    if (offBits != 0) {
        if (offBits < kFileHeaderSize)
            return DecodeResult::Fail(DecodeError::kCorrupt,
                                      "bitmap: data offset inside the file header");
        layout.pixelOffset = offBits - kFileHeaderSize;
    }
    return DecodeResult::Ok();
}

}  // namespace

bool SniffBmp(Bytes data) {
    if (data.size() < 2 || data[0] != 'B' || data[1] != 'M') return false;
    uint32_t headerSize = 0;
    if (!ByteReader::LoadU32LE(data, kFileHeaderSize, headerSize)) return true;  // cut short
    return headerSize == 12 || (headerSize >= 16 && headerSize <= 64) || headerSize == 108 ||
           headerSize == 124;
}

DecodeResult ProbeBmp(Bytes data, ImageInfo& info, const DecodeLimits& limits) {
    info = {};
    Bytes dibBytes;
    dib::Layout layout;
    DecodeResult r = Split(data, dibBytes, layout);
    if (!r.ok()) return r;
    r = dib::Probe(dibBytes, layout, info, limits);
    if (r.ok()) info.format = ImageFormat::BMP;
    return r;
}

DecodeResult DecodeBmp(Bytes data, DecodedImage& out, const DecodeLimits& limits) {
    out.Clear();
    Bytes dibBytes;
    dib::Layout layout;
    DecodeResult r = Split(data, dibBytes, layout);
    if (!r.ok()) return r;
    r = dib::Decode(dibBytes, layout, out, limits);
    if (r.ok()) out.format = ImageFormat::BMP;
    return r;
}

}  // namespace kestrova::codecs
