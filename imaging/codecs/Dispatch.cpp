// The one entry point over every decoder: sniff in a fixed order, then probe or decode.
#include <limits>

#include "imaging/codecs/Codecs.h"

namespace kestrova {

const char* to_string(ImageFormat f) {
    switch (f) {
        case ImageFormat::Unknown:
            return "UNKNOWN";
        case ImageFormat::BMP:
            return "BMP";
        case ImageFormat::GIF:
            return "GIF";
        case ImageFormat::JPEG:
            return "JPEG";
        case ImageFormat::PNG:
            return "PNG";
        case ImageFormat::ICO:
            return "ICO";
        case ImageFormat::TGA:
            return "TGA";
        case ImageFormat::PCX:
            return "PCX";
        case ImageFormat::WBMP:
            return "WBMP";
        case ImageFormat::WMF:
            return "WMF";
        case ImageFormat::TIFF:
            return "TIFF";
    }
    // A value that matches no case ends up here, so the caller still gets a valid string.
    return "UNKNOWN";
}

}  // namespace kestrova

namespace kestrova::codecs {

const char* to_string(DecodeError e) {
    switch (e) {
        case DecodeError::kOk:
            return "ok";
        case DecodeError::kUnrecognised:
            return "unrecognised image format";
        case DecodeError::kTruncated:
            return "truncated image data";
        case DecodeError::kCorrupt:
            return "corrupt image data";
        case DecodeError::kUnsupported:
            return "unsupported image variant";
        case DecodeError::kTooLarge:
            return "image too large";
        case DecodeError::kOutOfMemory:
            return "out of memory";
        case DecodeError::kIo:
            return "file cannot be read";
    }
    return "unknown error";
}

// Zero and negative sizes are refused first, which makes the later casts to unsigned lossless. A
// side or pixel count exactly at its limit still passes.
bool DimensionsAllowed(int64_t width, int64_t height, const DecodeLimits& limits) {
    if (width <= 0 || height <= 0) return false;
    if (width > limits.maxSide || height > limits.maxSide) return false;
    // Applies even when limits.maxSide is larger: a side of at most 536,870,911 can be multiplied
    // by 4 and still fit an int32_t.
    if (width > std::numeric_limits<int32_t>::max() / 4 ||
        height > std::numeric_limits<int32_t>::max() / 4)
        return false;
    // Both sides are below 2^29 by now, so the product stays below 2^58 and cannot wrap.
    const uint64_t pixels = uint64_t(width) * uint64_t(height);
    if (pixels > limits.maxPixels) return false;
    // Leaves room for up to 4 bytes per pixel in a size_t. Where size_t has 32 bits, this caps the
    // picture at 1,073,741,823 pixels whatever limits.maxPixels says.
    return pixels <= std::numeric_limits<size_t>::max() / 4;
}

namespace {
// One table row ties a format to its three functions, so the lookup and the call that follows
// cannot mix formats.
struct Entry {
    ImageFormat format;
    bool (*sniff)(Bytes);
    DecodeResult (*probe)(Bytes, ImageInfo&, const DecodeLimits&);
    DecodeResult (*decode)(Bytes, DecodedImage&, const DecodeLimits&);
};
// Formats with a real signature first; TGA and WBMP have none and come last.
constexpr Entry kEntries[] = {
    {ImageFormat::JPEG, SniffJpeg, ProbeJpeg, DecodeJpeg},
    {ImageFormat::PNG, SniffPng, ProbePng, DecodePng},
    {ImageFormat::GIF, SniffGif, ProbeGif, DecodeGif},
    {ImageFormat::BMP, SniffBmp, ProbeBmp, DecodeBmp},
    {ImageFormat::TIFF, SniffTiff, ProbeTiff, DecodeTiff},
    {ImageFormat::WMF, SniffWmf, ProbeWmf, DecodeWmf},
    {ImageFormat::ICO, SniffIco, ProbeIco, DecodeIco},
    {ImageFormat::PCX, SniffPcx, ProbePcx, DecodePcx},
    {ImageFormat::TGA, SniffTga, ProbeTga, DecodeTga},
    {ImageFormat::WBMP, SniffWbmp, ProbeWbmp, DecodeWbmp},
};
// A cut TGA or WBMP: no sniffer takes it, but its header is whole.
constexpr Entry kCutEntries[] = {
    {ImageFormat::TGA, SniffTgaHeader, ProbeTga, DecodeTga},
    {ImageFormat::WBMP, SniffWbmpHeader, ProbeWbmp, DecodeWbmp},
};
// The first sniffer to accept wins, so table order settles data that several would take. The
// result points into a static table and needs no freeing; null means no match.
const Entry* Find(Bytes data) {
    for (const Entry& e : kEntries)
        if (e.sniff(data)) return &e;
    return nullptr;
}
// Only for decoding and probing: Sniff() answers what the data plainly is.
const Entry* FindOrCut(Bytes data) {
    // The full sniffers go first, so a header-only match cannot displace a format that one of them
    // recognises.
    if (const Entry* e = Find(data)) return e;
    for (const Entry& e : kCutEntries)
        if (e.sniff(data)) return &e;
    return nullptr;
}
}  // namespace

// Data that only a kCutEntries row accepts gives Unknown here, although Probe and Decode still
// find a decoder for it.
ImageFormat Sniff(Bytes data) {
    const Entry* e = Find(data);
    return e ? e->format : ImageFormat::Unknown;
}

DecodeResult Probe(Bytes data, ImageInfo& info, const DecodeLimits& limits) {
    info = {};
    const Entry* e = FindOrCut(data);
    if (!e) return DecodeResult::Fail(DecodeError::kUnrecognised, "no decoder recognises the data");
    DecodeResult r = e->probe(data, info, limits);
    // A successful probe with no match from Find means the row came from kCutEntries: the header
    // gave a size, but the data is cut. A TGA like this yields kTruncated with "TGA: data cut
    // short". A probe that failed by itself keeps its own error.
    if (r.ok() && !Find(data))
        r = DecodeResult::Fail(DecodeError::kTruncated,
                               std::string(kestrova::to_string(e->format)) + ": data cut short");
    // Drops the size the probe may have filled in before the result turned into a failure.
    if (!r.ok()) info = {};
    return r;
}

// Clearing first means unrecognised data does not leave the caller's previous picture in out.
// Unlike Probe, this adds no check for a cut row: the decoder's own result is returned.
DecodeResult Decode(Bytes data, DecodedImage& out, const DecodeLimits& limits) {
    out.Clear();
    const Entry* e = FindOrCut(data);
    if (!e) return DecodeResult::Fail(DecodeError::kUnrecognised, "no decoder recognises the data");
    DecodeResult r = e->decode(data, out, limits);
    // Discards whatever a decoder wrote before it failed.
    if (!r.ok()) out.Clear();
    return r;
}

}  // namespace kestrova::codecs
