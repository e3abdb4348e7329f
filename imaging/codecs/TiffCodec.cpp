// TIFF through libtiff, read from memory: the first directory, through libtiff's RGBA interface
// (every photometric interpretation, bit depth and compression that libtiff's RGBA reader
// knows). Alpha is composed over white. libtiff's messages go to this reader, never to stderr:
// any error it reports fails the decode, so a damaged strip never yields plausible pixels.
#include <tiffio.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/LazyLibrary.h"
#include "imaging/codecs/Codecs.h"

#ifndef KESTROVA_TIFF_SONAME
#define KESTROVA_TIFF_SONAME "libtiff.so.6"
#endif

namespace kestrova::codecs {

namespace {

// libtiff may allocate a strip or tile buffer per call; a hostile header can ask for gigabytes.
constexpr tmsize_t kMaxSingleAllocation = tmsize_t(1) << 30;

struct Source {
    const uint8_t* data;
    size_t size;
    uint64_t pos;
    bool failed;
    char message[256];
};

tmsize_t ReadProc(thandle_t h, void* dest, tmsize_t n) {
    auto* s = static_cast<Source*>(h);
    if (n <= 0 || s->pos >= s->size) return 0;
    const uint64_t left = s->size - s->pos;
    const uint64_t take = uint64_t(n) < left ? uint64_t(n) : left;
    std::memcpy(dest, s->data + s->pos, size_t(take));
    s->pos += take;
    return tmsize_t(take);
}
tmsize_t WriteProc(thandle_t, void*, tmsize_t) {
    return 0;
}
toff_t SeekProc(thandle_t h, toff_t offset, int whence) {
    auto* s = static_cast<Source*>(h);
    uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->pos : s->size;
    if (offset > UINT64_MAX - base) return toff_t(-1);
    s->pos = base + offset;
    return s->pos;
}
int CloseProc(thandle_t) {
    return 0;
}
toff_t SizeProc(thandle_t h) {
    return static_cast<Source*>(h)->size;
}
// The data are already in memory: libtiff reads them in place, on its mapped-file path.
int MapProc(thandle_t h, void** base, toff_t* size) {
    auto* s = static_cast<Source*>(h);
    *base = const_cast<uint8_t*>(s->data);
    *size = s->size;
    return 1;
}
void UnmapProc(thandle_t, void*, toff_t) {}

int OnError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* s = static_cast<Source*>(user);
    if (!s->failed) {
        char text[200];
        std::vsnprintf(text, sizeof text, fmt, ap);
        std::snprintf(s->message, sizeof s->message, "%s%s%s", module ? module : "",
                      module ? ": " : "", text);
    }
    s->failed = true;
    return 1;  // handled: nothing on stderr
}
// Warnings are dropped, except those that mean the file was cut or its data cannot be found:
// they fail the decode like an error.
int OnWarning(TIFF* tif, void* user, const char* module, const char* fmt, va_list ap) {
    char text[200];
    va_list copy;
    va_copy(copy, ap);
    std::vsnprintf(text, sizeof text, fmt, copy);
    va_end(copy);
    // Strip or tile tables that do not fit the picture leave libtiff to guess where the data
    // are; what it would read is not the picture.
    if (std::strstr(text, "IO error") ||
        (std::strstr(text, "Incorrect count") && std::strstr(text, "ignored")))
        return OnError(tif, user, module, fmt, ap);
    return 1;
}

// The libtiff functions the reader calls. libtiff and the libraries it brings (WebP, zstd, LZMA,
// LERC, JBIG, libdeflate) are opened by the first TIFF, not at every start of the program.
struct TiffFunctions {
    decltype(&::TIFFOpenOptionsAlloc) OpenOptionsAlloc;
    decltype(&::TIFFOpenOptionsFree) OpenOptionsFree;
    decltype(&::TIFFOpenOptionsSetMaxSingleMemAlloc) OpenOptionsSetMaxSingleMemAlloc;
    decltype(&::TIFFOpenOptionsSetErrorHandlerExtR) OpenOptionsSetErrorHandlerExtR;
    decltype(&::TIFFOpenOptionsSetWarningHandlerExtR) OpenOptionsSetWarningHandlerExtR;
    decltype(&::TIFFClientOpenExt) ClientOpenExt;
    decltype(&::TIFFClose) Close;
    decltype(&::TIFFGetField) GetField;
    decltype(&::TIFFGetFieldDefaulted) GetFieldDefaulted;
    decltype(&::TIFFRGBAImageOK) RGBAImageOK;
    decltype(&::TIFFReadRGBAImageOriented) ReadRGBAImageOriented;
};

#ifdef __EMSCRIPTEN__
// The browser build has no shared libraries to open: libtiff is linked.
const TiffFunctions* Tiff() {
    static const TiffFunctions linked{&::TIFFOpenOptionsAlloc,
                                      &::TIFFOpenOptionsFree,
                                      &::TIFFOpenOptionsSetMaxSingleMemAlloc,
                                      &::TIFFOpenOptionsSetErrorHandlerExtR,
                                      &::TIFFOpenOptionsSetWarningHandlerExtR,
                                      &::TIFFClientOpenExt,
                                      &::TIFFClose,
                                      &::TIFFGetField,
                                      &::TIFFGetFieldDefaulted,
                                      &::TIFFRGBAImageOK,
                                      &::TIFFReadRGBAImageOriented};
    return &linked;
}
#else
// Null when libtiff cannot be opened.
const TiffFunctions* Tiff() {
    static const TiffFunctions* const loaded = []() -> const TiffFunctions* {
        static LazyLibrary library(KESTROVA_TIFF_SONAME);
        static TiffFunctions f{};
        if (!library.Open()) return nullptr;
        const bool all =
            library.Bind("TIFFOpenOptionsAlloc", f.OpenOptionsAlloc) &&
            library.Bind("TIFFOpenOptionsFree", f.OpenOptionsFree) &&
            library.Bind("TIFFOpenOptionsSetMaxSingleMemAlloc",
                         f.OpenOptionsSetMaxSingleMemAlloc) &&
            library.Bind("TIFFOpenOptionsSetErrorHandlerExtR", f.OpenOptionsSetErrorHandlerExtR) &&
            library.Bind("TIFFOpenOptionsSetWarningHandlerExtR",
                         f.OpenOptionsSetWarningHandlerExtR) &&
            library.Bind("TIFFClientOpenExt", f.ClientOpenExt) &&
            library.Bind("TIFFClose", f.Close) && library.Bind("TIFFGetField", f.GetField) &&
            library.Bind("TIFFGetFieldDefaulted", f.GetFieldDefaulted) &&
            library.Bind("TIFFRGBAImageOK", f.RGBAImageOK) &&
            library.Bind("TIFFReadRGBAImageOriented", f.ReadRGBAImageOriented);
        return all ? &f : nullptr;
    }();
    return loaded;
}
#endif

class TiffReader {
  public:
    explicit TiffReader(Bytes data) : lib_(Tiff()) {
        std::memset(&source_, 0, sizeof source_);
        source_.data = data.data();
        source_.size = data.size();
        if (!lib_) return;
        TIFFOpenOptions* options = lib_->OpenOptionsAlloc();
        if (!options) return;
        lib_->OpenOptionsSetMaxSingleMemAlloc(options, kMaxSingleAllocation);
        lib_->OpenOptionsSetErrorHandlerExtR(options, OnError, &source_);
        lib_->OpenOptionsSetWarningHandlerExtR(options, OnWarning, &source_);
        tif_ = lib_->ClientOpenExt("memory", "r", &source_, ReadProc, WriteProc, SeekProc,
                                   CloseProc, SizeProc, MapProc, UnmapProc, options);
        lib_->OpenOptionsFree(options);
    }
    ~TiffReader() {
        if (tif_) lib_->Close(tif_);
    }
    TiffReader(const TiffReader&) = delete;
    TiffReader& operator=(const TiffReader&) = delete;

