// Eye-based normalization: geometry of the colour and grey facial images and the patches, the
// background colour, TidyBackground, the face box and the face result table.
#include <cstdlib>

#include "engine/EngineState.h"
#include "tests/engine/EngineTestSupport.h"

namespace kestrova::test {
namespace {

// Red = x and green = y / 2 locate every sample; the blue noise keeps TidyBackground from finding
// flat margins, so it touches only the outermost rows and columns.
Rgb Locator(int x, int y) {
    // Red repeats after 256 columns and green after 512 rows, so a colour names one position only
    // within those ranges.
    return Rgb{uint8_t(x & 255), uint8_t((y / 2) & 255), uint8_t((x * 7 + y * 13) % 64 * 4)};
}

// The position of the darkest pixel of a grey plane within columns x0..x1.
EnginePoint Darkest(const GreyPlane& p, int x0, int x1) {
    // Both column bounds are inclusive. The comparison is strict, so among equal pixels the
    // leftmost column wins, then the topmost row; a flat plane gives (x0, 0).
    EnginePoint best{x0, 0};
    for (int x = x0; x <= x1; ++x)
        for (int y = 0; y < p.height(); ++y)
            if (p(x, y) < p(best.x, best.y)) best = {x, y};
    return best;
}

// A bright photo with one dark pixel on each eye (and, with spot > 0, dark squares around them).
void PhotoWithEyes(int width, int height, EnginePoint l, EnginePoint r, int spot = 0) {
    SetPhoto(width, height, [&](int x, int y) {
        // A spot of 0 marks a single pixel per eye, and 2 marks a 5 x 5 square.
        bool eye = (std::abs(x - l.x) <= spot && std::abs(y - l.y) <= spot) ||
                   (std::abs(x - r.x) <= spot && std::abs(y - r.y) <= spot);
        return Grey(eye ? 10 : 200);
    });
}

TEST_F(EngineTest, ColourFacialImageMapsEyesToRow80) {
    SetPhoto(300, 400, Locator);
    WorkingImage& w = MutableWorkingImage();
    ColourPlane out(120, 160);
    // The eyes are 64 pixels apart and land about 32 columns apart, so one output pixel steps two
    // photo pixels. Column c shows about x = 13 + 2c, which gives 99 for column 43 and 165 for
    // column 76; row 0 shows 200 - 2 * 80 = 40.
    MakeColourFacialImage(w.width, w.height, w.colour, 120, 160, out, 100, 200, 164, 200);
    // The eye columns fall between two output columns, so one step of error is allowed.
    auto near = [](int have, int want) { return std::abs(have - want) <= 1; };
    // Eyes on row 80 in columns 43 and 76; the image spans x 13..251 and y 40..360 of the photo.
    struct Probe {
        int ox, oy;
        int wantX, wantY;  // photo position the output pixel shows (-1: not checked)
    } probes[] = {{43, 80, 100, 200}, {76, 80, 164, 200}, {0, 80, 13, -1},
                  {119, 80, 250, -1}, {60, 0, -1, 40},    {60, 159, -1, 358}};
    for (const Probe& p : probes) {
        const Rgb& c = out(p.ox, p.oy);
        if (p.wantX >= 0) {
            EXPECT_TRUE(near(c.red, p.wantX)) << "output " << p.ox << "," << p.oy << ": have x "
                                              << int(c.red) << ", want " << p.wantX;
        }
        if (p.wantY >= 0) {
            // Green holds half the photo row, so the tolerance of 1 amounts to about two rows
            // here.
            EXPECT_TRUE(near(c.green, p.wantY / 2))
                << "output " << p.ox << "," << p.oy << ": have y " << 2 * c.green << ", want "
                << p.wantY;
        }
    }
}

TEST_F(EngineTest, GreyImagesAndPatchesPutEyesInTheirLayout) {
    const EnginePoint l{100, 200}, r{164, 200};
    PhotoWithEyes(300, 400, l, r);
    const WorkingImage& w = GetWorkingImage();
    // The grey image is sized by the caller. The patches start empty and WarpFacePatch has to size
    // them, since their width is read below.
    GreyPlane grey(90, 120), patch24, patch25;
    MakeGreyFacialImage(w.width, w.height, w.grey, 90, 120, grey, l.x, l.y, r.x, r.y);
    // Sides 24 and 25 share one layout: the eyes are 12 columns apart, so a patch pixel covers 64
    // / 12, about 5.3, photo pixels.
    WarpFacePatch(w.width, w.height, w.grey, 24, patch24, l.x, l.y, r.x, r.y);
    WarpFacePatch(w.width, w.height, w.grey, 25, patch25, l.x, l.y, r.x, r.y);
    // The grey image is not the colour one at three quarters: its eyes stay about 33 columns apart
    // although it is only 90 wide, so it shows a tighter crop.
    struct Case {
        const GreyPlane* plane;
        int half;  // columns 0..half-1 hold the left eye
        EnginePoint wantLeft, wantRight;
        int tolerance;
    } cases[] = {{&grey, 45, {28, 56}, {61, 56}, 1},
                 {&patch24, 12, {6, 6}, {18, 6}, 0},
                 {&patch25, 12, {6, 6}, {18, 6}, 0}};
    for (const Case& c : cases) {
        EnginePoint hl = Darkest(*c.plane, 0, c.half - 1);
        EnginePoint hr = Darkest(*c.plane, c.half, c.plane->width() - 1);
        // The horizontal and vertical errors are added, so a tolerance of 1 allows one pixel off
        // in one direction, not a diagonal step.
        EXPECT_LE(std::abs(hl.x - c.wantLeft.x) + std::abs(hl.y - c.wantLeft.y), c.tolerance)
            << c.plane->width() << " wide: left eye at " << hl.x << "," << hl.y << ", want "
            << c.wantLeft.x << "," << c.wantLeft.y;
        EXPECT_LE(std::abs(hr.x - c.wantRight.x) + std::abs(hr.y - c.wantRight.y), c.tolerance)
            << c.plane->width() << " wide: right eye at " << hr.x << "," << hr.y << ", want "
            << c.wantRight.x << "," << c.wantRight.y;
    }
}

TEST_F(EngineTest, SlantedEyesAreTurnedOntoRow80InTheGivenOrder) {
    // The first eye given carries the darker spot and must end on the left of the output, also
    // when it is the right one in the photo (the face then comes out upside down).
    struct Case {
        EnginePoint first, second;
    } cases[] = {{{100, 200}, {160, 230}}, {{100, 230}, {160, 200}}, {{164, 200}, {100, 200}}};
    for (const Case& c : cases) {
        SetPhoto(300, 400, [&](int x, int y) {
            // The two eyes get different darkness so that the output can tell which was given
            // first. Squares of 5 x 5 are wide enough for a sampling step of about two pixels to
            // hit them.
            if (std::abs(x - c.first.x) <= 2 && std::abs(y - c.first.y) <= 2) return Grey(0);
            if (std::abs(x - c.second.x) <= 2 && std::abs(y - c.second.y) <= 2) return Grey(60);
            return Grey(220);
        });
        WorkingImage& w = MutableWorkingImage();
        ColourPlane out(120, 160);
        MakeColourFacialImage(w.width, w.height, w.colour, 120, 160, out, c.first.x, c.first.y,
                              c.second.x, c.second.y);
        GreyPlane g(120, 160);
        // The photo is grey, so the red channel alone carries the brightness that Darkest needs.
        for (int x = 0; x < 120; ++x)
            for (int y = 0; y < 160; ++y)
                g(x, y) = out(x, y).red;
        EnginePoint hl = Darkest(g, 0, 59), hr = Darkest(g, 60, 119);
        EXPECT_NEAR(hl.y, 80, 1) << "left eye row";
        EXPECT_NEAR(hr.y, 80, 1) << "right eye row";
        // The columns are the same for all three cases: the slanted eyes are about 67 pixels apart
        // and the level ones 64, and the scale follows that distance.
        EXPECT_NEAR(hl.x, 44, 1);
        EXPECT_NEAR(hr.x, 76, 1);
        // In the third case the first eye is at x = 164, so the picture must turn by half a circle
        // to bring it to the left.
        EXPECT_LT(g(hl.x, hl.y), g(hr.x, hr.y))
            << "first eye " << c.first.x << "," << c.first.y << " is not on the left";
    }
}

TEST_F(EngineTest, EyesOnOnePixelLeaveEveryDestination) {
    SetPhoto(300, 400, Locator);
    WorkingImage& w = MutableWorkingImage();
    // The patch is sized beforehand here, because an untouched plane must already hold the marker
    // value 7.
    GreyPlane grey(90, 120), patch(24, 24);
    ColourPlane colour(120, 160);
    grey.Fill(7);
    patch.Fill(7);
    colour.Fill(Rgb{7, 7, 7});
    // Eyes on one pixel have distance zero, which gives neither a scale nor a direction; the three
    // functions must return before they clear or write their destination.
    MakeGreyFacialImage(w.width, w.height, w.grey, 90, 120, grey, 50, 50, 50, 50);
    WarpFacePatch(w.width, w.height, w.grey, 24, patch, 50, 50, 50, 50);
    MakeColourFacialImage(w.width, w.height, w.colour, 120, 160, colour, 50, 50, 50, 50);
    for (int x = 0; x < 90; ++x)
        for (int y = 0; y < 120; ++y)
            ASSERT_EQ(grey(x, y), 7);
    for (int x = 0; x < 24; ++x)
        for (int y = 0; y < 24; ++y)
            ASSERT_EQ(patch(x, y), 7);
    for (int x = 0; x < 120; ++x)
        for (int y = 0; y < 160; ++y)
            ASSERT_EQ(colour(x, y), (Rgb{7, 7, 7}));
}

TEST_F(EngineTest, EyesFarOutsideThePhotoGiveBackgroundAndZeros) {
    SetPhoto(300, 400, Locator);
    WorkingImage& w = MutableWorkingImage();
    // The first case spans the whole int range: its eye distance of 4294967295 overflows 32-bit
    // arithmetic. The second has an ordinary distance of 64 but lies far beyond the photo.
    struct Eyes {
        int c, d, e, f;
    } cases[] = {{-2147483647 - 1, 5, 2147483647, -7},
                 {100000000, 100000000, 100000064, 100000000}};
    for (const Eyes& k : cases) {
        GreyPlane grey(90, 120);
        ColourPlane colour(120, 160);
        // The marker 7 shows whether the grey image is cleared: here it must become 0, unlike with
        // eyes on one pixel, where 7 stays.
        grey.Fill(7);
        MakeGreyFacialImage(w.width, w.height, w.grey, 90, 120, grey, k.c, k.d, k.e, k.f);
        MakeColourFacialImage(w.width, w.height, w.colour, 120, 160, colour, k.c, k.d, k.e, k.f);
        EnginePoint box[4];
        FaceBoxCorners(w.width, w.height, box, k.c, k.d, k.e, k.f);
        // No output pixel lies inside the photo, so the whole colour image must be the one
        // background colour.
        for (int x = 0; x < 120; ++x)
            for (int y = 0; y < 160; ++y)
                ASSERT_EQ(colour(x, y), colour(0, 0)) << "at " << x << "," << y << " for " << k.c;
        EXPECT_EQ(grey(45, 60), 0) << "no sample reached the grey facial image";
        // Corners 1 and 2 are the right and bottom ends of the box, which are held to the last
        // column and row even for these extreme eyes.
        EXPECT_LE(box[1].x, w.width - 1);
        EXPECT_LE(box[2].y, w.height - 1);
    }
}

TEST_F(EngineTest, RowsAboveThePhotoShowOneBackgroundColour) {
    // Eyes high in the photo: the facial image's upper rows reach above photo row 9.
    SetPhoto(300, 400, Locator);
    WorkingImage& w = MutableWorkingImage();
    ColourPlane out(120, 160);
    MakeColourFacialImage(w.width, w.height, w.colour, 120, 160, out, 100, 60, 164, 60);
    // Output row r samples photo rows about 60 + 2 (r - 80); rows up to 50 lie above row 9.
    const Rgb bg = out(0, 0);
    // Row 50 samples about photo row 60 + 2 * (50 - 80) = 0. That row exists in the photo, yet it
    // must show the background too, as the photo's top rows are not used.
    for (int x = 0; x < 120; ++x)
        for (int y = 0; y <= 50; ++y)
            ASSERT_EQ(out(x, y), bg) << "at " << x << "," << y << " above the photo";
    // This pixel shows about photo position (133, 100), well inside the picture.
    EXPECT_NE(out(60, 100), bg) << "inside the photo the image shows the photo";
}

TEST_F(EngineTest, TidyBackgroundRepeatsFlatMarginsOverTheUpperHalf) {
    // An eighth of the width is 30, so the textured margins are columns 0 to 29 and 211 to 239.
    // Between them and the face the photo is flat, which supplies the colour to repeat.
    const int W = 240, H = 320;
    const Rgb bg{100, 150, 200};
    auto noise = [](int x, int y) { return Rgb{uint8_t(x * 31 + y * 17), uint8_t(x * y), 9}; };
    auto photo = [&](int x, int y) {
        if (x < W / 8 || x > 7 * W / 8) return noise(x, y);      // textured margins
        if (x >= 80 && x < 160 && y >= 120) return noise(x, y);  // the face
        return bg;
    };
    SetPhoto(W, H, photo);
    WorkingImage& w = MutableWorkingImage();
    ASSERT_TRUE(TidyBackground(W, H, w.colour));
    // The outermost columns are left out of the comparison.
    for (int y = 0; y < H; ++y)
        for (int x = 1; x < W - 1; ++x) {
            bool margin = x < W / 8 || x > 7 * W / 8;
            // Pixel (20, 100) must turn into the background and (20, 200) must stay textured. The
            // face at (100, 130) is in the upper half too, but outside the margins, so it is kept.
            Rgb want = margin && y < H / 2 ? bg : photo(x, y);
            ASSERT_EQ(w.colour(x, y), want) << "at " << x << "," << y;
        }
    ColourPlane empty;
    // A zero width is reported as false, and the plane has no pixels to read.
    EXPECT_FALSE(TidyBackground(0, 5, empty));
}

TEST_F(EngineTest, TidyBackgroundCopesWithTinyAndExtremePhotos) {
    // Below a width of 8 the eighth is zero columns, so the margins shrink to nothing; the long
    // thin sizes stretch one direction while the other has hardly any pixels.
    const int sizes[][2] = {{1, 1}, {2, 1}, {1, 2}, {2, 2}, {3, 7}, {8, 1}, {2400, 3}, {3, 900}};
    for (const auto& s : sizes) {
        SetPhoto(s[0], s[1], Locator);
        WorkingImage& w = MutableWorkingImage();
        EXPECT_TRUE(TidyBackground(s[0], s[1], w.colour)) << s[0] << " x " << s[1];
        ColourPlane out(120, 160);
        // The eyes sit at the two ends of the top row: on one pixel for width 1, and 2399 apart on
        // the 2400-wide photo. The output is not compared; the call has to complete.
        MakeColourFacialImage(w.width, w.height, w.colour, 120, 160, out, 0, 0, s[0] - 1, 0);
    }
}

struct BoxCase {
    int width, height;
    // The corners run clockwise from the top left.
    EnginePoint want[4];
};
class FaceBox : public EngineTest, public ::testing::WithParamInterface<BoxCase> {};
TEST_P(FaceBox, CornersOfThePatchSquareClampedOneSideEach) {
    const BoxCase& c = GetParam();
    EnginePoint corners[4];
    // The box is the 24-pixel patch laid over the photo: 64 * 24 / 12 = 128 pixels a side. It
    // starts half the eye distance, 32, left of and above the first eye, so it runs from 68 to 195
    // and from 168 to 295.
    FaceBoxCorners(c.width, c.height, corners, 100, 200, 164, 200);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(corners[k], c.want[k])
            << "corner " << k << ": have " << corners[k].x << "," << corners[k].y << ", want "
            << c.want[k].x << "," << c.want[k].y;
}
// In the 150 x 250 photo the right end is cut to 149 and the bottom to 249, while the left and top
// stay; the box is neither moved nor kept square.
INSTANTIATE_TEST_SUITE_P(
    Eyes100And164, FaceBox,
    ::testing::Values(BoxCase{400, 400, {{68, 168}, {195, 168}, {195, 295}, {68, 295}}},
                      BoxCase{150, 250, {{68, 168}, {149, 168}, {149, 249}, {68, 249}}}));

TEST_F(EngineTest, AddFaceResultSkipsNearDuplicates) {
    PhotoWithEyes(300, 400, {100, 200}, {164, 200}, 2);
    // The result table is shared engine state, so it is emptied before the counts are compared and
    // again at the end.
    SetFaceResultCount(0);
    // Results are compared by the midpoint between the eyes. The first is at (132, 200) and the
    // second at (137, 207), which is close enough to be dropped; the third is at (142, 200).
    struct Step {
        int c, d, e, f;
        int wantCount;
    } steps[] = {{100, 200, 164, 200, 1},   // first result
                 {105, 205, 169, 209, 1},   // midpoint off by 5 and 7: a duplicate
                 {110, 200, 174, 200, 2},   // off by 10 horizontally: new
                 {100, 218, 164, 219, 3}};  // off by 18 vertically: new
    for (const Step& s : steps) {
        AddFaceResult(s.c, s.d, s.e, s.f);
        EXPECT_EQ(FaceResultCount(), s.wantCount) << "after " << s.c << "," << s.d;
    }
    // Entry 0 still holds the eyes given first, so a duplicate neither replaces nor shifts the
    // stored result.
    const FaceResult& r = GetFaceResult(0);
    EXPECT_EQ(r.leftEye, (EnginePoint{100, 200}));
    EXPECT_EQ(r.rightEye, (EnginePoint{164, 200}));
    EXPECT_EQ(r.box[0], (EnginePoint{68, 168}));
    // Output column 43 shows about photo column 99, inside the spot of columns 98 to 102. The
    // limit of 150 leaves room for blending between the spot's 10 and the surrounding 200.
    EXPECT_LT(r.colourFacial(43, 80).red, 150) << "the eye spot is on row 80";
    SetFaceResultCount(0);
}

}  // namespace
}  // namespace kestrova::test
