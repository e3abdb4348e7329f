// The canvas on QPainter, and the substitutes for the resources' font faces: the Korean faces the
// resources name are not installed on Linux, so a Korean monospaced face stands in for "굴림체"
// and a Latin sans face (with a Korean face behind it for Hangul) for the dialog faces.
#pragma once

#include <QFont>
#include <QPainter>

#include "imaging/Canvas.h"

namespace kestrova::qt {

// The installed font for a resource font: its families in order of preference, the pixel size
// chosen so that the line height is font.height, stretched to font.width when it is given.
QFont FontFor(const FontSpec& font);
QColor ToQColor(Colour c);

class QtCanvas final : public Canvas {
  public:
    explicit QtCanvas(QPainter& painter) : painter_(painter) {}
    // Tests switch the gradient primitive off to see the banded fallback.
    void SetGradientAvailable(bool available) { gradient_ = available; }
    // On screen a picture drawn larger than it is (the 120 x 160 facial image in a bigger
    // window) is smoothed even when the caller asked for a plain copy, so that it does not show
    // its pixels as blocks. Off by default: the control's drawing as it asks for it.
    void SetSmoothEnlarging(bool on) { smoothEnlarging_ = on; }

    void FillRect(const Rect& r, Colour c) override;
    void FrameRect(const Rect& r, Colour c, int penWidth) override;
    void Line(Point from, Point to, Colour c, int penWidth) override;
    void Polygon(const std::vector<Point>& points, Colour c, int penWidth) override;
    void Text(Point at, const std::string& text, const std::string& font, int pixelHeight,
              Colour c) override;
    void StyledText(Point at, const std::string& text, const FontSpec& font, Colour c) override;
    int TextWidth(const std::string& text, const FontSpec& font) override;
    void DrawImage(const ImageView& image, const Rect& dest, bool smooth) override;
    void ButtonFrame(const Rect& r, bool pressed) override;
    bool GradientFillVertical(const Rect& r, Colour top, Colour bottom) override;

  private:
    QPainter& painter_;
    bool gradient_ = true;
    bool smoothEnlarging_ = false;
};

}  // namespace kestrova::qt