    DecodeResult Header(const DecodeLimits& limits, ImageInfo& info) {
        if (!lib_)
            return DecodeResult::Fail(DecodeError::kUnsupported,
                                      "TIFF: libtiff (" KESTROVA_TIFF_SONAME ") cannot be loaded");
        if (!tif_) return Failure("the file cannot be opened");
        uint32_t w = 0, h = 0;
        if (!lib_->GetField(tif_, TIFFTAG_IMAGEWIDTH, &w) ||
            !lib_->GetField(tif_, TIFFTAG_IMAGELENGTH, &h))
            return Failure("no image size");
        if (!DimensionsAllowed(w, h, limits))
            return DecodeResult::Fail(DecodeError::kTooLarge, "TIFF: " + std::to_string(w) + " x " +
                                                                  std::to_string(h) +
                                                                  " is above the pixel limit");
        char why[1024] = "";
        if (!lib_->RGBAImageOK(tif_, why))
            return DecodeResult::Fail(DecodeError::kUnsupported, std::string("TIFF: ") + why);
        if (source_.failed) return Failure("bad header");
        info = {int(w), int(h), ImageFormat::TIFF};
        return DecodeResult::Ok();
    }

    // ABGR words (libtiff's packing), top row first, as 4 bytes a pixel in `raster`, so that
    // the caller can turn them into RGB in place.
    DecodeResult Pixels(const ImageInfo& info, std::vector<uint8_t>& raster) {
        // Compression bounds what a file of this size can hold; only fax-coded bilevel pictures
        // (a white row can take a single bit) go beyond 65536 pixels a byte.
        uint16_t bits = 1;
        lib_->GetFieldDefaulted(tif_, TIFFTAG_BITSPERSAMPLE, &bits);
        const uint64_t pixels = uint64_t(info.width) * uint64_t(info.height);
        if (bits != 1 && !DataCanHold(pixels, source_.size, 65536))
            return DecodeResult::Fail(DecodeError::kTruncated,
                                      "TIFF: too little data for a " + std::to_string(info.width) +
                                          " x " + std::to_string(info.height) + " picture");
        try {
            raster.resize(size_t(pixels) * 4);
        } catch (const std::bad_alloc&) {
            return DecodeResult::Fail(DecodeError::kOutOfMemory, "TIFF: no memory for the pixels");
        }
        const int ok = lib_->ReadRGBAImageOriented(
            tif_, uint32_t(info.width), uint32_t(info.height),
            reinterpret_cast<uint32_t*>(raster.data()), ORIENTATION_TOPLEFT, 1);
        if (!ok || source_.failed) return Failure("the image data cannot be read");
        return DecodeResult::Ok();
    }

