// JPEG through libjpeg (the 6b interface of libjpeg-turbo): decoding of baseline, progressive,
// greyscale, RGB and CMYK/YCCK files (Adobe-inverted or plain) to 24-bit RGB, and encoding of
// 24-bit RGB at a quality.
//
// libjpeg reports errors by longjmp. Every libjpeg call runs inside Guarded(), a small function
// whose only local state is the jmp_buf owner it was given: the steps it runs touch plain
// structs and raw buffers that are allocated before and released after, so a longjmp skips no
// destructor. A warning that means the data ran out ("premature end of data") or was cut by a
// marker is promoted to an error: a truncated file must never decode to grey padding.
// Bytes after the end-of-image marker (the facial information record) are never read.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "imaging/codecs/Codecs.h"

namespace kestrova::codecs {

namespace {

// A progressive file can ask for thousands of scans over the same coefficients; real encoders
// write a dozen. Above this the file is refused rather than decoded for minutes.
constexpr int kMaxScans = 500;
constexpr JDIMENSION kRowsPerRead = 16;

struct ErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool truncated;
};

struct DecodeJob {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    jpeg_progress_mgr progress;
    const uint8_t* data;
    size_t size;
    uint8_t* out;  // the first byte of the row at output_scanline
    JDIMENSION rowsWanted;
    JDIMENSION rowsRead;
    uint8_t* scratch;  // one row of output_components, for CMYK
    bool inverted;     // Adobe CMYK/YCCK: stored values are 255 - ink
};

struct EncodeJob {
    jpeg_compress_struct cinfo;
    ErrorManager err;
    const uint8_t* rgb;
    int width;
    int height;
    size_t strideBytes;
    int quality;
    unsigned char* buffer;  // malloc'd by libjpeg; freed by the caller
    unsigned long bufferSize;
};

[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    longjmp(err->jump, 1);
}

void EmitMessage(j_common_ptr cinfo, int msgLevel) {
    if (msgLevel >= 0) return;  // trace messages
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    const int code = cinfo->err->msg_code;
    if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER) {
        err->truncated = code == JWRN_JPEG_EOF;
        ErrorExit(cinfo);
    }
    cinfo->err->num_warnings++;
}

void OutputMessage(j_common_ptr) {}

void ProgressMonitor(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return;
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > kMaxScans) {
        auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
        std::snprintf(err->message, sizeof err->message, "more than %d scans", kMaxScans);
        longjmp(err->jump, 1);
    }
}

void InstallErrors(ErrorManager& err, jpeg_error_mgr*& slot) {
    slot = jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrorExit;
    err.pub.emit_message = EmitMessage;
    err.pub.output_message = OutputMessage;
    err.message[0] = '\0';
    err.truncated = false;
}

// The only setjmp of this file. `step` must not own anything with a destructor.
template <typename Job>
bool Guarded(Job& job, void (*step)(Job&)) {
    if (setjmp(job.err.jump)) return false;
    step(job);
    return true;
}

void StepReadHeader(DecodeJob& job) {
    jpeg_create_decompress(&job.cinfo);
    job.progress.progress_monitor = ProgressMonitor;
    job.cinfo.progress = &job.progress;
    jpeg_mem_src(&job.cinfo, job.data, static_cast<unsigned long>(job.size));
    jpeg_read_header(&job.cinfo, TRUE);
    const J_COLOR_SPACE in = job.cinfo.jpeg_color_space;
    if (in == JCS_CMYK || in == JCS_YCCK) {
        job.cinfo.out_color_space = JCS_CMYK;
        job.inverted = job.cinfo.saw_Adobe_marker;
    } else {
        job.cinfo.out_color_space = JCS_RGB;  // grey, YCbCr and RGB all expand to RGB
        job.inverted = false;
    }
    jpeg_calc_output_dimensions(&job.cinfo);
}

void StepStart(DecodeJob& job) {
    jpeg_start_decompress(&job.cinfo);
}

