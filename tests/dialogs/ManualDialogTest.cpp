// The manual normalization dialog model driven by synthetic events, without a display.
#include <gtest/gtest.h>

#include <vector>

#include "dialogs/ManualNormalizationDialog.h"
#include "engine/Engine.h"
#include "tests/dialogs/RecordingCanvas.h"

namespace kestrova {
namespace {

using Dlg = CManualNormalizationDlg;
using test::DrawCall;
using test::RecordingCanvas;

// Nothing sets the pixels, since the tests rely on the size alone. The dialog receives the photo's
// address, so each caller keeps the photo alive as long as its dialog.
KitImage SolidPhoto(int w, int h) {
    KitImage img;
    img.Create(w, h);
    return img;
}

// Puts a working image of w x h pixels into the engine.
void SetWorking(int w, int h) {
    // The cast comes first so that the whole product is computed as size_t. Three bytes per pixel
    // match the depth of 24 passed below.
    std::vector<uint8_t> buf(size_t(w) * h * 3, 128);
    // A failed ASSERT in a helper leaves the helper, not the test that called it; the test is
    // still marked as failed.
    ASSERT_TRUE(SetWorkingImage(w, h, 24, buf.data(), false, false));
}

// A facial result whose pixel (c, r) is (c, r, 7): every position tells where it came from.
void PatternNormalizer(int, int, int, int) {
    // The reference leads into the engine's own result, so the pattern is what the dialog finds
    // after normalization. The eye positions are ignored, and both indices fit in a byte.
    ColourPlane& p = GetFaceResult(0).colourFacial;
    for (int c = 0; c < kFacialWidth; ++c)
        for (int r = 0; r < kFacialHeight; ++r)
            p(c, r) = Rgb{uint8_t(c), uint8_t(r), 7};
}

struct FitCase {
    int width, height;
    // Left, top, right and bottom in dialog coordinates, not a size.
    Rect area;
};
class FitPhoto : public testing::TestWithParam<FitCase> {};

TEST_P(FitPhoto, AreaKeepsAspectInsideFrame) {
    const FitCase& k = GetParam();
    KitImage photo = SolidPhoto(k.width, k.height);
    Dlg dlg(&photo, nullptr);
    RecordingCanvas screen;
    dlg.OnInitDialog(screen);
    EXPECT_EQ(dlg.PictureArea(), k.area)
        << "have " << dlg.PictureArea().left << "," << dlg.PictureArea().top << " "
        << dlg.PictureArea().Width() << "x" << dlg.PictureArea().Height();
}

// The frame is 642 x 482 at (15, 35). The margin is halved with truncation and taken off both
// sides, so an odd pixel stays in the picture: (482 - 241) / 2 = 120 gives rows 155 to 397, which
// is 242 high. At width 100 the margin is 271, giving columns 286 to 386.
INSTANTIATE_TEST_SUITE_P(
    Photos, FitPhoto,
    testing::Values(FitCase{1284, 482, {15, 155, 657, 397}},  // s = 2, h = 241, my = 120
                    FitCase{321, 241, {15, 35, 657, 517}},    // enlarged to fill the frame
                    FitCase{482, 964, {215, 35, 457, 517}},   // tall: w = 241, mx = 200
                    FitCase{100, 482, {286, 35, 386, 517}},   // narrow, s = 1
                    FitCase{642, 482, {15, 35, 657, 517}}));

TEST(ManualDialogTemplate, ConvertsDialogUnitsWithSystemFontMetrics) {
    KitImage photo = SolidPhoto(642, 482);
    Dlg dlg(&photo, nullptr);
    RecordingCanvas screen;
    dlg.OnInitDialog(screen);
    // A dialog unit is a quarter of the font's average character width across and an eighth of its
    // height down, so other metrics would move every expected edge.
    EXPECT_EQ(dlg.ControlRect(Dlg::kBanner), (Rect{14, 4, 656, 30}));
    EXPECT_EQ(dlg.ControlRect(Dlg::kCancel), (Rect{516, 526, 622, 554}));
    EXPECT_TRUE(dlg.IsVisible(Dlg::kCancel));
    // These controls belong to later phases. Until both pupils are marked, the user can do nothing
    // with them.
    for (int id : {Dlg::kFlip, Dlg::kSave, Dlg::kReset, Dlg::kSelectColour, Dlg::kPaint,
                   Dlg::kBrushSizeBox, Dlg::kPreviewBox, Dlg::kSwatch})
        EXPECT_FALSE(dlg.IsVisible(id)) << "control " << id << " visible at start";
    EXPECT_EQ(dlg.BannerText(), "※ 두 눈의 눈동자를 차례 차례 클릭하십시오.");
    EXPECT_TRUE(dlg.TimerRunning());
    // Size and list selection are separate values that must agree: index 1 stands for size 2, as
    // index 3 stands for 8 in the brush test below.
    EXPECT_EQ(dlg.BrushSize(), 2);
    EXPECT_EQ(dlg.BrushSizeSelection(), 1);
}

// A dialog on a 642 x 482 photo (picture area 15,35 642 x 482, inner 640 x 480) over a working
// image of 1280 x 960: two working pixels per inner pixel.
class ManualDialog : public testing::Test {
  protected:
    void SetUp() override {
        photo_ = SolidPhoto(642, 482);
        SetWorking(1280, 960);
        // The callback takes the place of the real normalizer. It notes the four coordinates it is
        // given, then fills the result with the pattern so that later steps have known pixels.
        dlg_ = std::make_unique<Dlg>(&photo_, [this](int c, int d, int e, int f) {
            eyes_.push_back({c, d, e, f});
            PatternNormalizer(c, d, e, f);
        });
        dlg_->OnInitDialog(screen_);
        // Drops the drawing done by initialization, so that tests count their own calls alone.
        screen_.Clear();
    }
    // Offsets are relative to the picture area, which is read afresh on each call because it
    // moves: its left edge is 15 while pupils are marked and 270 once the facial result is shown.
    void Press(int dx, int dy, unsigned keys = kKeyLeft) {
        const Rect a = dlg_->PictureArea();
        dlg_->OnLButtonDown({a.left + dx, a.top + dy}, keys, screen_);
    }
    void MoveTo(int dx, int dy, unsigned keys = kKeyLeft) {
        const Rect a = dlg_->PictureArea();
        dlg_->OnMouseMove({a.left + dx, a.top + dy}, keys, screen_);
    }
    // The key state is 0 because the left button is already up when its release is reported.
    void Release(int dx, int dy) {
        const Rect a = dlg_->PictureArea();
        dlg_->OnLButtonUp({a.left + dx, a.top + dy}, 0, screen_);
    }
    // Both pupils, then a colour pick at facial pixel (10, 20): paint mode with colour (10, 20, 7).
    void ToPaintMode() {
        // The second press runs the normalizer and replaces the photo by the facial result at
        // three screen pixels per facial pixel. The third offset is therefore 3 * column + 1, the
        // middle of a 3 x 3 block: 31 / 3 = 10 and 61 / 3 = 20.
        Press(100, 50);
        Press(300, 60);
        Press(3 * 10 + 1, 3 * 20 + 1);
        ASSERT_TRUE(dlg_->PaintMode());
        Release(3 * 10 + 1, 3 * 20 + 1);
    }
    // Reads the engine's result, not the dialog's preview. The two differ while a stroke has not
    // been taken over.
    Rgb Result(int c, int r) const { return GetFaceResult(0).colourFacial(c, r); }