  private:
    DecodeResult Failure(const char* fallback) const {
        const char* text = source_.message[0] ? source_.message : fallback;
        // Reading past the end is what libtiff reports for a cut file.
        const bool truncated = std::strstr(text, "end of file") || std::strstr(text, "EOF") ||
                               std::strstr(text, "Read error") || std::strstr(text, "short") ||
                               std::strstr(text, "IO error");
        return DecodeResult::Fail(truncated ? DecodeError::kTruncated : DecodeError::kCorrupt,
                                  std::string("TIFF: ") + text);
    }

    const TiffFunctions* lib_;
    Source source_;
    TIFF* tif_ = nullptr;
};

}  // namespace

bool SniffTiff(Bytes data) {
    if (data.size() < 4) return false;
    const bool little = data[0] == 'I' && data[1] == 'I' && data[2] == 42 && data[3] == 0;
    const bool big = data[0] == 'M' && data[1] == 'M' && data[2] == 0 && data[3] == 42;
    // BigTIFF (43) is read by libtiff as well.
    const bool bigLittle = data[0] == 'I' && data[1] == 'I' && data[2] == 43 && data[3] == 0;
    const bool bigBig = data[0] == 'M' && data[1] == 'M' && data[2] == 0 && data[3] == 43;
    return little || big || bigLittle || bigBig;
}

DecodeResult ProbeTiff(Bytes data, ImageInfo& info, const DecodeLimits& limits) {
    info = {};
    if (!SniffTiff(data)) return DecodeResult::Fail(DecodeError::kUnrecognised, "not a TIFF file");
    TiffReader reader(data);
    DecodeResult r = reader.Header(limits, info);
    if (!r.ok()) info = {};
    return r;
}

DecodeResult DecodeTiff(Bytes data, DecodedImage& out, const DecodeLimits& limits) {
    out.Clear();
    if (!SniffTiff(data)) return DecodeResult::Fail(DecodeError::kUnrecognised, "not a TIFF file");
    TiffReader reader(data);
    ImageInfo info;
    DecodeResult r = reader.Header(limits, info);
    std::vector<uint8_t> raster;
    if (r.ok()) r = reader.Pixels(info, raster);
    if (!r.ok()) return r;
    // libtiff hands out premultiplied colour; over white that is colour + (255 - alpha). RGB (3
    // bytes) overwrites the words (4 bytes) front to back, never ahead of what is still unread.
    const size_t n = raster.size() / 4;
    for (size_t i = 0; i < n; ++i) {
        uint32_t p;
        std::memcpy(&p, &raster[i * 4], 4);
        const unsigned a = TIFFGetA(p);
        const unsigned add = 255u - a;
        const unsigned c[3] = {TIFFGetR(p), TIFFGetG(p), TIFFGetB(p)};
        for (int k = 0; k < 3; ++k)
            raster[i * 3 + k] = uint8_t(c[k] + add > 255u ? 255u : c[k] + add);
    }
    raster.resize(n * 3);
    out.width = info.width;
    out.height = info.height;
    out.format = ImageFormat::TIFF;
    out.rgb = std::move(raster);
    return r;
}

}  // namespace kestrova::codecs