// Reads up to job.rowsWanted rows at output_scanline into job.out (that row's first byte).
void StepReadRows(DecodeJob& job) {
    const JDIMENSION w = job.cinfo.output_width;
    if (job.cinfo.out_color_space != JCS_CMYK) {
        // Several rows per call let libjpeg upsample straight into our buffer instead of
        // through its spare row.
        JSAMPROW rows[kRowsPerRead];
        for (JDIMENSION i = 0; i < job.rowsWanted; ++i)
            rows[i] = job.out + size_t(i) * w * 3;
        job.rowsRead = jpeg_read_scanlines(&job.cinfo, rows, job.rowsWanted);
        return;
    }
    JSAMPROW target = job.scratch;
    job.rowsRead = jpeg_read_scanlines(&job.cinfo, &target, 1);
    for (JDIMENSION x = 0; job.rowsRead == 1 && x < w; ++x) {
        const uint8_t* s = job.scratch + size_t(x) * 4;
        // Convert ink amounts to light: plain files store ink, Adobe files store 255 - ink.
        const unsigned k = job.inverted ? s[3] : 255u - s[3];
        for (int c = 0; c < 3; ++c) {
            const unsigned v = job.inverted ? s[c] : 255u - s[c];
            job.out[size_t(x) * 3 + c] = uint8_t((v * k + 127) / 255);
        }
    }
}

void StepFinish(DecodeJob& job) {
    jpeg_finish_decompress(&job.cinfo);
}

void StepEncode(EncodeJob& job) {
    jpeg_create_compress(&job.cinfo);
    jpeg_mem_dest(&job.cinfo, &job.buffer, &job.bufferSize);
    job.cinfo.image_width = JDIMENSION(job.width);
    job.cinfo.image_height = JDIMENSION(job.height);
    job.cinfo.input_components = 3;
    job.cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&job.cinfo);
    jpeg_set_quality(&job.cinfo, job.quality, TRUE);
    jpeg_start_compress(&job.cinfo, TRUE);
    while (job.cinfo.next_scanline < job.cinfo.image_height) {
        JSAMPROW row =
            const_cast<JSAMPROW>(job.rgb + size_t(job.cinfo.next_scanline) * job.strideBytes);
        jpeg_write_scanlines(&job.cinfo, &row, 1);
    }
    jpeg_finish_compress(&job.cinfo);
}

DecodeResult LibraryFailure(const ErrorManager& err) {
    return DecodeResult::Fail(err.truncated ? DecodeError::kTruncated : DecodeError::kCorrupt,
                              std::string("JPEG: ") + err.message);
}

// Reads the header into job; the caller destroys job.cinfo afterwards in every case.
DecodeResult ReadHeader(DecodeJob& job, Bytes data, const DecodeLimits& limits, ImageInfo& info) {
    std::memset(&job, 0, sizeof job);
    InstallErrors(job.err, job.cinfo.err);
    job.data = data.data();
    job.size = data.size();
    if (!SniffJpeg(data)) return DecodeResult::Fail(DecodeError::kUnrecognised, "not a JPEG file");
    if (!Guarded(job, StepReadHeader)) return LibraryFailure(job.err);
    const int64_t w = job.cinfo.output_width, h = job.cinfo.output_height;
    if (!DimensionsAllowed(w, h, limits))
        return DecodeResult::Fail(
            DecodeError::kTooLarge,
            "JPEG: " + std::to_string(w) + " x " + std::to_string(h) + " is above the pixel limit");
    info = {int(w), int(h), ImageFormat::JPEG};
    return DecodeResult::Ok();
}

}  // namespace

