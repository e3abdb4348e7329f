// The one entry point over every decoder: sniff in a fixed order, then probe or decode.
#include <algorithm>
#include <limits>
#include <string>
#include <string_view>

#include "imaging/codecs/Codecs.h"

namespace kestrova {

// Routes a byte span to the codec that recognises it and turns outcomes into text for people.
// Sniff, Probe and Decode share one ordered table of function pointers; the latter two fall back
// to a second table for cut data. Both leave their output empty on failure, so a caller need only
// look at the result. DescribeFailure takes the same bytes, the result and the limits to word the
// message. Nothing here keeps state between calls.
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
    // Reached only by a value outside the cases above; with no default label, compilers can warn
    // when a new enumerator lacks a case.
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

bool DimensionsAllowed(int64_t width, int64_t height, const DecodeLimits& limits) {
    // Comes before the unsigned casts below, where a negative side would turn into a huge number.
    if (width <= 0 || height <= 0) return false;
    if (width > limits.maxSide || height > limits.maxSide) return false;
    // Keeps four times a side within int32_t, so a side is at most 536870911. Two such sides
    // multiply to less than 2^58, which cannot overflow the 64-bit product.
    if (width > std::numeric_limits<int32_t>::max() / 4 ||
        height > std::numeric_limits<int32_t>::max() / 4)
        return false;
    const uint64_t pixels = uint64_t(width) * uint64_t(height);
    if (pixels > limits.maxPixels) return false;
    // Matters where size_t has 32 bits: at most 1073741823 pixels pass, so a buffer of three or
    // four bytes per pixel still has a size that fits.
    return pixels <= std::numeric_limits<size_t>::max() / 4;
}

namespace {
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
const Entry* Find(Bytes data) {
    // The first sniffer to accept wins, so the table order settles data that several would take.
    // The returned pointer refers to a constant table and stays valid.
    for (const Entry& e : kEntries)
        if (e.sniff(data)) return &e;
    return nullptr;
}
// Only for decoding and probing: Sniff() answers what the data plainly is.
const Entry* FindOrCut(Bytes data) {
    if (const Entry* e = Find(data)) return e;
    // Tried only after every full sniffer has refused, so these header-only checks cannot claim
    // data that another format recognises.
    for (const Entry& e : kCutEntries)
        if (e.sniff(data)) return &e;
    return nullptr;
}
}  // namespace

ImageFormat Sniff(Bytes data) {
    const Entry* e = Find(data);
    return e ? e->format : ImageFormat::Unknown;
}

DecodeResult Probe(Bytes data, ImageInfo& info, const DecodeLimits& limits) {
    info = {};
    const Entry* e = FindOrCut(data);
    if (!e) return DecodeResult::Fail(DecodeError::kUnrecognised, "no decoder recognises the data");
    DecodeResult r = e->probe(data, info, limits);
    // A codec may probe successfully from the header alone. Data that Find refuses came in through
    // kCutEntries, so that success is turned into kTruncated.
    if (r.ok() && !Find(data))
        r = DecodeResult::Fail(DecodeError::kTruncated,
                               std::string(kestrova::to_string(e->format)) + ": data cut short");
    // Drops any size the codec filled in before the failure, including the cut case above.
    if (!r.ok()) info = {};
    return r;
}

DecodeResult Decode(Bytes data, DecodedImage& out, const DecodeLimits& limits) {
    out.Clear();
    const Entry* e = FindOrCut(data);
    if (!e) return DecodeResult::Fail(DecodeError::kUnrecognised, "no decoder recognises the data");
    DecodeResult r = e->decode(data, out, limits);
    if (!r.ok()) out.Clear();
    return r;
}

namespace {
// The length test runs first and keeps the compared range inside data. Bytes are compared as
// uint8_t because a signed char would make '\xff' -1, which never equals 255.
bool StartsWith(Bytes data, size_t at, std::string_view text) {
    return data.size() >= at + text.size() &&
           std::equal(text.begin(), text.end(), data.begin() + long(at),
                      [](char a, uint8_t b) { return uint8_t(a) == b; });
}

// What a file that no decoder knows plainly is, or empty.
std::string KnownOtherFormat(Bytes data) {
    // RIFF also wraps other kinds of content, so the form type at byte 8 has to match too.
    if (StartsWith(data, 0, "RIFF") && StartsWith(data, 8, "WEBP")) return "WebP";
    // The first four bytes hold the box size, so the type sits at 4 and the major brand at 8.
    // Other brands, such as those of MP4 video, fall through to the later tests.
    if (StartsWith(data, 4, "ftyp")) {
        if (StartsWith(data, 8, "avif") || StartsWith(data, 8, "avis")) return "AVIF";
        for (const char* brand : {"heic", "heix", "hevc", "heim", "heis", "mif1", "msf1"})
            if (StartsWith(data, 8, brand)) return "HEIC/HEIF";
    }
    if (StartsWith(data, 0, "\xff\x0a") || StartsWith(data, 4, "JXL ")) return "JPEG XL";
    if (StartsWith(data, 0, "8BPS")) return "Photoshop (PSD)";
    if (data.size() >= 3 && data[0] == 'P' && data[1] >= '1' && data[1] <= '7' &&
        (data[2] == ' ' || data[2] == '\n' || data[2] == '\r' || data[2] == '\t'))
        return "PNM (PBM/PGM/PPM)";
    if (StartsWith(data, 0, "%PDF")) return "PDF";
    // Judges text by the first 512 bytes at most. Bytes from 0x80 up count as printable so that
    // UTF-8 passes, while a single NUL among them rules text out.
    const size_t n = std::min<size_t>(data.size(), 512);
    size_t printable = 0;
    for (size_t k = 0; k < n; ++k)
        if ((data[k] >= 0x20 && data[k] < 0x7f) || data[k] == '\n' || data[k] == '\r' ||
            data[k] == '\t' || data[k] >= 0x80)
            ++printable;
    if (n > 0 && printable == n) return "text";
    return {};
}
}  // namespace

std::string DescribeFailure(Bytes data, const DecodeResult& r, const DecodeLimits& limits) {
    // An I/O failure also may come with no bytes, and keeps its own message instead of being
    // called an empty file.
    if (data.empty() && r.error != DecodeError::kIo) return "empty file (0 bytes)";
    std::string text = to_string(r.error);
    if (!r.message.empty()) text += " (" + r.message + ")";
    if (r.error == DecodeError::kUnrecognised) {
        const std::string other = KnownOtherFormat(data);
        // "text" is a marker returned by KnownOtherFormat, not a format name, so both places must
        // change together. A known kind replaces the generic wording and the codec's message; an
        // unknown one keeps them. A PDF thus gives "PDF is not a format Kestrova reads", followed
        // by the list.
        if (other == "text")
            text = "a text file (not an image)";
        else if (!other.empty())
            text = other + " is not a format Kestrova reads";
        text += "; it reads JPEG/PNG/GIF/TIFF/BMP/ICO/TGA/PCX/WBMP/WMF";
    } else if (r.error == DecodeError::kTooLarge) {
        text += "; the limit is " + std::to_string(limits.maxPixels) + " pixels, at most " +
                std::to_string(limits.maxSide) + " a side";
    }
    return text;
}

}  // namespace kestrova::codecs
