// PNG through libpng: every colour type and bit depth, interlaced or not, decoded to 24-bit RGB.
// Transparency (an alpha channel or a tRNS chunk) is composed over white, the background the
// kit uses for every format. Sixteen-bit samples are rounded to eight.
//
// libpng reports errors by longjmp; as in the JPEG codec, each libpng call runs inside
// Guarded(), which owns nothing with a destructor, and the row buffers are allocated by the
// caller between the header step and the pixel step.
#include <png.h>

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
    char message[256];
    png_uint_32 width;
    png_uint_32 height;
    size_t sourceRowBytes;  // as stored, before our transforms
    png_bytep* rows;        // height pointers into an RGBA buffer owned by the caller
};

[[noreturn]] void OnError(png_structp png, png_const_charp msg) {
    auto* job = static_cast<PngJob*>(png_get_error_ptr(png));
    std::snprintf(job->message, sizeof job->message, "%s", msg ? msg : "error");
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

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

void StepReadHeader(PngJob& job) {
    png_set_read_fn(job.png, &job, ReadData);
    // Our own pixel limit is checked after the header; libpng's guards chunk sizes.
    png_set_user_limits(job.png, 0x7fffffff, 0x7fffffff);
    png_read_info(job.png, job.info);
    job.width = png_get_image_width(job.png, job.info);
    job.height = png_get_image_height(job.png, job.info);
    job.sourceRowBytes = png_get_rowbytes(job.png, job.info);
    const int colourType = png_get_color_type(job.png, job.info);
    png_set_expand(job.png);    // palette and low-bit grey to 8 bits, tRNS to alpha
    png_set_scale_16(job.png);  // 16-bit samples rounded to 8 bits
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(job.png);
    png_set_add_alpha(job.png, 0xFF, PNG_FILLER_AFTER);  // always RGBA from here on
    png_set_interlace_handling(job.png);
    png_read_update_info(job.png, job.info);
    if (png_get_rowbytes(job.png, job.info) != size_t(job.width) * 4)
        png_error(job.png, "unexpected row layout");
}

void StepReadPixels(PngJob& job) {
    png_read_image(job.png, job.rows);
    png_read_end(job.png, nullptr);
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
        if (!Guarded(job_, StepReadHeader)) return Failure(job_);
        if (!DimensionsAllowed(job_.width, job_.height, limits))
            return DecodeResult::Fail(DecodeError::kTooLarge, "PNG: " + std::to_string(job_.width) +
                                                                  " x " +
                                                                  std::to_string(job_.height) +
                                                                  " is above the pixel limit");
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
    DecodeResult Pixels(std::vector<uint8_t>& rgba) {
        std::vector<png_bytep> rows;
        try {
            rgba.resize(size_t(job_.width) * job_.height * 4);
            rows.resize(job_.height);
        } catch (const std::bad_alloc&) {
            return DecodeResult::Fail(DecodeError::kOutOfMemory, "PNG: no memory for the pixels");
        }
        for (png_uint_32 y = 0; y < job_.height; ++y)
            rows[y] = rgba.data() + size_t(y) * job_.width * 4;
        job_.rows = rows.data();
        if (!Guarded(job_, StepReadPixels)) return Failure(job_);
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
    if (!r.ok()) return r;
    std::vector<uint8_t> rgba;
    r = reader.Pixels(rgba);
    if (!r.ok()) return r;
    // Compose over white in place: RGBA (4 bytes) shrinks to RGB (3 bytes) front to back.
    const size_t n = size_t(info.width) * size_t(info.height);
    for (size_t i = 0; i < n; ++i) {
        const unsigned a = rgba[i * 4 + 3];
        for (int c = 0; c < 3; ++c) {
            const unsigned v = rgba[i * 4 + c];
            rgba[i * 3 + c] = uint8_t((v * a + 255u * (255u - a) + 127u) / 255u);
        }
    }
    rgba.resize(n * 3);
    rgba.shrink_to_fit();
    out.width = info.width;
    out.height = info.height;
    out.format = ImageFormat::PNG;
    out.rgb = std::move(rgba);
    return r;
}

}  // namespace kestrova::codecs
