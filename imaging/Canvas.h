// The drawing surface the kit image, the control and the dialogs draw on. The Qt host implements
// it on QPainter; tests use a canvas that records the calls or paints into a QImage.
//
// Coordinates are device pixels, x to the right and y down. Rectangles are half-open on the right
// and bottom (right and bottom are the first column and row outside), as window rectangles are.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrova {

struct Point {
    int x = 0;
    int y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;   // exclusive
    int bottom = 0;  // exclusive
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool Contains(Point p) const {
        return p.x >= left && p.x < right && p.y >= top && p.y < bottom;
    }
    friend bool operator==(const Rect&, const Rect&) = default;
};

// A colour as a packed value red + 256 * green + 65536 * blue.
using Colour = uint32_t;
constexpr Colour MakeColour(uint8_t red, uint8_t green, uint8_t blue) {
    return Colour(red) | (Colour(green) << 8) | (Colour(blue) << 16);
}
constexpr uint8_t RedOf(Colour c) {
    return uint8_t(c & 0xFF);
}
constexpr uint8_t GreenOf(Colour c) {
    return uint8_t((c >> 8) & 0xFF);
}
constexpr uint8_t BlueOf(Colour c) {
    return uint8_t((c >> 16) & 0xFF);
}

// Non-owning view of 24-bit pixels: red, green, blue per pixel, the first row is the top row,
// rows strideBytes apart.
struct ImageView {
    const uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int strideBytes = 0;
};

// A font as the resources describe it: face name, cell height and average character width in
// pixels (0: the face's own), weight 100 to 900 (400 normal, 700 bold).
struct FontSpec {
    std::string face;
    int height = 0;
    int width = 0;
    int weight = 400;
};

class Canvas {
  public:
    virtual ~Canvas() = default;

    virtual void FillRect(const Rect& r, Colour c) = 0;
    // Outline drawn inside r with the given pen width.
    virtual void FrameRect(const Rect& r, Colour c, int penWidth) = 0;
    virtual void Line(Point from, Point to, Colour c, int penWidth) = 0;
    // Closed polygon outline (the last point joins the first).
    virtual void Polygon(const std::vector<Point>& points, Colour c, int penWidth) = 0;
    // UTF-8 text with a transparent background, its top-left corner at `at`. `font` is the face
    // name the resources give; a host substitutes an installed face with the same script.
    virtual void Text(Point at, const std::string& text, const std::string& font, int pixelHeight,
                      Colour c) = 0;
    // Text in a fully described font; a surface that cannot honour width or weight draws Text.
    virtual void StyledText(Point at, const std::string& text, const FontSpec& font, Colour c) {
        Text(at, text, font.face, font.height, c);
    }
    // The advance width of text in pixels. Surfaces without metrics answer half the height per
    // character (UTF-8 continuation bytes do not count).
    virtual int TextWidth(const std::string& text, const FontSpec& font) {
        int chars = 0;
        for (unsigned char ch : text)
            chars += (ch & 0xC0) != 0x80;
        return chars * (font.width > 0 ? font.width : font.height / 2);
    }
    // The whole image scaled to fill dest; smooth asks for filtered (halftone) scaling.
    virtual void DrawImage(const ImageView& image, const Rect& dest, bool smooth) = 0;
    // The standard push-button frame around r, sunken when pressed.
    virtual void ButtonFrame(const Rect& r, bool pressed) = 0;
    // Vertical gradient from top to bottom colour. Returns false when the surface cannot do it;
    // the caller then draws the bands itself.
    virtual bool GradientFillVertical(const Rect& r, Colour top, Colour bottom) = 0;
};

}  // namespace kestrova