    // Declared before the dialog that points to it. Members are destroyed in reverse order, so the
    // dialog goes first.
    KitImage photo_;
    std::unique_ptr<Dlg> dlg_;
    RecordingCanvas screen_;
    std::vector<std::array<int, 4>> eyes_;
};

TEST_F(ManualDialog, TwoPupilClicksReachEngineInWorkingPixels) {
    Press(100, 50);
    EXPECT_EQ(dlg_->PupilCount(), 1);
    EXPECT_TRUE(dlg_->PupilPhase());
    Press(300, 61);
    ASSERT_EQ(eyes_.size(), 1u);
    // The offset from the area's edge is scaled by the inner size: 100 * 1280 / 640 = 200.
    // Dividing by the outer width of 642 would give 199.
    EXPECT_EQ(eyes_[0], (std::array<int, 4>{200, 100, 600, 122}));
    EXPECT_EQ(FaceResultCount(), 1);
    EXPECT_EQ(GetFaceResult(0).leftEye, (EnginePoint{200, 100}));
    EXPECT_EQ(GetFaceResult(0).rightEye, (EnginePoint{600, 122}));
    EXPECT_TRUE(dlg_->FacialPhase());
    EXPECT_TRUE(dlg_->ColourPickMode());
    // 360 x 480, three times the facial result of 120 x 160.
    EXPECT_EQ(dlg_->PictureArea(), (Rect{270, 35, 630, 515}));
    EXPECT_EQ(dlg_->BannerText(), "※ 배경색을 마우스로 선택하십시오.");
    for (int id : {Dlg::kFlip, Dlg::kSave, Dlg::kReset, Dlg::kPreviewFrame, Dlg::kPreviewBox,
                   Dlg::kSelectColour, Dlg::kColourFrame, Dlg::kSwatch})
        EXPECT_TRUE(dlg_->IsVisible(id)) << "control " << id << " hidden";
    EXPECT_FALSE(dlg_->IsVisible(Dlg::kPaint));
    // The preview holds the facial result, kit rows counted from the bottom.
    const RgbQuad q = dlg_->Preview().GetPixelColor(5, 159 - 9);
    // The quad lists blue, green, red and a reserved byte, so the pattern pixel (5, 9, 7) reads
    // back as 7, 9, 5.
    EXPECT_EQ(q, (RgbQuad{7, 9, 5, 0}));
}

TEST_F(ManualDialog, RightPupilFirstIsSwapped) {
    Press(300, 60);
    Press(100, 50);
    ASSERT_EQ(eyes_.size(), 1u);
    // The pupils are ordered by x before they reach the engine, so the click at 300 becomes the
    // second pair although it came first.
    EXPECT_EQ(eyes_[0], (std::array<int, 4>{200, 100, 600, 120}));
    // The stored points are exchanged as well, and they stay in area pixels rather than working
    // pixels.
    EXPECT_EQ(dlg_->PupilPoint(0), (Point{100, 50}));
}

TEST_F(ManualDialog, SecondClickOnFirstPositionIsNotTakenButMarked) {
    Press(100, 50);
    Press(100, 50);
    EXPECT_EQ(dlg_->PupilCount(), 1);
    EXPECT_TRUE(eyes_.empty());
    const auto markers = screen_.All(DrawCall::kPolygon);
    // Two markers for one accepted pupil: the repeated click is drawn but neither counted nor
    // passed on.
    ASSERT_EQ(markers.size(), 2u);
    // Markers are drawn in dialog coordinates, hence the area's origin of (15, 35) is added.
    const Point at{15 + 100, 35 + 50};
    EXPECT_EQ(markers[1]->points,
              (std::vector<Point>{
                  {at.x - 8, at.y}, {at.x, at.y - 5}, {at.x + 8, at.y}, {at.x, at.y + 5}}));
    EXPECT_EQ(markers[1]->colour, MakeColour(150, 200, 255));
    EXPECT_EQ(markers[1]->penWidth, 2);
    // One pixel of difference is enough for a second pupil, and the engine is called at once.
    Press(101, 50);
    EXPECT_EQ(eyes_.size(), 1u);
}

TEST_F(ManualDialog, PressOnAreaEdgeIsOutside) {
    // The offsets 0, 642 and 482 lie on the border itself. A press there must neither count a
    // pupil nor leave a marker.
    for (Point d : {Point{0, 50}, Point{50, 0}, Point{642, 50}, Point{50, 482}, Point{-3, 10}}) {
        Press(d.x, d.y);
        EXPECT_FALSE(dlg_->PointerInside()) << d.x << "," << d.y;
    }
    EXPECT_EQ(dlg_->PupilCount(), 0);
    EXPECT_EQ(screen_.Count(DrawCall::kPolygon), 0);
    // The first position inside the border, on both axes.
    Press(1, 1);
    EXPECT_TRUE(dlg_->PointerInside());
    EXPECT_EQ(dlg_->PupilCount(), 1);
}

TEST_F(ManualDialog, PickTakesPreviewColourAndFillsSwatchOnce) {
    Press(100, 50);
    Press(300, 60);
    screen_.Clear();
    // The row offset is the last of its 3 x 3 block: 62 / 3 truncates to 20, so the whole block
    // picks the same facial pixel.
    Press(3 * 10 + 1, 3 * 20 + 2);
    EXPECT_EQ(dlg_->BrushColour(), (RgbQuad{7, 20, 10, 0}));
    // The fill covers the inside of the swatch and leaves its border alone, so the comparison
    // needs the inner rectangle.
    const Rect swatch = Dlg::Inner(dlg_->ControlRect(Dlg::kSwatch));
    int swatchFills = 0;
    for (const auto* c : screen_.All(DrawCall::kFill))
        if (c->rect == swatch && c->colour == MakeColour(10, 20, 7)) ++swatchFills;
    EXPECT_EQ(swatchFills, 1);
    EXPECT_FALSE(dlg_->ColourPickMode());
    EXPECT_TRUE(dlg_->PaintMode());
    EXPECT_EQ(dlg_->BannerText(), "※ 선택된 색상으로 색칠하십시오.");
    for (int id : {Dlg::kSizeFrame, Dlg::kPaint, Dlg::kBrushSizeBox})
        EXPECT_TRUE(dlg_->IsVisible(id)) << "control " << id << " hidden";
    // Ticks redraw the banner and pictures, never the swatch.
    screen_.Clear();
    dlg_->OnControlColour();
    // The pick has left a redraw waiting, so this tick really draws; otherwise the loop below
    // would have nothing to look at.
    dlg_->OnTimer(Dlg::kTimerId, screen_);
    for (const auto* c : screen_.All(DrawCall::kFill))
        EXPECT_NE(c->rect, swatch);
}

TEST_F(ManualDialog, BrushAtRightEdgePaintsOnlyColumnsInside) {
    ToPaintMode();
    dlg_->OnBrushSizeSelected(3);
    ASSERT_EQ(dlg_->BrushSize(), 8);
    // The pressed pixel is the top left corner of the brush. An 8 x 8 square from column 118 would
    // reach 125, but the result ends at 119, so two columns by eight rows are painted and the rest
    // is dropped.
    Press(118 * 3 + 1, 1);  // facial column 118, row 0
    // The preview is painted at the press; this release inside the area brings the change into the
    // engine's result, which is checked next.
    Release(118 * 3 + 1, 1);
    for (int r = 0; r < 8; ++r) {
        EXPECT_EQ(Result(118, r), (Rgb{10, 20, 7})) << "row " << r;
        EXPECT_EQ(Result(119, r), (Rgb{10, 20, 7})) << "row " << r;
    }
    // Neighbours to the left and below keep their pattern: nothing wraps round or spills past row
    // 7.
    EXPECT_EQ(Result(117, 0), (Rgb{117, 0, 7}));
    EXPECT_EQ(Result(118, 8), (Rgb{118, 8, 7}));
}

struct KeysCase {
    unsigned keys;
    bool paints;
};
// The fixture already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class PaintKeys : public ManualDialog, public testing::WithParamInterface<KeysCase> {};

TEST_P(PaintKeys, OnlyLeftButtonAlonePaints) {
    ToPaintMode();
    MoveTo(60 * 3, 80 * 3, GetParam().keys);
    // A move inside the area asks for a redraw whether or not it paints.
    EXPECT_TRUE(dlg_->RedrawPending());
    const RgbQuad q = dlg_->Preview().GetPixelColor(60, 159 - 80);
    // Facial pixel (60, 80) holds (60, 80, 7) before the move, so it cannot equal the brush colour
    // by chance.
    EXPECT_EQ(q == (RgbQuad{7, 20, 10, 0}), GetParam().paints);
}

INSTANTIATE_TEST_SUITE_P(Keys, PaintKeys,
                         testing::Values(KeysCase{kKeyLeft, true}, KeysCase{0, false},
                                         KeysCase{kKeyLeft | kKeyShift, false},
                                         KeysCase{kKeyLeft | kKeyControl, false},
                                         KeysCase{kKeyLeft | kKeyRight, false}));

TEST_F(ManualDialog, StrokeReleasedOutsideReachesResultOnlyAtNextInsideRelease) {
    ToPaintMode();
    Press(60 * 3, 80 * 3);
    MoveTo(61 * 3, 80 * 3);
    // The left offset of -5 is outside the area. The stroke stays in the preview and is not copied
    // to the result.
    Release(-5, 80 * 3);
    EXPECT_EQ(Result(61, 80), (Rgb{61, 80, 7}));
    EXPECT_EQ(dlg_->Preview().GetPixelColor(61, 159 - 80), (RgbQuad{7, 20, 10, 0}));
    // This release has no press of its own, yet it copies the preview and so delivers the earlier
    // stroke.
    Release(5, 5);
    EXPECT_EQ(Result(61, 80), (Rgb{10, 20, 7}));
}

TEST_F(ManualDialog, SelectColourWhilePaintingPicksOnPressButDragStillPaints) {
    ToPaintMode();
    // Pick mode is added to paint mode instead of replacing it. Both flags are set, and the banner
    // keeps the painting text.
    dlg_->OnCommand(Dlg::kSelectColour, screen_);
    EXPECT_TRUE(dlg_->ColourPickMode());
    EXPECT_TRUE(dlg_->PaintMode());
    EXPECT_EQ(dlg_->BannerText(), "※ 선택된 색상으로 색칠하십시오.");
    // Leaves the area first, so that the next move enters it with the button held and without a
    // press inside.
    MoveTo(-10, 10);
    MoveTo(30 * 3, 40 * 3);  // a drag entering the area
    EXPECT_EQ(dlg_->Preview().GetPixelColor(30, 159 - 40), (RgbQuad{7, 20, 10, 0}));
    // The picked pixel (50, 60) still has its pattern colour, as the drag painted near (30, 40)
    // with a brush of size 2.
    Press(50 * 3, 60 * 3);  // a press picks
    EXPECT_EQ(dlg_->BrushColour(), (RgbQuad{7, 60, 50, 0}));
}

TEST_F(ManualDialog, FlipTurnsResultAndTwiceRestoresIt) {
    Press(100, 50);
    Press(300, 60);
    screen_.Clear();
    dlg_->OnCommand(Dlg::kFlip, screen_);
    // Row r changes place with row 159 - r while columns stay, so the top row now holds what was
    // in row 159.
    EXPECT_EQ(Result(3, 0), (Rgb{3, 159, 7}));
    EXPECT_EQ(Result(3, 159), (Rgb{3, 0, 7}));
    // Kit row 159 is the top row, which shows that the preview was turned together with the
    // result.
    EXPECT_EQ(dlg_->Preview().GetPixelColor(3, 159), (RgbQuad{7, 159, 3, 0}));
    // The image is drawn by the command itself, without waiting for a timer tick.
    const DrawCall* box = screen_.First(DrawCall::kImage);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->rect, Dlg::Inner(dlg_->ControlRect(Dlg::kPreviewBox)));
    EXPECT_TRUE(box->smooth);
    dlg_->OnCommand(Dlg::kFlip, screen_);
    // Steps of 7 and 5 sample the whole result without comparing every pixel.
    for (int c = 0; c < kFacialWidth; c += 7)
        for (int r = 0; r < kFacialHeight; r += 5)
            ASSERT_EQ(Result(c, r), (Rgb{uint8_t(c), uint8_t(r), 7}));
}

TEST(ManualDialogCursor, FollowsModeAndBrushSize) {
    struct Case {
        int selection;
        int cursor;
    };
    // No selection (-1) gives the same cursor as the two smallest sizes; the next two each have
    // their own. A new dialog per case keeps the modes of one from reaching the next.
    for (const Case& k : {Case{-1, 209}, Case{0, 209}, Case{1, 209}, Case{2, 210}, Case{3, 211}}) {
        KitImage photo = SolidPhoto(642, 482);
        SetWorking(642, 482);
        Dlg dlg(&photo, PatternNormalizer);
        RecordingCanvas screen;
        dlg.OnInitDialog(screen);
        EXPECT_EQ(dlg.CursorFor(), Dlg::kDefaultCursor);
        // These points are dialog coordinates. Less the origin (15, 35) they are the pupils (100,
        // 50) and (300, 60).
        dlg.OnLButtonDown({115, 85}, kKeyLeft, screen);
        dlg.OnLButtonDown({315, 95}, kKeyLeft, screen);
        // A move without buttons marks the pointer as inside the area, which now starts at x =
        // 270. The cursor depends on that as well as on the mode.
        dlg.OnMouseMove({300, 60}, 0, screen);
        EXPECT_EQ(dlg.CursorFor(), 208);
        // Picks a colour and thereby enters paint mode, where the brush size decides the cursor.
        dlg.OnLButtonDown({300, 60}, kKeyLeft, screen);
        dlg.OnBrushSizeSelected(k.selection);
        EXPECT_EQ(dlg.CursorFor(), k.cursor) << "selection " << k.selection;
        dlg.OnMouseMove({10, 10}, 0, screen);
        EXPECT_EQ(dlg.CursorFor(), Dlg::kDefaultCursor);
    }
}

TEST_F(ManualDialog, TimerRedrawsAtMostOncePerFlag) {
    ToPaintMode();
    // Fifty moves set the same flag and are answered by one redraw, which keeps fast strokes from
    // drawing the pictures for each event.
    for (int i = 0; i < 50; ++i)
        MoveTo(40 + i, 200);
    screen_.Clear();
    dlg_->OnTimer(Dlg::kTimerId, screen_);
    EXPECT_EQ(screen_.Count(DrawCall::kImage), 2);  // the picture area and the preview box
    // The banner background comes before the other fills, so the first one recorded is the
    // banner's.
    const DrawCall* banner = screen_.First(DrawCall::kFill);
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(banner->colour, MakeColour(100, 200, 250));
    const DrawCall* frame = screen_.First(DrawCall::kFrame);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->colour, MakeColour(100, 150, 200));
    EXPECT_EQ(frame->penWidth, 2);
    const DrawCall* text = screen_.First(DrawCall::kText);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->colour, MakeColour(20, 50, 30));
    EXPECT_EQ(text->font.face, "굴림체");
    EXPECT_EQ(text->font.height, 18);
    EXPECT_EQ(text->rect.left, 14 + 2);
    EXPECT_EQ(text->rect.top, 4 + 4);
    screen_.Clear();
    // The first tick cleared the flag, so a tick with no input in between draws nothing.
    dlg_->OnTimer(Dlg::kTimerId, screen_);
    EXPECT_TRUE(screen_.calls.empty());
}

