// PNG through libpng: every colour type and bit depth, interlaced or not, decoded to 24-bit RGB.
// Transparency (an alpha channel or a tRNS chunk) is composed over white, the background the
// kit uses for every format. Sixteen-bit samples are rounded to eight.
//
// libpng reports errors by longjmp; as in the JPEG codec, each libpng call runs inside
// Guarded(), which owns nothing with a destructor, and the row buffers are allocated by the
// caller between the header steps and the pixel step.
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "imaging/codecs/Codecs.h"

namespace kestrova::codecs {

namespace {

struct PngJob {
    png_structp png;
    png_infop info;
    const uint8_t* data;
    size_t size;
    size_t pos;
    bool truncated;
    bool aboveLimits;
    char message[256];
    png_uint_32 maxSide;
    png_uint_32 width;
    png_uint_32 height;
    size_t sourceRowBytes;  // as stored, before our transforms
    int passes;
    uint8_t* rgb;   // width * height * 3, owned by the caller
    uint8_t* rgba;  // one RGBA row, or the whole RGBA picture when interlaced; the caller's
};

[[noreturn]] void OnError(png_structp png, png_const_charp msg) {
    auto* job = static_cast<PngJob*>(png_get_error_ptr(png));
    std::snprintf(job->message, sizeof job->message, "%s", msg ? msg : "error");
    png_longjmp(png, 1);
}

// libpng names an IHDR above the user limits in a warning before it fails on the header.
void OnWarning(png_structp png, png_const_charp msg) {
    auto* job = static_cast<PngJob*>(png_get_error_ptr(png));
    if (msg && std::strstr(msg, "exceeds user limit")) job->aboveLimits = true;
}

void ReadData(png_structp png, png_bytep dest, size_t length) {
    auto* job = static_cast<PngJob*>(png_get_io_ptr(png));
    if (length > job->size - job->pos) {
        job->truncated = true;
        png_error(png, "data end before the image does");
    }
    std::memcpy(dest, job->data + job->pos, length);
    job->pos += length;
}

// The only setjmp of this file. `step` must not own anything with a destructor.
bool Guarded(PngJob& job, void (*step)(PngJob&)) {
    if (setjmp(png_jmpbuf(job.png))) return false;
    step(job);
    return true;
}

void StepReadInfo(PngJob& job) {
    png_set_read_fn(job.png, &job, ReadData);
    // libpng refuses an oversized IHDR itself; the pixel product is ours to check next, before
    // png_read_update_info allocates row buffers for the declared width.
    png_set_user_limits(job.png, job.maxSide, job.maxSide);
    png_set_chunk_malloc_max(job.png, 8'000'000);
    png_read_info(job.png, job.info);
    job.width = png_get_image_width(job.png, job.info);
    job.height = png_get_image_height(job.png, job.info);
    job.sourceRowBytes = png_get_rowbytes(job.png, job.info);
}

void StepTransforms(PngJob& job) {
    const int colourType = png_get_color_type(job.png, job.info);
    png_set_expand(job.png);    // palette and low-bit grey to 8 bits, tRNS to alpha
    png_set_scale_16(job.png);  // 16-bit samples rounded to 8 bits
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(job.png);
    png_set_add_alpha(job.png, 0xFF, PNG_FILLER_AFTER);  // always RGBA from here on
    job.passes = png_set_interlace_handling(job.png);
    png_read_update_info(job.png, job.info);
    if (png_get_rowbytes(job.png, job.info) != size_t(job.width) * 4)
        png_error(job.png, "unexpected row layout");
}

// Composes RGBA over white into RGB; `out` may alias `in` (it never runs ahead of it).
void ComposeOverWhite(const uint8_t* in, uint8_t* out, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i) {
        const unsigned a = in[i * 4 + 3];
        for (int c = 0; c < 3; ++c) {
            const unsigned v = in[i * 4 + c];
            out[i * 3 + c] = uint8_t((v * a + 255u * (255u - a) + 127u) / 255u);
        }
    }
}

// Row by row, so that no table of row pointers is needed (8 bytes a row: more than the
// pixels of a narrow picture). A progressive picture fills the whole RGBA buffer pass by pass.
void StepReadPixels(PngJob& job) {
    const size_t rowBytes = size_t(job.width) * 4;
    if (job.passes > 1) {
        for (int pass = 0; pass < job.passes; ++pass)
            for (png_uint_32 y = 0; y < job.height; ++y)
                png_read_row(job.png, job.rgba + size_t(y) * rowBytes, nullptr);
    } else {
        for (png_uint_32 y = 0; y < job.height; ++y) {
            png_read_row(job.png, job.rgba, nullptr);
            ComposeOverWhite(job.rgba, job.rgb + size_t(y) * job.width * 3, job.width);
        }
    }
    png_read_end(job.png, nullptr);
}

// libpng sizes a chunk's buffer from its declared length before it reads the data, and a length
// above its chunk limit is only a warning there: a few bytes could ask for 2 GB. Every chunk but
// the pixel data must therefore fit in what follows it. Pixel data are read piecewise, so an
// IDAT cut short is left to libpng, which reports it as truncated; the walk ends there, at IEND
// or, with `headerOnly`, at the first IDAT (what a probe reads).
DecodeResult ChunksFit(Bytes data, bool headerOnly) {
    size_t at = 8;
    while (data.size() - at >= 8) {
        const uint32_t length = uint32_t(data[at]) << 24 | uint32_t(data[at + 1]) << 16 |
                                uint32_t(data[at + 2]) << 8 | data[at + 3];
        const bool idat = std::memcmp(&data[at + 4], "IDAT", 4) == 0;
        if (std::memcmp(&data[at + 4], "IEND", 4) == 0 || (idat && headerOnly)) break;
        if (length > 0x7FFFFFFFu)
            return DecodeResult::Fail(DecodeError::kCorrupt, "PNG: chunk length out of range");
        if (uint64_t(length) + 12 > data.size() - at) {
            if (idat) break;
            return DecodeResult::Fail(DecodeError::kTruncated,
                                      "PNG: a chunk runs past the end of the data");
        }
        at += size_t(length) + 12;
    }
    return DecodeResult::Ok();
}

DecodeResult Failure(const PngJob& job) {
    return DecodeResult::Fail(job.truncated ? DecodeError::kTruncated : DecodeError::kCorrupt,
                              std::string("PNG: ") + job.message);
}

class PngReader {
  public:
    PngReader(Bytes data) {
        std::memset(&job_, 0, sizeof job_);
        job_.data = data.data();
        job_.size = data.size();
        job_.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job_, OnError, OnWarning);
        if (job_.png) job_.info = png_create_info_struct(job_.png);
    }
    ~PngReader() { png_destroy_read_struct(&job_.png, job_.info ? &job_.info : nullptr, nullptr); }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    DecodeResult Header(const DecodeLimits& limits, ImageInfo& info) {
        if (!job_.png || !job_.info)
            return DecodeResult::Fail(DecodeError::kOutOfMemory, "PNG: no memory for the reader");
        if (DecodeResult r = ChunksFit({job_.data, job_.size}, true); !r.ok()) return r;
        job_.maxSide = png_uint_32(std::min<uint64_t>(limits.maxSide, 0x7fffffff));
        if (!Guarded(job_, StepReadInfo)) {
            if (job_.aboveLimits)
                return DecodeResult::Fail(DecodeError::kTooLarge,
                                          "PNG: a side is above the limit of " +
                                              std::to_string(job_.maxSide) + " pixels");
            return Failure(job_);
        }
        if (!DimensionsAllowed(job_.width, job_.height, limits))
            return DecodeResult::Fail(DecodeError::kTooLarge, "PNG: " + std::to_string(job_.width) +
                                                                  " x " +
                                                                  std::to_string(job_.height) +
                                                                  " is above the pixel limit");
        if (!Guarded(job_, StepTransforms)) return Failure(job_);
        info = {int(job_.width), int(job_.height), ImageFormat::PNG};
        return DecodeResult::Ok();
    }
    // Deflate packs at most 1032 bytes into one, so data shorter than the filtered rows / 1032
    // cannot hold the picture: refused before the pixel memory is touched.
    DecodeResult EnoughData() const {
        const uint64_t filtered = uint64_t(job_.height) * (uint64_t(job_.sourceRowBytes) + 1);
        if (uint64_t(job_.size - job_.pos) >= filtered / 1032) return DecodeResult::Ok();
        return DecodeResult::Fail(DecodeError::kTruncated,
                                  "PNG: too little data for a " + std::to_string(job_.width) +
                                      " x " + std::to_string(job_.height) + " picture");
    }
    // The picture as RGB into `rgb`; `rgba` is scratch (a row, or the picture when interlaced).
    DecodeResult Pixels(std::vector<uint8_t>& rgb, std::vector<uint8_t>& rgba) {
        const size_t n = size_t(job_.width) * job_.height;
        try {
            if (job_.passes > 1) {
                rgba.resize(n * 4);
            } else {
                rgb.resize(n * 3);
                rgba.resize(size_t(job_.width) * 4);
            }
        } catch (const std::bad_alloc&) {
            return DecodeResult::Fail(DecodeError::kOutOfMemory, "PNG: no memory for the pixels");
        }
        job_.rgb = rgb.data();
        job_.rgba = rgba.data();
        if (!Guarded(job_, StepReadPixels)) return Failure(job_);
        if (job_.passes > 1) {
            // Composed in place, RGBA (4 bytes) shrinking to RGB (3 bytes) front to back; the
            // buffer keeps its capacity rather than being copied once more.
            ComposeOverWhite(rgba.data(), rgba.data(), n);
            rgba.resize(n * 3);
            rgb = std::move(rgba);
        }
        return DecodeResult::Ok();
    }

