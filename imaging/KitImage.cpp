// Pixel storage and the geometric operations of the kit image. Decoding and encoding go through
// the codecs; drawing goes through the canvas.
#include "imaging/KitImage.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <utility>

namespace kestrova {

namespace {
// Atomic because SetMaxPixels may run while another thread decodes. A new limit counts only for
// later size checks; images that already exist keep their pixels.
std::atomic<uint64_t> g_maxPixels{KitImage::kDefaultMaxPixels};  // read by decodes on any thread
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
      id_(other.id_),
      lastError_(std::move(other.lastError_)) {
    // IsValid() looks at the size alone, so without this the source would still pass as valid with
    // a null pixels_, which GetPixelColor dereferences.
    other.Destroy();
}

KitImage& KitImage::operator=(KitImage&& other) noexcept {
    // Without this test a self-move would end in Destroy() and lose the picture.
    if (this == &other) return *this;
    width_ = other.width_;
    height_ = other.height_;
    format_ = other.format_;
    jpegQuality_ = other.jpegQuality_;
    pixels_ = std::move(other.pixels_);
    id_ = other.id_;
    lastError_ = std::move(other.lastError_);
    other.Destroy();
    return *this;
}

bool KitImage::Create(int width, int height, int bitsPerPixel, ImageFormat format) {
    // Emptying first means that a refused size leaves an empty image, not the old picture. The
    // JPEG quality survives.
    Destroy();
    if (bitsPerPixel != 24 || !codecs::DimensionsAllowed(width, height, Limits())) return false;
    width_ = width;
    height_ = height;
    format_ = format;
    try {
        pixels_ = std::make_shared<Pixels_>(size_t(width) * size_t(height) * 3, uint8_t(0));
    } catch (const std::bad_alloc&) {
        // The size is already set here and must not outlive the failed allocation.
        Destroy();
        return false;
    }
    return true;
}

// Expects rgb to hold width * height * 3 bytes; nothing here checks it. The pixels go into a new
// buffer, so copies sharing the old one keep their picture.
void KitImage::Assign(codecs::DecodedImage&& decoded) {
    width_ = decoded.width;
    height_ = decoded.height;
    format_ = decoded.format;
    pixels_ = std::make_shared<Pixels_>(std::move(decoded.rgb));
    id_ = 0;
    decoded.Clear();
}

// The counter is shared by the whole process and starts handing out at 1, which leaves 0 to mean
// "not asked yet". A copy made before the first call gets its own number, so different numbers do
// not prove different pixels.
uint64_t KitImage::ContentId() const {
    static std::atomic<uint64_t> last{0};
    if (!IsValid()) return 0;
    if (id_ == 0) id_ = ++last;
    return id_;
}

void KitImage::Unshare() {
    pixels_ = std::make_shared<Pixels_>(*pixels_);
}

bool KitImage::Rotate(int degrees) {
    if (degrees != 90 && degrees != -90) return false;
    if (!IsValid()) return false;
    const int w = width_, h = height_;
    std::vector<uint8_t> out;
    try {
        out.resize(pixels_->size());
    } catch (const std::bad_alloc&) {
        return false;  // unchanged
    }
    // Storage rows are top-first: source (col c, row r) goes to (h-1-r, c) for clockwise,
    // (r, w-1-c) for counter-clockwise, in an image h wide and w high. The copy walks square
    // tiles so that both the rows read and the rows written stay in cache.
    constexpr int kTile = 32;
    const bool clockwise = degrees == 90;
    const uint8_t* src = pixels_->data();
    uint8_t* dst = out.data();
    for (int r0 = 0; r0 < h; r0 += kTile) {
        const int r1 = std::min(r0 + kTile, h);
        for (int c0 = 0; c0 < w; c0 += kTile) {
            const int c1 = std::min(c0 + kTile, w);
            for (int c = c0; c < c1; ++c) {
                // Example for a 3 x 2 image turned clockwise: source column 2, row 1 lands in
                // column 0, row 2 of the 2 x 3 result, at byte (2 * 2 + 0) * 3 = 12.
                const int nr = clockwise ? c : w - 1 - c;
                uint8_t* drow = dst + size_t(nr) * h * 3;
                for (int r = r0; r < r1; ++r) {
                    const uint8_t* sp = src + (size_t(r) * w + c) * 3;
                    uint8_t* dp = drow + size_t(clockwise ? h - 1 - r : r) * 3;
                    dp[0] = sp[0];
                    dp[1] = sp[1];
                    dp[2] = sp[2];
                }
            }
        }
    }
    try {
        pixels_ = std::make_shared<Pixels_>(std::move(out));
    } catch (const std::bad_alloc&) {
        return false;  // unchanged
    }
    // Swapped only once the new buffer is in place, so size and pixels still match after a
    // failure.
    std::swap(width_, height_);
    // This path bypasses MutablePixels(), which otherwise clears the number.
    id_ = 0;
    return true;
}

bool KitImage::Rotate180() {
    if (!IsValid()) return false;
    // Half a turn reverses the order of the pixels.
    uint8_t* p = MutablePixels();
    // With 3 x 2 pixels the swaps are 0-5, 1-4 and 2-3; an odd count leaves the middle pixel
    // alone. IsValid() ensures at least one pixel, so j cannot wrap below zero.
    for (size_t i = 0, j = size_t(width_) * size_t(height_) - 1; i < j; ++i, --j) {
        uint8_t* a = p + i * 3;
        uint8_t* b = p + j * 3;
        std::swap(a[0], b[0]);
        std::swap(a[1], b[1]);
        std::swap(a[2], b[2]);
    }
    return true;
}

bool KitImage::MirrorHorizontal() {
    if (!IsValid()) return false;
    uint8_t* p = MutablePixels();
    for (int r = 0; r < height_; ++r) {
        uint8_t* row = p + size_t(r) * width_ * 3;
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
    // Drops only this image's share; copies still holding the buffer keep it alive.
    pixels_.reset();
    id_ = 0;
}

}  // namespace kestrova
