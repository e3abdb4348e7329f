// Pixel storage and the geometric operations of the kit image. Decoding and encoding go through
// the codecs; drawing goes through the canvas.
#include "imaging/KitImage.h"

#include <new>
#include <utility>

namespace kestrova {

namespace {
uint64_t g_maxPixels = KitImage::kDefaultMaxPixels;
}

void KitImage::SetMaxPixels(uint64_t maxPixels) {
    g_maxPixels = maxPixels;
}
uint64_t KitImage::MaxPixels() {
    return g_maxPixels;
}

KitImage::KitImage(const std::string& path) {
    Load(path);
}

KitImage::KitImage(KitImage&& other) noexcept
    : width_(other.width_),
      height_(other.height_),
      format_(other.format_),
      jpegQuality_(other.jpegQuality_),
      pixels_(std::move(other.pixels_)),
      lastError_(std::move(other.lastError_)) {
    other.Destroy();
}

KitImage& KitImage::operator=(KitImage&& other) noexcept {
    if (this == &other) return *this;
    width_ = other.width_;
    height_ = other.height_;
    format_ = other.format_;
    jpegQuality_ = other.jpegQuality_;
    pixels_ = std::move(other.pixels_);
    lastError_ = std::move(other.lastError_);
    other.Destroy();
    return *this;
}

bool KitImage::Create(int width, int height, int bitsPerPixel, ImageFormat format) {
    Destroy();
    if (bitsPerPixel != 24 || !codecs::DimensionsAllowed(width, height, Limits())) return false;
    width_ = width;
    height_ = height;
    format_ = format;
    try {
        pixels_.assign(size_t(width) * size_t(height) * 3, 0);
    } catch (const std::bad_alloc&) {
        Destroy();
        return false;
    }
    return true;
}

void KitImage::Assign(codecs::DecodedImage&& decoded) {
    width_ = decoded.width;
    height_ = decoded.height;
    format_ = decoded.format;
    pixels_ = std::move(decoded.rgb);
    decoded.Clear();
}

bool KitImage::Rotate(int degrees) {
    if (degrees != 90 && degrees != -90) return false;
    if (!IsValid()) return false;
    const int w = width_, h = height_;
    std::vector<uint8_t> out;
    try {
        out.resize(pixels_.size());
    } catch (const std::bad_alloc&) {
        return false;  // unchanged
    }
    // Storage rows are top-first: source (col c, row r) goes to (h-1-r, c) for clockwise,
    // (r, w-1-c) for counter-clockwise, in an image h wide and w high.
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            const uint8_t* s = &pixels_[(size_t(r) * w + c) * 3];
            int nc = degrees == 90 ? h - 1 - r : r;
            int nr = degrees == 90 ? c : w - 1 - c;
            uint8_t* d = &out[(size_t(nr) * h + nc) * 3];
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
        }
    }
    pixels_ = std::move(out);
    std::swap(width_, height_);
    return true;
}

bool KitImage::Rotate180() {
    if (!IsValid()) return false;
    const size_t n = size_t(width_) * size_t(height_);
    for (size_t i = 0, j = n - 1; i < j; ++i, --j) {
        for (int k = 0; k < 3; ++k)
            std::swap(pixels_[i * 3 + k], pixels_[j * 3 + k]);
    }
    return true;
}

bool KitImage::MirrorHorizontal() {
    if (!IsValid()) return false;
    for (int r = 0; r < height_; ++r) {
        uint8_t* row = &pixels_[size_t(r) * width_ * 3];
        for (int i = 0, j = width_ - 1; i < j; ++i, --j) {
            for (int k = 0; k < 3; ++k)
                std::swap(row[i * 3 + k], row[j * 3 + k]);
        }
    }
    return true;
}

void KitImage::Draw(Canvas& canvas, const Rect& dest, bool smooth) const {
    if (!IsValid()) return;
    canvas.DrawImage(View(), dest, smooth);
}

void KitImage::Destroy() {
    width_ = height_ = 0;
    format_ = ImageFormat::Unknown;
    pixels_.clear();
    pixels_.shrink_to_fit();
}

}  // namespace kestrova