  private:
    PngJob job_;
};

}  // namespace

bool SniffPng(Bytes data) {
    static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return data.size() >= 8 && std::memcmp(data.data(), kSignature, 8) == 0;
}

DecodeResult ProbePng(Bytes data, ImageInfo& info, const DecodeLimits& limits) {
    info = {};
    if (!SniffPng(data)) return DecodeResult::Fail(DecodeError::kUnrecognised, "not a PNG file");
    PngReader reader(data);
    return reader.Header(limits, info);
}

DecodeResult DecodePng(Bytes data, DecodedImage& out, const DecodeLimits& limits) {
    out.Clear();
    if (!SniffPng(data)) return DecodeResult::Fail(DecodeError::kUnrecognised, "not a PNG file");
    PngReader reader(data);
    ImageInfo info;
    DecodeResult r = reader.Header(limits, info);
    if (r.ok()) r = reader.EnoughData();
    if (r.ok()) r = ChunksFit(data, false);
    if (!r.ok()) return r;
    std::vector<uint8_t> rgb, rgba;
    r = reader.Pixels(rgb, rgba);
    if (!r.ok()) return r;
    out.width = info.width;
    out.height = info.height;
    out.format = ImageFormat::PNG;
    out.rgb = std::move(rgb);
    return r;
}

}  // namespace kestrova::codecs
