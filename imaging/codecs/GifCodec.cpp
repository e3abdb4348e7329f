// GIF through giflib: the first frame only, interlaced or not, with its local palette or the
// global one, drawn onto the logical screen.
//
// Background: the area of the screen that the first frame does not cover and the frame's
// transparent pixels are WHITE (the GIF background colour index is ignored, as browsers do).
// A screen smaller than the frame is grown to hold it. A file without any palette is read with a
// grey ramp; a pixel index beyond the palette is black. Only records up to the end of the first
// frame are read, so the rest of an animation costs nothing.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>

#include "imaging/codecs/Codecs.h"

namespace kestrova::codecs {

namespace {

struct Source {
    const uint8_t* data;
    size_t size;
    size_t pos;
    bool ranOut;
};

int ReadInput(GifFileType* gif, GifByteType* dest, int length) {
    auto* src = static_cast<Source*>(gif->UserData);
    if (length <= 0) return 0;
    size_t n = size_t(length);
    if (n > src->size - src->pos) {
        n = src->size - src->pos;
        src->ranOut = true;
    }
    std::memcpy(dest, src->data + src->pos, n);
    src->pos += n;
    return int(n);
}

struct FrameHeader {
    int screenWidth = 0;
    int screenHeight = 0;
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool interlaced = false;
    int transparent = -1;  // palette index, or -1
};

class GifReader {
  public:
    explicit GifReader(Bytes data) : source_{data.data(), data.size(), 0, false} {
        int error = 0;
        gif_ = DGifOpen(&source_, ReadInput, &error);
        if (!gif_) openError_ = error;
    }
    ~GifReader() {
        if (gif_) DGifCloseFile(gif_, nullptr);
    }
    GifReader(const GifReader&) = delete;
    GifReader& operator=(const GifReader&) = delete;

    // Reads records up to the first image descriptor.
    DecodeResult Header(FrameHeader& h) {
        if (!gif_) return Failure(openError_);
        h.screenWidth = gif_->SWidth;
        h.screenHeight = gif_->SHeight;
        for (;;) {
            GifRecordType type;
            if (DGifGetRecordType(gif_, &type) == GIF_ERROR) return Failure(gif_->Error);
            if (type == TERMINATE_RECORD_TYPE)
                return DecodeResult::Fail(DecodeError::kCorrupt, "GIF: the file holds no image");
            if (type == EXTENSION_RECORD_TYPE) {
                int code = 0;
                GifByteType* block = nullptr;
                if (DGifGetExtension(gif_, &code, &block) == GIF_ERROR) return Failure(gif_->Error);
                bool first = true;
                while (block) {
                    // The graphics control block that precedes the frame carries transparency.
                    if (first && code == GRAPHICS_EXT_FUNC_CODE && block[0] >= 4) {
                        GraphicsControlBlock gcb;
                        if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK)
                            h.transparent = gcb.TransparentColor;
                    }
                    first = false;
                    if (DGifGetExtensionNext(gif_, &block) == GIF_ERROR)
                        return Failure(gif_->Error);
                }
                continue;
            }
            if (type == IMAGE_DESC_RECORD_TYPE) {
                if (DGifGetImageDesc(gif_) == GIF_ERROR) return Failure(gif_->Error);
                const GifImageDesc& d = gif_->Image;
                if (d.Width <= 0 || d.Height <= 0 || d.Left < 0 || d.Top < 0)
                    return DecodeResult::Fail(DecodeError::kCorrupt, "GIF: empty first frame");
                h.left = d.Left;
                h.top = d.Top;
                h.width = d.Width;
                h.height = d.Height;
                h.interlaced = d.Interlace;
                // A screen that cannot hold the frame is grown to do so.
                h.screenWidth = std::max(h.screenWidth, d.Left + d.Width);
                h.screenHeight = std::max(h.screenHeight, d.Top + d.Height);
                return DecodeResult::Ok();
            }
            return DecodeResult::Fail(DecodeError::kCorrupt, "GIF: unknown record");
        }
    }

    // The frame's palette indices, top row first; the caller sized `indices`.
    DecodeResult Indices(const FrameHeader& h, std::vector<uint8_t>& indices) {
        static constexpr int kPassStart[4] = {0, 4, 2, 1};
        static constexpr int kPassStep[4] = {8, 8, 4, 2};
        const int passes = h.interlaced ? 4 : 1;
        for (int pass = 0; pass < passes; ++pass) {
            const int start = h.interlaced ? kPassStart[pass] : 0;
            const int step = h.interlaced ? kPassStep[pass] : 1;
            for (int y = start; y < h.height; y += step) {
                if (DGifGetLine(gif_, indices.data() + size_t(y) * h.width, h.width) == GIF_ERROR)
                    return Failure(gif_->Error);
            }
        }
        return DecodeResult::Ok();
    }