bool SniffJpeg(Bytes data) {
    return data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

DecodeResult ProbeJpeg(Bytes data, ImageInfo& info, const DecodeLimits& limits) {
    info = {};
    DecodeJob job;
    DecodeResult r = ReadHeader(job, data, limits, info);
    jpeg_destroy_decompress(&job.cinfo);
    if (!r.ok()) info = {};
    return r;
}

DecodeResult DecodeJpeg(Bytes data, DecodedImage& out, const DecodeLimits& limits) {
    out.Clear();
    DecodeJob job;
    ImageInfo info;
    DecodeResult r = ReadHeader(job, data, limits, info);
    // Huffman coding spends a bit at least on every 8 x 8 block's DC value, so a file cannot
    // hold more than 512 pixels a byte; arithmetic coding can go further. Shorter data is refused
    // before libjpeg sizes its buffers (a progressive file's take the whole picture) and ours.
    if (r.ok() && !DataCanHold(uint64_t(info.width) * uint64_t(info.height), data.size(),
                               job.cinfo.arith_code ? 65536 : 1024))
        r = DecodeResult::Fail(DecodeError::kTruncated,
                               "JPEG: too little data for a " + std::to_string(info.width) + " x " +
                                   std::to_string(info.height) + " picture");
    if (r.ok() && !Guarded(job, StepStart)) r = LibraryFailure(job.err);
    // The buffer is reserved whole but filled as rows arrive, so a file that declares a big
    // picture and then ends early costs address space, not touched memory.
    std::vector<uint8_t> pixels, scratch;
    const size_t rowBytes = size_t(info.width) * 3;
    if (r.ok()) {
        try {
            pixels.reserve(rowBytes * size_t(info.height));
            if (job.cinfo.out_color_space == JCS_CMYK) scratch.resize(size_t(info.width) * 4);
        } catch (const std::bad_alloc&) {
            r = DecodeResult::Fail(DecodeError::kOutOfMemory, "JPEG: no memory for the pixels");
        }
    }
    job.scratch = scratch.data();
    const bool cmyk = job.cinfo.out_color_space == JCS_CMYK;
    while (r.ok() && job.cinfo.output_scanline < job.cinfo.output_height) {
        const JDIMENSION y = job.cinfo.output_scanline;
        job.rowsWanted = cmyk ? 1 : std::min<JDIMENSION>(kRowsPerRead, job.cinfo.output_height - y);
        pixels.resize(rowBytes * (size_t(y) + job.rowsWanted));  // within the reservation
        job.out = pixels.data() + rowBytes * y;
        job.rowsRead = 0;
        if (!Guarded(job, StepReadRows))
            r = LibraryFailure(job.err);
        else if (job.rowsRead == 0)
            r = DecodeResult::Fail(DecodeError::kTruncated, "JPEG: no more rows");
    }
    if (r.ok() && !Guarded(job, StepFinish)) r = LibraryFailure(job.err);
    jpeg_destroy_decompress(&job.cinfo);
    if (!r.ok()) return r;
    pixels.resize(rowBytes * size_t(info.height));
    out.width = info.width;
    out.height = info.height;
    out.format = ImageFormat::JPEG;
    out.rgb = std::move(pixels);
    return r;
}

DecodeResult EncodeJpeg(const uint8_t* rgb, int width, int height, size_t strideBytes, int quality,
                        std::vector<uint8_t>& out) {
    out.clear();
    if (rgb == nullptr || width <= 0 || height <= 0 || width > JPEG_MAX_DIMENSION ||
        height > JPEG_MAX_DIMENSION || strideBytes < size_t(width) * 3)
        return DecodeResult::Fail(DecodeError::kUnsupported, "JPEG: nothing to encode");
    EncodeJob job;
    std::memset(&job, 0, sizeof job);
    InstallErrors(job.err, job.cinfo.err);
    job.rgb = rgb;
    job.width = width;
    job.height = height;
    job.strideBytes = strideBytes;
    job.quality = quality < 1 ? 1 : quality > 100 ? 100 : quality;
    const bool ok = Guarded(job, StepEncode);
    jpeg_destroy_compress(&job.cinfo);
    DecodeResult r = DecodeResult::Ok();
    if (!ok) {
        r = DecodeResult::Fail(DecodeError::kCorrupt, std::string("JPEG: ") + job.err.message);
    } else {
        try {
            out.assign(job.buffer, job.buffer + job.bufferSize);
        } catch (const std::bad_alloc&) {
            r = DecodeResult::Fail(DecodeError::kOutOfMemory, "JPEG: no memory for the output");
        }
    }
    std::free(job.buffer);
    return r;
}

}  // namespace kestrova::codecs
