// A canvas that records every call, for tests of what the control and the dialogs draw. Text is
// measured at a fixed width per character so that layout is predictable.
#pragma once

#include <string>
#include <vector>

#include "imaging/Canvas.h"

namespace kestrova::test {

// One record serves all kinds of call. Fields that a kind does not use keep their defaults, so a
// test should check the kind before it reads the others.
struct DrawCall {
    enum Kind { kFill, kFrame, kLine, kPolygon, kText, kImage, kButtonFrame, kGradient };
    Kind kind = kFill;
    Rect rect{};
    Colour colour = 0;
    // The bottom colour of a gradient, whose top colour is in colour above; other calls leave it
    // 0.
    Colour colour2 = 0;
    // The pen of frames, lines and polygons. A button frame has no pen and stores 1 here when
    // pressed.
    int penWidth = 0;
    std::vector<Point> points;
    std::string text;
    FontSpec font;
    ImageView image{};
    bool smooth = false;
};

class RecordingCanvas : public Canvas {
    static DrawCall Call(DrawCall::Kind kind, const Rect& r = {}, Colour c = 0, Colour c2 = 0,
                         int pen = 0) {
        DrawCall call;
        call.kind = kind;
        call.rect = r;
        call.colour = c;
        call.colour2 = c2;
        call.penWidth = pen;
        return call;
    }

  public:
    // Set to false to act as a device without the gradient primitive.
    bool gradientAvailable = true;
    int charWidth = 8;
    // In drawing order, which First and All rely on.
    std::vector<DrawCall> calls;

    void FillRect(const Rect& r, Colour c) override {
        calls.push_back(Call(DrawCall::kFill, r, c));
    }
    void FrameRect(const Rect& r, Colour c, int pen) override {
        calls.push_back(Call(DrawCall::kFrame, r, c, 0, pen));
    }
    void Line(Point a, Point b, Colour c, int pen) override {
        DrawCall call = Call(DrawCall::kLine, {}, c, 0, pen);
        call.points = {a, b};
        calls.push_back(call);
    }
    void Polygon(const std::vector<Point>& pts, Colour c, int pen) override {
        DrawCall call = Call(DrawCall::kPolygon, {}, c, 0, pen);
        call.points = pts;
        calls.push_back(call);
    }
    void Text(Point at, const std::string& text, const std::string& font, int height,
              Colour c) override {
        // Goes through StyledText so that both ways of drawing text leave the same kind of record;
        // the font fields not given here keep their defaults.
        StyledText(at, text, FontSpec{font, height}, c);
    }
    void StyledText(Point at, const std::string& text, const FontSpec& font, Colour c) override {
        // The rectangle is just the starting point, with no width or height; tests read its left
        // and top.
        DrawCall call = Call(DrawCall::kText, {at.x, at.y, at.x, at.y}, c);
        call.text = text;
        call.font = font;
        calls.push_back(call);
    }
    int TextWidth(const std::string& text, const FontSpec&) override {
        int chars = 0;
        // Counts UTF-8 characters, not bytes: continuation bytes have the form 10xxxxxx and are
        // skipped. "색상" has six bytes but two characters, so it measures 16 pixels.
        for (unsigned char ch : text)
            chars += (ch & 0xC0) != 0x80;
        return chars * charWidth;
    }
    void DrawImage(const ImageView& image, const Rect& dest, bool smooth) override {
        DrawCall call = Call(DrawCall::kImage, dest);
        call.image = image;
        call.smooth = smooth;
        calls.push_back(call);
    }
    void ButtonFrame(const Rect& r, bool pressed) override {
        calls.push_back(Call(DrawCall::kButtonFrame, r, 0, 0, pressed ? 1 : 0));
    }
    bool GradientFillVertical(const Rect& r, Colour top, Colour bottom) override {
        // A refusal leaves no record, so a test sees the fallback drawing alone.
        if (!gradientAvailable) return false;
        calls.push_back(Call(DrawCall::kGradient, r, top, bottom));
        return true;
    }

    int Count(DrawCall::Kind kind) const {
        int n = 0;
        for (const auto& c : calls)
            n += c.kind == kind;
        return n;
    }
    // The pointer leads into calls, so it is valid until the next recorded call or Clear. It is
    // null when nothing of that kind was drawn.
    const DrawCall* First(DrawCall::Kind kind) const {
        for (const auto& c : calls)
            if (c.kind == kind) return &c;
        return nullptr;
    }
    // Copies the pointers, not the records, so the list must not be used after more drawing or
    // Clear.
    std::vector<const DrawCall*> All(DrawCall::Kind kind) const {
        std::vector<const DrawCall*> out;
        for (const auto& c : calls)
            if (c.kind == kind) out.push_back(&c);
        return out;
    }
    void Clear() { calls.clear(); }
};

}  // namespace kestrova::test