    const ColorMapObject* Palette() const {
        if (gif_->Image.ColorMap) return gif_->Image.ColorMap;
        return gif_->SColorMap;
    }

  private:
    DecodeResult Failure(int code) const {
        const char* text = GifErrorString(code);
        std::string message = std::string("GIF: ") + (text ? text : "unknown error");
        const bool truncated =
            source_.ranOut || code == D_GIF_ERR_READ_FAILED || code == D_GIF_ERR_EOF_TOO_SOON;
        return DecodeResult::Fail(truncated ? DecodeError::kTruncated : DecodeError::kCorrupt,
                                  message);
    }

    Source source_;
    GifFileType* gif_ = nullptr;
    int openError_ = 0;
};

DecodeResult Limit(const FrameHeader& h, const DecodeLimits& limits) {
    if (DimensionsAllowed(h.screenWidth, h.screenHeight, limits)) return DecodeResult::Ok();
    return DecodeResult::Fail(DecodeError::kTooLarge, "GIF: " + std::to_string(h.screenWidth) +
                                                          " x " + std::to_string(h.screenHeight) +
                                                          " is above the pixel limit");
}

// A 12-bit LZW code stands for 4096 pixels at most, so fewer than screen / 4096 bytes cannot
// make a picture of that screen: refused before the frame and the screen are allocated.
DecodeResult EnoughData(const FrameHeader& h, size_t bytes) {
    if (DataCanHold(uint64_t(h.screenWidth) * uint64_t(h.screenHeight), bytes, 4096))
        return DecodeResult::Ok();
    return DecodeResult::Fail(DecodeError::kTruncated,
                              "GIF: too little data for a " + std::to_string(h.screenWidth) +
                                  " x " + std::to_string(h.screenHeight) + " picture");
}

}  // namespace

bool SniffGif(Bytes data) {
    return data.size() >= 6 && (std::memcmp(data.data(), "GIF87a", 6) == 0 ||
                                std::memcmp(data.data(), "GIF89a", 6) == 0);
}

DecodeResult ProbeGif(Bytes data, ImageInfo& info, const DecodeLimits& limits) {
    info = {};
    if (!SniffGif(data)) return DecodeResult::Fail(DecodeError::kUnrecognised, "not a GIF file");
    GifReader reader(data);
    FrameHeader h;
    DecodeResult r = reader.Header(h);
    if (r.ok()) r = Limit(h, limits);
    if (r.ok()) info = {h.screenWidth, h.screenHeight, ImageFormat::GIF};
    return r;
}

DecodeResult DecodeGif(Bytes data, DecodedImage& out, const DecodeLimits& limits) {
    out.Clear();
    if (!SniffGif(data)) return DecodeResult::Fail(DecodeError::kUnrecognised, "not a GIF file");
    GifReader reader(data);
    FrameHeader h;
    DecodeResult r = reader.Header(h);
    if (r.ok()) r = Limit(h, limits);
    if (r.ok()) r = EnoughData(h, data.size());
    // The frame itself lies within the screen, so it is within the limit too. The screen is
    // allocated only once the frame's data proved complete.
    std::vector<uint8_t> indices, rgb;
    try {
        if (r.ok()) indices.resize(size_t(h.width) * size_t(h.height));
        if (r.ok()) r = reader.Indices(h, indices);
        if (r.ok()) rgb.assign(size_t(h.screenWidth) * size_t(h.screenHeight) * 3, 0xFF);
    } catch (const std::bad_alloc&) {
        r = DecodeResult::Fail(DecodeError::kOutOfMemory, "GIF: no memory for the pixels");
    }
    if (!r.ok()) return r;

    GifColorType grey[256];
    const GifColorType* colours = grey;
    int count = 256;
    if (const ColorMapObject* map = reader.Palette(); map && map->Colors && map->ColorCount > 0) {
        colours = map->Colors;
        count = map->ColorCount;
    } else {
        for (int i = 0; i < 256; ++i)
            grey[i] = {GifByteType(i), GifByteType(i), GifByteType(i)};
    }
    for (int y = 0; y < h.height; ++y) {
        const uint8_t* src = indices.data() + size_t(y) * h.width;
        uint8_t* dst = rgb.data() + ((size_t(h.top) + y) * h.screenWidth + h.left) * 3;
        for (int x = 0; x < h.width; ++x, dst += 3) {
            const int index = src[x];
            if (index == h.transparent) continue;  // stays white
            if (index >= count) {
                dst[0] = dst[1] = dst[2] = 0;
                continue;
            }
            dst[0] = colours[index].Red;
            dst[1] = colours[index].Green;
            dst[2] = colours[index].Blue;
        }
    }
    out.width = h.screenWidth;
    out.height = h.screenHeight;
    out.format = ImageFormat::GIF;
    out.rgb = std::move(rgb);
    return r;
}

}  // namespace kestrova::codecs
