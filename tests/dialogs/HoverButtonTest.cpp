// The hover button's look: gradient colours by state, the banded fallback and the caption fit.
#include <gtest/gtest.h>

#include "dialogs/HoverButton.h"
#include "tests/dialogs/RecordingCanvas.h"

namespace kestrova {
namespace {

using test::DrawCall;
using test::RecordingCanvas;

// The height of 16 feeds the caption test, which expects the text at row (28 - 16) / 2 = 6. Widths
// do not depend on the font, because the recording canvas ignores it when measuring.
const FontSpec kFont{"System", 16, 0, 700};

TEST(HoverButton, HoverLightensGradientBottomAndLeaveRestoresIt) {
    CHoverButton b(218, "상하 회전", kFont);
    RecordingCanvas canvas;
    b.Draw(canvas, {0, 0, 106, 28}, false);
    const DrawCall* g = canvas.First(DrawCall::kGradient);
    ASSERT_NE(g, nullptr);
    // The face is inset by one pixel at the left and top and by two at the right and bottom: 106 x
    // 28 gives right 104 and bottom 26.
    EXPECT_EQ(g->rect, (Rect{1, 1, 104, 26}));
    EXPECT_EQ(g->colour, MakeColour(255, 255, 255));
    EXPECT_EQ(g->colour2, MakeColour(200, 200, 216));

    // The return value tells the caller whether to repaint, so it is true on entry and false while
    // the pointer stays over the button.
    EXPECT_TRUE(b.OnMouseMove());
    EXPECT_FALSE(b.OnMouseMove()) << "a second move while hovering repaints again";
    // First returns the earliest match, so without this the gradient of the first Draw would be
    // found again.
    canvas.Clear();
    b.Draw(canvas, {0, 0, 106, 28}, false);
    EXPECT_EQ(canvas.First(DrawCall::kGradient)->colour2, MakeColour(220, 220, 220));

    EXPECT_TRUE(b.OnMouseLeave());
    EXPECT_EQ(b.GradientBottom(), MakeColour(200, 200, 216));
    CHoverButton untracked(1, "x", kFont);
    // The false argument says that no leave notification will come. A hover begun here could not
    // be ended, so the button stays in its normal state.
    untracked.OnMouseMove(false);
    EXPECT_FALSE(untracked.hovering()) << "without leave tracking the button cannot hover";
}

TEST(HoverButton, WithoutGradientPrimitiveFaceIs255Bands) {
    RecordingCanvas canvas;
    const Rect face{0, 0, 40, 510};  // two rows per band
    CHoverButton::FillBands(canvas, face, MakeColour(255, 255, 255), MakeColour(200, 200, 216));
    const auto bands = canvas.All(DrawCall::kFill);
    // An assertion rather than an expectation, since front() and back() below need a non-empty
    // list.
    ASSERT_EQ(bands.size(), 255u);
    EXPECT_EQ(bands.front()->rect, (Rect{0, 0, 40, 2}));
    EXPECT_EQ(bands.front()->colour, MakeColour(255, 255, 255));
    EXPECT_EQ(bands.back()->rect, (Rect{0, 508, 40, 510}));
    // 255 - 55 * 254 / 255 and 255 - 39 * 254 / 255, truncated.
    EXPECT_EQ(bands.back()->colour, MakeColour(201, 201, 217));

    // A short face: bands of no height are not drawn, and the rows are covered without gaps.
    canvas.Clear();
    // 25 rows shared by 255 bands leave most bands without height. The loop follows the edges:
    // each fill must start where the one before ended, from row 0 down to 25.
    CHoverButton::FillBands(canvas, {0, 0, 10, 25}, 0, MakeColour(255, 0, 0));
    int next = 0;
    for (const auto* c : canvas.All(DrawCall::kFill)) {
        EXPECT_EQ(c->rect.top, next);
        next = c->rect.bottom;
    }
    EXPECT_EQ(next, 25);

    canvas.Clear();
    // The canvas now refuses the gradient and records nothing for it, which sends Draw to the
    // bands.
    canvas.gradientAvailable = false;
    CHoverButton b(1, "저장", kFont);
    b.Draw(canvas, {0, 0, 106, 28}, false);
    EXPECT_EQ(canvas.Count(DrawCall::kGradient), 0);
    // The face runs from row 1 to 26. No band is taller than one row there, so covering it takes
    // at least 25 fills, and the bullet adds its own.
    EXPECT_GE(canvas.Count(DrawCall::kFill), 25);
}

struct CaptionCase {
    std::string caption;
    int buttonWidth;
    // Empty means that no text call is expected at all, not a call with an empty string.
    std::string shown;
};
class HoverCaption : public testing::TestWithParam<CaptionCase> {};

TEST_P(HoverCaption, FitsRightOfBitmapOrEndsInEllipsis) {
    RecordingCanvas canvas;  // 8 pixels per character
    CHoverButton b(1, GetParam().caption, kFont);
    b.Draw(canvas, {0, 0, GetParam().buttonWidth, 28}, false);
    const DrawCall* t = canvas.First(DrawCall::kText);
    if (GetParam().shown.empty()) {
        EXPECT_EQ(t, nullptr);
        return;
    }
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->text, GetParam().shown);
    // The first 25 pixels belong to the bitmap and the caption is centred in the rest. At width
    // 106, 81 pixels remain; four characters take 32, so the text starts at 25 + 49 / 2 = 49.
    const int avail = GetParam().buttonWidth - 25;
    EXPECT_EQ(t->rect.left, 25 + (avail - canvas.TextWidth(t->text, kFont)) / 2);
    EXPECT_EQ(t->rect.top, (28 - 16) / 2);
}

// At 8 pixels per character the dots take 24. Six characters need 48, so with 40 available 16 are
// left for two characters before the dots, with 32 one, with 24 none. With 10 even the dots do not
// fit and nothing is drawn.
INSTANTIATE_TEST_SUITE_P(Captions, HoverCaption,
                         testing::Values(CaptionCase{"색상선택", 106, "색상선택"},
                                         CaptionCase{"색상선택", 25 + 32, "색상선택"},
                                         CaptionCase{"색상선택하기", 25 + 40, "색상..."},
                                         CaptionCase{"abcdef", 25 + 32, "a..."},
                                         CaptionCase{"abcdef", 25 + 24, "..."},
                                         CaptionCase{"abcdef", 25 + 10, ""}));

TEST(HoverButton, PressedMovesBitmapAndCaptionByOnePixel) {
    RecordingCanvas up, down;
    CHoverButton b(1, "저장", kFont);
    b.Draw(up, {0, 0, 106, 28}, false);
    b.Draw(down, {0, 0, 106, 28}, true);
    // For a button frame the recorder stores the pressed flag in penWidth: 0 is up, 1 is down.
    EXPECT_EQ(up.First(DrawCall::kButtonFrame)->penWidth, 0);
    EXPECT_EQ(down.First(DrawCall::kButtonFrame)->penWidth, 1);
    EXPECT_EQ(down.First(DrawCall::kText)->rect.left, up.First(DrawCall::kText)->rect.left + 1);
    EXPECT_EQ(down.First(DrawCall::kText)->rect.top, up.First(DrawCall::kText)->rect.top + 1);
    // The bullet: no white pixel is drawn, and it starts 5 pixels in, vertically centred.
    int minX = 1000, minY = 1000;
    // The gradient is available on this canvas, so the face is not among the fills and the white
    // of its top colour cannot disturb the check.
    for (const auto* c : up.All(DrawCall::kFill)) {
        EXPECT_NE(c->colour, MakeColour(255, 255, 255));
        minX = std::min(minX, c->rect.left);
        minY = std::min(minY, c->rect.top);
    }
    EXPECT_GE(minX, 5);
    EXPECT_GE(minY, 4);
}

}  // namespace
}  // namespace kestrova
