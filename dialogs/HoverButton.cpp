// Drawing and hover state of the self-drawn push buttons of the manual normalization dialog.
#include "dialogs/HoverButton.h"

#include <utility>

#include "resources/ui/UiResources.h"

namespace kestrova {

CHoverButton::CHoverButton(int id, std::string caption, FontSpec font)
    : id_(id), caption_(std::move(caption)), font_(std::move(font)) {}

void CHoverButton::ConfigureLook() {
    configured_ = true;
}

// Hovering is recorded only when leaveTracking is set. Without it the flag stays clear, and each
// later move returns true again; with it, moves return false until OnMouseLeave clears the flag.
bool CHoverButton::OnMouseMove(bool leaveTracking) {
    if (hovering_) return false;
    if (leaveTracking) hovering_ = true;
    return true;
}

bool CHoverButton::OnMouseLeave() {
    hovering_ = false;
    return true;
}

// Splits the height into 255 steps whose shared integer edges leave no gap or overlap, the last
// ending at r.bottom. A lower rectangle has empty steps, which are skipped: at height 20 the first
// row is painted by k = 12, where y0 is 0 and y1 is 1. As k stops at 254, the blend ends just
// short of the bottom colour.
void CHoverButton::FillBands(Canvas& canvas, const Rect& r, Colour top, Colour bottom) {
    const int h = r.Height();
    auto lerp = [](int a, int b, int k) { return a + (b - a) * k / 255; };
    for (int k = 0; k < 255; ++k) {
        const int y0 = k * h / 255;
        const int y1 = (k + 1) * h / 255;
        if (y1 <= y0) continue;
        const Colour c = MakeColour(uint8_t(lerp(RedOf(top), RedOf(bottom), k)),
                                    uint8_t(lerp(GreenOf(top), GreenOf(bottom), k)),
                                    uint8_t(lerp(BlueOf(top), BlueOf(bottom), k)));
        canvas.FillRect({r.left, r.top + y0, r.right, r.top + y1}, c);
    }
}

std::string CHoverButton::FitCaption(Canvas& canvas, const std::string& caption,
                                     const FontSpec& font, int width) {
    if (canvas.TextWidth(caption, font) <= width) return caption;
    static const std::string kEllipsis = "...";
    std::string cut = caption;
    while (!cut.empty()) {
        // Drop one UTF-8 character from the end.
        size_t n = cut.size() - 1;
        // Continuation bytes have the form 10xxxxxx, so this steps back to the lead byte and the
        // cut never leaves half a character.
        while (n > 0 && (static_cast<unsigned char>(cut[n]) & 0xC0) == 0x80)
            --n;
        cut.resize(n);
        if (canvas.TextWidth(cut + kEllipsis, font) <= width) return cut + kEllipsis;
    }
    // An empty result means that not even the dots fit; Draw then leaves the text out.
    return canvas.TextWidth(kEllipsis, font) <= width ? kEllipsis : std::string();
}

// Paints from back to front: frame, gradient face, bullet, then caption.
void CHoverButton::Draw(Canvas& canvas, const Rect& r, bool pressed) const {
    canvas.ButtonFrame(r, pressed);

    const Rect face{r.left + 1, r.top + 1, r.right - 2, r.bottom - 2};
    // The bands are the fallback for a canvas that reports it did not draw the gradient.
    if (!canvas.GradientFillVertical(face, kGradientTop, GradientBottom()))
        FillBands(canvas, face, kGradientTop, GradientBottom());

    // A pressed button moves its bullet and caption one pixel right and down, while the frame and
    // face stay in place.
    const int shift = pressed ? 1 : 0;
    const resources::Picture& bullet = resources::FindBitmap(resources::kBulletBitmapId);
    const int bx = r.left + 5 + shift;
    const int by = r.top + (r.Height() - kBitmapSide) / 2 + shift;
    // Runs of equal colour in a row, white left out.
    for (int y = 0; y < bullet.height; ++y) {
        int x = 0;
        while (x < bullet.width) {
            const uint8_t* p = &bullet.rgba[(size_t(y) * bullet.width + x) * 4];
            const Colour c = MakeColour(p[0], p[1], p[2]);
            // The run covers x up to but not including end, so a row of colours A A B gives fills
            // 0 to 2 and 2 to 3. Starting at x + 1 makes every pass advance.
            int end = x + 1;
            while (end < bullet.width) {
                const uint8_t* q = &bullet.rgba[(size_t(y) * bullet.width + end) * 4];
                if (MakeColour(q[0], q[1], q[2]) != c) break;
                ++end;
            }
            if (c != kTransparent) canvas.FillRect({bx + x, by + y, bx + end, by + y + 1}, c);
            x = end;
        }
    }

    const int textLeft = r.left + 5 + kBitmapSide;
    // The width leaves out the shift, so the caption is cut at the same place whether pressed or
    // not.
    const int avail = r.right - textLeft;
    const std::string shown = FitCaption(canvas, caption_, font_, avail);
    if (shown.empty()) return;
    const int tw = canvas.TextWidth(shown, font_);
    // Centres the text in the space right of the bullet, not in the whole button. FitCaption keeps
    // tw within avail, so the offset is not negative: 60 available and 40 used gives 10.
    const int tx = textLeft + (avail - tw) / 2 + shift;
    const int ty = r.top + (r.Height() - font_.height) / 2 + shift;
    canvas.StyledText({tx, ty}, shown, font_, textColour_);
}

}  // namespace kestrova