struct EndCase {
    int button;
    DialogResult result;
    // Reset ends with the same result as Cancel, so this flag is what tells the caller to run the
    // dialog again.
    bool reset;
};
class EndRun : public ManualDialog, public testing::WithParamInterface<EndCase> {};

TEST_P(EndRun, ButtonsEndTheRun) {
    // Save and Reset are hidden until both pupils are marked, and a hidden button does not end the
    // run.
    Press(100, 50);
    Press(300, 60);
    dlg_->OnCommand(GetParam().button, screen_);
    EXPECT_TRUE(dlg_->Ended());
    EXPECT_EQ(dlg_->Result(), GetParam().result);
    EXPECT_EQ(dlg_->ResetRequested(), GetParam().reset);
    EXPECT_FALSE(dlg_->TimerRunning());
    // A redraw still waiting is dropped when the run ends, as the timer that would serve it has
    // stopped.
    EXPECT_FALSE(dlg_->RedrawPending());
}

INSTANTIATE_TEST_SUITE_P(Buttons, EndRun,
                         testing::Values(EndCase{Dlg::kSave, DialogResult::kOk, false},
                                         EndCase{Dlg::kCancel, DialogResult::kCancel, false},
                                         EndCase{Dlg::kReset, DialogResult::kCancel, true}));

