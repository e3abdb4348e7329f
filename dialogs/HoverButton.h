// A push button that draws itself: a vertical gradient face that lightens while the mouse is over
// it, a round bullet picture before the caption, and the caption centred in the space right of the
// picture, cut with an ellipsis when it does not fit. It behaves as a plain push button; the host
// view forwards its mouse and focus events here and paints it through Draw().
#pragma once

#include <string>

#include "imaging/Canvas.h"

namespace kestrova {

class CHoverButton {
  public:
    static constexpr Colour kGradientTop = MakeColour(255, 255, 255);
    static constexpr Colour kNormalBottom = MakeColour(200, 200, 216);
    static constexpr Colour kHoverBottom = MakeColour(220, 220, 220);
    static constexpr Colour kTransparent = MakeColour(255, 255, 255);
    static constexpr int kBitmapSide = 20;

    CHoverButton(int id, std::string caption, FontSpec font);

    int id() const { return id_; }
    const std::string& caption() const { return caption_; }

    // The dialog's configuration at the start of each run: hover style, centred caption, no focus
    // rectangle, bitmap 209 with white transparent, gradient face.
    void ConfigureLook();
    bool configured() const { return configured_; }

    // Mouse move over the button. leaveTracking: whether the host could arrange to be told when
    // the mouse leaves; only then does the button count as hovering. True when it must repaint.
    bool OnMouseMove(bool leaveTracking = true);
    // True when it must repaint.
    bool OnMouseLeave();
    bool hovering() const { return hovering_; }

    // The gradient's colours in the current state.
    Colour GradientBottom() const { return hovering_ ? kHoverBottom : kNormalBottom; }

    // Draws the whole button into r (the button's client rectangle on the canvas).
    void Draw(Canvas& canvas, const Rect& r, bool pressed) const;

    // The caption as it fits into width pixels: itself, or cut with "..." at a character
    // boundary. Empty when not even the ellipsis fits.
    static std::string FitCaption(Canvas& canvas, const std::string& caption, const FontSpec& font,
                                  int width);
    // Fills r with 255 horizontal bands from top to bottom colour, for surfaces without a
    // gradient primitive.
    static void FillBands(Canvas& canvas, const Rect& r, Colour top, Colour bottom);

  private:
    int id_;
    std::string caption_;
    FontSpec font_;
    Colour textColour_ = MakeColour(0, 0, 0);  // the system's button-text colour
    bool configured_ = false;
    bool hovering_ = false;
};

}  // namespace kestrova
