// The kit image: an owned 24-bit picture with the operations photos and facial images need.
//
// Kit coordinates count rows from the BOTTOM: kit position (x, y) is the picture's row
// height - 1 - y. Engine planes count from the top, so every copy between the two flips rows.
// Storage is red, green, blue per pixel with the top row first (see View()).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/Canvas.h"
#include "imaging/ImageFormat.h"
#include "imaging/codecs/Codecs.h"

namespace kestrova {

// Blue, green, red, alpha, as the kit passes a colour with alpha.
struct RgbQuad {
    uint8_t blue = 0;
    uint8_t green = 0;
    uint8_t red = 0;
    uint8_t alpha = 0;
    friend bool operator==(const RgbQuad&, const RgbQuad&) = default;
};

class KitImage {
  public:
    static constexpr int kDefaultJpegQuality = 90;

    KitImage() = default;
    // Constructs from a file; IsValid() tells whether it decoded.
    explicit KitImage(const std::string& path);
    // Copies are independent: pixels, size, format and JPEG quality. Self-assignment does nothing.
    // A copy shares the pixels until either image changes them (copy on write): the control keeps
    // copies of its photo (to put back after a cancelled dialog, for its saved state) that are
    // seldom written, and a photo's pixels are the largest thing a run holds.
    KitImage(const KitImage&) = default;
    KitImage& operator=(const KitImage&) = default;
    // A moved-from image is empty (not a size without pixels).
    KitImage(KitImage&& other) noexcept;
    KitImage& operator=(KitImage&& other) noexcept;

    // The kit's pixel limit: Create and every decode refuse width * height above it (a decoder
    // from the header, before pixel memory is allocated). 100 megapixels unless set; applies to
    // every kit image of the process.
    static constexpr uint64_t kDefaultMaxPixels = 100'000'000;
    static void SetMaxPixels(uint64_t maxPixels);
    static uint64_t MaxPixels();
    static codecs::DecodeLimits Limits() { return {MaxPixels()}; }

    // A width x height 24-bit image (the system creates 120 x 160, format BMP). Pixel content is
    // zero. False (and empty) for a non-positive size or one above the pixel limit.
    bool Create(int width, int height, int bitsPerPixel = 24,
                ImageFormat format = ImageFormat::BMP);

    // Decodes a file, the format found from its content (JPEG, PNG, GIF, TIFF, BMP, ICO, TGA,
    // PCX, WBMP, WMF). False and an empty image on any failure; LastError() says why (kIo when
    // the file cannot be read). JPEG data is read up to its end marker: bytes after it (the
    // facial information record) are ignored.
    bool Load(const std::string& path);
    bool LoadMemory(const uint8_t* data, size_t size);
    const codecs::DecodeResult& LastError() const { return lastError_; }

    // Encodes as JPEG at JpegQuality(). Only ImageFormat::JPEG is written. The JPEG goes to a
    // temporary file beside `path` that is renamed over it once complete, so a failure (empty
    // image, unwritable folder, full disk) returns false and leaves any earlier file at `path`
    // as it was and no partial file behind. A new file gets the usual 0666 & ~umask mode; a
    // replaced one keeps its mode.
    bool Save(const std::string& path, ImageFormat format = ImageFormat::JPEG) const;
    // The same JPEG into memory; `out` is empty on failure.
    bool EncodeJpeg(std::vector<uint8_t>& out) const;
    // Quality 1 to 100 (clamped) for the next JPEG save; 90 unless set.
    void SetJpegQuality(int quality) {
        jpegQuality_ = quality < 1 ? 1 : quality > 100 ? 100 : quality;
    }
    int JpegQuality() const { return jpegQuality_; }

    int Width() const { return width_; }    // 0 when empty
    int Height() const { return height_; }  // 0 when empty
    int BitsPerPixel() const { return IsValid() ? 24 : 0; }
    ImageFormat Format() const { return format_; }
    bool IsValid() const { return width_ > 0 && height_ > 0; }

    // Kit coordinates (rows from the bottom). Get requires a position inside the image (outside
    // it answers black); the alpha byte is 0. Set ignores a position outside the image.
    // Inline: the control reads and writes whole photos pixel by pixel.
    RgbQuad GetPixelColor(int x, int y) const {
        if (x < 0 || y < 0 || x >= width_ || y >= height_) return {};
        const uint8_t* p = pixels_->data() + Offset(x, y);
        return {p[2], p[1], p[0], 0};
    }
    void SetPixelColor(int x, int y, RgbQuad colour) {
        if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
        uint8_t* p = MutablePixels() + Offset(x, y);
        p[0] = colour.red;
        p[1] = colour.green;
        p[2] = colour.blue;
    }
    void SetPixelColor(int x, int y, Colour packed) {  // red + 256 green + 65536 blue
        SetPixelColor(x, y, RgbQuad{BlueOf(packed), GreenOf(packed), RedOf(packed), 0});
    }

    // Turns the picture in place by +90 (clockwise as seen) or -90 degrees; other angles
    // return false and change nothing.
    bool Rotate(int degrees);
    bool Rotate180();
    // Mirrors left-right in place.
    bool MirrorHorizontal();

    // Scales the whole image onto dest (plain copy, or smoothed).
    void Draw(Canvas& canvas, const Rect& dest, bool smooth = false) const;

    // Releases the pixels; the image is empty afterwards.
    void Destroy();

    ImageView View() const { return {Pixels(), width_, height_, width_ * 3}; }
    // Equal non-zero answers mean equal pixels and size: a number taken when first asked after
    // a change (every write, turn, load or release makes the next answer a new one); copies
    // answer alike until one of them changes. 0 for an empty image.
    uint64_t ContentId() const;
    // Takes over decoded pixels (top row first).
    void Assign(codecs::DecodedImage&& decoded);

  private:
    using Pixels_ = std::vector<uint8_t>;
    const uint8_t* Pixels() const { return pixels_ ? pixels_->data() : nullptr; }
    // The pixels for writing, copied first when another image shares them (throws
    // std::bad_alloc without memory for the copy).
    uint8_t* MutablePixels() {
        id_ = 0;
        if (pixels_.use_count() > 1) Unshare();
        return pixels_->data();
    }
    void Unshare();

    size_t Offset(int x, int yFromBottom) const {
        return (size_t(height_ - 1 - yFromBottom) * size_t(width_) + size_t(x)) * 3;
    }

    int width_ = 0;
    int height_ = 0;
    ImageFormat format_ = ImageFormat::Unknown;
    int jpegQuality_ = kDefaultJpegQuality;
    std::shared_ptr<Pixels_> pixels_;  // RGB, top row first; null when empty
    mutable uint64_t id_ = 0;          // ContentId; 0 until asked after a change
    codecs::DecodeResult lastError_;
};

}  // namespace kestrova