TEST_F(ManualDialog, RunAfterResetStartsAfresh) {
    ToPaintMode();
    dlg_->OnBrushSizeSelected(3);
    dlg_->OnCommand(Dlg::kReset, screen_);
    // The same object is initialized again, so state left from the first run would show in the
    // checks below.
    dlg_->OnInitDialog(screen_);
    EXPECT_FALSE(dlg_->Ended());
    EXPECT_FALSE(dlg_->ResetRequested());
    EXPECT_TRUE(dlg_->PupilPhase());
    EXPECT_EQ(dlg_->PupilCount(), 0);
    EXPECT_FALSE(dlg_->FacialPhase());
    EXPECT_FALSE(dlg_->PaintMode());
    EXPECT_EQ(dlg_->BrushSize(), 2);
    EXPECT_EQ(dlg_->BrushSizeSelection(), 1);
    EXPECT_EQ(dlg_->PictureArea(), (Rect{15, 35, 657, 517}));
    EXPECT_FALSE(dlg_->IsVisible(Dlg::kSave));
    EXPECT_EQ(dlg_->BrushColour(), (RgbQuad{7, 20, 10, 0}));  // kept between runs
}

TEST_F(ManualDialog, HiddenButtonsAndCloseAreHandled) {
    // The command is sent directly, as no real window is there to withhold it; the dialog itself
    // has to check visibility.
    dlg_->OnCommand(Dlg::kSave, screen_);  // not shown yet
    EXPECT_FALSE(dlg_->Ended());
    dlg_->OnClose();
    EXPECT_TRUE(dlg_->Ended());
    EXPECT_EQ(dlg_->Result(), DialogResult::kCancel);
    EXPECT_FALSE(dlg_->ResetRequested());
}

}  // namespace
}  // namespace kestrova
