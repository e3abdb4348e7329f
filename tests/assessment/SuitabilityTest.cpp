// The four suitability checks on small synthetic planes: each case moves one region across the
// boundary that decides the check.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/Assessment.h"
#include "engine/Suitability.h"
#include "tests/assessment/Planes.h"

namespace kestrova {
namespace {

constexpr int W = kAssessWidth;
constexpr int H = kAssessHeight;
using test::Filled;
using test::FillRect;

std::string CaseName(const char* name) {
    return name;
}

// ---- Framing ---------------------------------------------------------------------------------
struct FramingCase {
    const char* name;
    int headRow;    // first row with mean edge above 6 over columns 30..90; -1 none
    int bottomRow;  // last row with mean edge above 4 over columns 24..96; -1 none
    int wantTop, wantBottom;
    bool pass;
};
class CheckFramingCases : public ::testing::TestWithParam<FramingCase> {};

TEST_P(CheckFramingCases, NeedsHeadHighContentLowAndSmallMargins) {
    const FramingCase c = GetParam();
    GreyPlane E = Filled(W, H, 0);
    FillRect(E, 30, 90, 3, 3, 6);      // a mean of exactly 6 is not a head top
    FillRect(E, 24, 96, 150, 150, 4);  // nor is a mean of exactly 4 content
    if (c.headRow >= 0) FillRect(E, 30, 90, c.headRow, c.headRow, 7);
    if (c.bottomRow >= 0) FillRect(E, 24, 96, c.bottomRow, c.bottomRow, 5);
    EXPECT_EQ(FramingHeadTop(W, H, E), c.wantTop);
    EXPECT_EQ(FramingContentBottom(W, H, E), c.wantBottom);
    EXPECT_EQ(CheckFraming(W, H, E), c.pass);
}
INSTANTIATE_TEST_SUITE_P(Suitability, CheckFramingCases,
                         ::testing::Values(FramingCase{"NoEdgesFails", -1, -1, 53, 106, false},
                                           FramingCase{"Top32Passes", 32, 159, 32, 159, true},
                                           FramingCase{"Top33Fails", 33, 159, 33, 159, false},
                                           FramingCase{"Bottom130Fails", 10, 130, 10, 130, false},
                                           FramingCase{"Margins40Pass", 25, 144, 25, 144, true},
                                           FramingCase{"Margins41Fail", 26, 144, 26, 144, false},
                                           FramingCase{"Bottom137Passes", 0, 137, 0, 137, true},
                                           FramingCase{"Bottom136Fails", 0, 136, 0, 136, false}),
                         [](const auto& info) { return CaseName(info.param.name); });

// ---- Background ------------------------------------------------------------------------------
struct CornerCase {
    const char* name;
    int x0, x1, y0, y1;  // a part of one corner strip that no other strip covers
    int sum;
    bool quiet;
};
class CheckQuietCornersCases : public ::testing::TestWithParam<CornerCase> {};

TEST_P(CheckQuietCornersCases, StripSumOf16000IsBusy) {
    const CornerCase c = GetParam();
    GreyPlane E = Filled(W, H, 0);
    test::SpreadSum(E, c.x0, c.x1, c.y0, c.y1, c.sum);
    ASSERT_EQ(test::SumRect(E, c.x0, c.x1, c.y0, c.y1), c.sum);
    EXPECT_EQ(CheckQuietCorners(W, H, E), c.quiet);
}
INSTANTIATE_TEST_SUITE_P(
    Suitability, CheckQuietCornersCases,
    ::testing::Values(CornerCase{"TopLeft16000", 10, 39, 0, 9, 16000, false},
                      CornerCase{"TopLeft15999", 10, 39, 0, 9, 15999, true},
                      CornerCase{"TopRight16000", 80, 109, 0, 9, 16000, false},
                      CornerCase{"TopRight15999", 80, 109, 0, 9, 15999, true},
                      CornerCase{"LeftSide16000", 0, 9, 10, 52, 16000, false},
                      CornerCase{"LeftSide15999", 0, 9, 10, 52, 15999, true},
                      CornerCase{"RightSide16000", 110, 119, 10, 52, 16000, false},
                      CornerCase{"RightSide15999", 110, 119, 10, 52, 15999, true},
                      CornerCase{"BelowStrips", 0, 119, 53, 60, 60000, true}),
    [](const auto& info) { return CaseName(info.param.name); });

struct WalkCase {
    const char* name;
    std::vector<std::pair<int, int>> rowValues;  // (row, edge) at column 50, grey 255 everywhere
    int T;
};
class HeadBandRowCases : public ::testing::TestWithParam<WalkCase> {};

TEST_P(HeadBandRowCases, WalkGoesOnWhileWindowSumsDoNotFall) {
    const WalkCase c = GetParam();
    GreyPlane E = Filled(W, H, 0), G = Filled(W, H, 255);
    for (auto [row, value] : c.rowValues)
        E(50, row) = uint8_t(value);
    EXPECT_EQ(HeadBandRow(W, H, E, G), c.T);
}
INSTANTIATE_TEST_SUITE_P(Suitability, HeadBandRowCases,
                         ::testing::Values(
                             // Window sums 100, 90.
                             WalkCase{"FallsAtSecondWindow", {{16, 60}, {17, 40}, {20, 50}}, 18},
                             // Window sums 100, 100, 80: an equal sum does not fall.
                             WalkCase{
                                 "EqualSumGoesOn", {{16, 40}, {17, 60}, {20, 40}, {21, 40}}, 19},
                             // Edges of 32 or less do not count: sums 0, 0, ... never fall; the
                             // walk ends at the last row instead of running off the plane.
                             WalkCase{"FlatBandEndsAtLastRow", {{16, 32}, {40, 20}}, H - 2}),
                         [](const auto& info) { return CaseName(info.param.name); });

TEST(CheckBackground, QuietCornersPassWhateverIsAboveTheHead) {
    GreyPlane E = Filled(W, H, 0), G = Filled(W, H, 255);
    FillRect(E, 40, 79, 0, 30, 255);
    EXPECT_TRUE(CheckBackground(W, H, E, G));
}

// A head band whose window sums never fall (nothing above 32 in it) walks to the last row; the
// check then reads only rows inside the plane and judges the area above that row.
TEST(CheckBackground, HeadBandThatNeverFallsStaysInsideThePlane) {
    GreyPlane E = Filled(W, H, 0), G = Filled(W, H, 255);
    FillRect(E, 10, 39, 0, 9, 255);  // busy corner
    ASSERT_EQ(HeadBandRow(W, H, E, G), H - 2);
    EXPECT_TRUE(CheckBackground(W, H, E, G)) << "300 busy of 158 x 118 pixels above the head";
    // Strong edges all over the top; the band's own pixels are dark, so its sums stay 0.
    FillRect(E, 1, 118, 0, 60, 200);
    FillRect(G, 48, 71, 16, H - 1, 0);
    ASSERT_EQ(HeadBandRow(W, H, E, G), H - 2);
    EXPECT_FALSE(CheckBackground(W, H, E, G));
}

// Busy corners; T = 18 (one head band pixel); above the head 18 rows x 118 columns = 2124 pixels,
// of which the busy top-left strip covers 300.
struct BackgroundCase {
    const char* name;
    int extraBusyAbove;   // more busy pixels above the head, beyond the corner's 300
    int sideRows18To27;   // busy pixels of the left strip in rows 18..27 (grey 0)
    int sideRows80To119;  // busy pixels of the left (or right) strip in rows 80..119
    uint8_t sideGrey;     // grey of those pixels in rows 80..119
    bool rightStrip;
    bool pass;
};
class CheckBackgroundCases : public ::testing::TestWithParam<BackgroundCase> {};

TEST_P(CheckBackgroundCases, LimitsStrongEdgesAboveTheHeadAndBeside) {
    const BackgroundCase c = GetParam();
    GreyPlane E = Filled(W, H, 0), G = Filled(W, H, 255);
    FillRect(E, 10, 39, 0, 9, 255);  // busy corner: the quick pass does not apply
    E(50, 16) = 100;                 // T = 18
    int n = 0;
    for (int y = 10; y <= 15 && n < c.extraBusyAbove; ++y)
        for (int x = 10; x <= 109 && n < c.extraBusyAbove; ++x, ++n)
            E(x, y) = 200;
    for (int y = 0; y <= 9 && n < c.extraBusyAbove; ++y)
        for (int x = 40; x <= 79 && n < c.extraBusyAbove; ++x, ++n)
            E(x, y) = 200;
    ASSERT_EQ(n, c.extraBusyAbove);
    const int xa = c.rightStrip ? 110 : 1, xb = c.rightStrip ? 118 : 9;
    n = 0;
    for (int y = 18; y <= 27 && n < c.sideRows18To27; ++y)
        for (int x = xa; x <= xb && n < c.sideRows18To27; ++x, ++n) {
            E(x, y) = 200;
            G(x, y) = 0;  // no grey condition here
        }
    n = 0;
    for (int y = 80; y <= 119 && n < c.sideRows80To119; ++y)
        for (int x = xa; x <= xb && n < c.sideRows80To119; ++x, ++n) {
            E(x, y) = 129;
            G(x, y) = c.sideGrey;
        }
    ASSERT_EQ(HeadBandRow(W, H, E, G), 18);
    EXPECT_EQ(CheckBackground(W, H, E, G), c.pass);
}
INSTANTIATE_TEST_SUITE_P(
    Suitability, CheckBackgroundCases,
    ::testing::Values(BackgroundCase{"Above637Passes", 337, 0, 0, 255, false, true},
                      BackgroundCase{"Above638Fails", 338, 0, 0, 255, false, false},
                      BackgroundCase{"Side169Passes", 0, 0, 169, 255, false, true},
                      BackgroundCase{"Side170Fails", 0, 0, 170, 255, false, false},
                      BackgroundCase{"RightSide170Fails", 0, 0, 170, 255, true, false},
                      BackgroundCase{"DarkSidePixelsDoNotCount", 0, 0, 360, 31, false, true},
                      BackgroundCase{"UpperSideHasNoGreyCondition", 0, 90, 80, 255, false, false}),
    [](const auto& info) { return CaseName(info.param.name); });

// ---- Symmetry --------------------------------------------------------------------------------
struct LightingCase {
    const char* name;
    uint8_t base;
    int column;  // set to 255 over rows 40..119
    bool pass;
};
class CheckLightingBalanceCases : public ::testing::TestWithParam<LightingCase> {};

TEST_P(CheckLightingBalanceCases, ComparesBrightPartsOfBothSides) {
    const LightingCase c = GetParam();
    GreyPlane G = Filled(W, H, c.base);
    FillRect(G, c.column, c.column, 40, 119, 255);
    EXPECT_EQ(CheckLightingBalance(W, H, G), c.pass);
}
INSTANTIATE_TEST_SUITE_P(Suitability, CheckLightingBalanceCases,
                         ::testing::Values(LightingCase{"Column119Ignored", 100, 119, true},
                                           LightingCase{"Column118Counts", 100, 118, false},
                                           LightingCase{"Column0Counts", 100, 0, false},
                                           LightingCase{"Column40NotLeft", 100, 40, true},
                                           LightingCase{"Difference85Passes", 170, 0, true}),
                         [](const auto& info) { return CaseName(info.param.name); });

// A strong edge column beyond each grey-step gate stops the contour walk there; with flat grey
// the walk passes over every column inside the gates.
struct ContourCase {
    const char* name;
    int leftSpike, rightSpike;  // -1: no spike
    int wantLeft, wantRight, result;
};
class MeasureContourSymmetryCases : public ::testing::TestWithParam<ContourCase> {};

TEST_P(MeasureContourSymmetryCases, ComparesContourDistancesFromTheEdges) {
    const ContourCase c = GetParam();
    GreyPlane E = Filled(W, H, 0), G = Filled(W, H, 128);
    if (c.leftSpike >= 0) FillRect(E, c.leftSpike, c.leftSpike, 60, 120, 200);
    if (c.rightSpike >= 0) FillRect(E, c.rightSpike, c.rightSpike, 60, 120, 200);
    int xL = -1, xR = -1;
    EXPECT_EQ(MeasureContourSymmetry(W, H, G, E, &xL, &xR), c.result);
    EXPECT_EQ(xL, c.wantLeft);
    EXPECT_EQ(xR, c.wantRight);
}
INSTANTIATE_TEST_SUITE_P(
    Suitability, MeasureContourSymmetryCases,
    ::testing::Values(ContourCase{"NoEdgesStopAtGates", -1, -1, 28, 91, 1},  // d = 0
                      ContourCase{"Difference7", 28, 98, 28, 98, 1},
                      ContourCase{"Difference8", 28, 99, 28, 99, 0},
                      ContourCase{"Difference10", 28, 101, 28, 101, 0},
                      ContourCase{"Difference11", 28, 102, 28, 102, -1},
                      ContourCase{"DifferenceMinus7", 20, 92, 20, 92, 1},
                      ContourCase{"DifferenceMinus10", 18, 91, 18, 91, 0},
                      // Column 90 is inside the grey-step gate: flat grey passes over it, and as
                      // the peak it keeps every later column from stopping the walk.
                      ContourCase{"SpikeInsideGatePassedOver", 18, 90, 18, 102, 1}),
    [](const auto& info) { return CaseName(info.param.name); });

TEST(MeasureContourSymmetry, GreyStepLetsTheWalkStopInsideTheGate) {
    GreyPlane E = Filled(W, H, 0), G = Filled(W, H, 128);
    FillRect(G, 0, 33, 0, H - 1, 140);      // step between columns 33 and 34
    FillRect(G, 88, W - 1, 0, H - 1, 140);  // step between columns 87 and 88
    int xL = -1, xR = -1;
    EXPECT_EQ(MeasureContourSymmetry(W, H, G, E, &xL, &xR), 1);
    EXPECT_EQ(xL, 34);
    EXPECT_EQ(xR, 88);
}

struct SymmetryCase {
    const char* name;
    int rightSpike;       // with the left spike at 28: 98 gives d 7, 99 d 8, 102 d 11
    bool cheekImbalance;  // strong edges on the left cheek only
    bool lightImbalance;  // the left third much brighter
    bool pass;
};
class CheckSymmetryCases : public ::testing::TestWithParam<SymmetryCase> {};

TEST_P(CheckSymmetryCases, ContourDecidesAndCheeksSettleTheUndecided) {
    const SymmetryCase c = GetParam();
    GreyPlane E = Filled(W, H, 0), G = Filled(W, H, 128);
    FillRect(E, 28, 28, 60, 120, 255);
    FillRect(E, c.rightSpike, c.rightSpike, 60, 120, 255);
    if (c.cheekImbalance) FillRect(E, 32, 47, 88, 109, 255);
    if (c.lightImbalance) FillRect(G, 0, 39, 40, 119, 255);
    EXPECT_EQ(CheckSymmetry(W, H, G, E), c.pass);
}
INSTANTIATE_TEST_SUITE_P(
    Suitability, CheckSymmetryCases,
    ::testing::Values(SymmetryCase{"SymmetricPasses", 98, true, false, true},
                      SymmetryCase{"AsymmetricFails", 102, false, false, false},
                      SymmetryCase{"UndecidedBalancedCheeksPass", 99, false, false, true},
                      SymmetryCase{"UndecidedUnevenCheeksFail", 99, true, false, false},
                      SymmetryCase{"LightingFailsFirst", 98, false, true, false}),
    [](const auto& info) { return CaseName(info.param.name); });

// ---- Crown -----------------------------------------------------------------------------------
struct TextureCase {
    const char* name;
    std::function<void(GreyPlane&)> paint;
    bool found;
};
class FindCrownTextureCases : public ::testing::TestWithParam<TextureCase> {};

TEST_P(FindCrownTextureCases, Finds) {
    GreyPlane E = Filled(W, H, 0);
    GetParam().paint(E);
    EXPECT_EQ(FindCrownTexture(W, H, E), GetParam().found);
}
INSTANTIATE_TEST_SUITE_P(
    Suitability, FindCrownTextureCases,
    ::testing::Values(
        // No edges: the band's start j is 0 and its end k 40; no block is busy enough.
        TextureCase{"NoEdges", [](GreyPlane&) {}, false},
        // A flat band from row 20: j 20, k 40, |k - j| of 20 passes without looking at blocks.
        TextureCase{"NarrowBand20", [](GreyPlane& E) { FillRect(E, 0, W - 1, 20, 40, 50); }, true},
        TextureCase{"NarrowBand21", [](GreyPlane& E) { FillRect(E, 0, W - 1, 19, 40, 50); }, true},
        // From row 18 the band is 22 rows: the blocks decide, and flat blocks are no texture.
        TextureCase{"WideFlatBand22", [](GreyPlane& E) { FillRect(E, 0, W - 1, 18, 40, 50); },
                    false},
        // Alternating 60 and 20 (mean 40): half the pixels bright, half middle: hair-like.
        TextureCase{"HairLikeTexture",
                    [](GreyPlane& E) {
                        for (int x = 0; x < W; ++x)
                            for (int y = 0; y <= 46; ++y)
                                E(x, y) = (x + y) % 2 ? 60 : 20;
                    },
                    true}),
    [](const auto& info) { return CaseName(info.param.name); });

struct CrownCase {
    const char* name;
    Rgb left, right;  // the colours beside the head; the crown is {100, 100, 100}
    bool texture;     // edge rows 20..40 that FindCrownTexture accepts
    uint8_t stripGrey;
    bool pass;
};
class CheckCrownCases : public ::testing::TestWithParam<CrownCase> {};

TEST_P(CheckCrownCases, TextureOrMatchingColourPasses) {
    const CrownCase c = GetParam();
    GreyPlane E = Filled(W, H, 0), G = Filled(W, H, c.stripGrey);
    if (c.texture) FillRect(E, 0, W - 1, 20, 40, 50);
    // Keep the regions' edges below 32 so that their colours are plain means.
    ColourPlane colour(W, H);
    colour.Fill({0, 0, 0});
    for (int x = 48; x < 72; ++x)
        for (int y = 24; y < 40; ++y)
            colour(x, y) = {100, 100, 100};
    for (int x = 14; x < 26; ++x)
        for (int y = 72; y < 88; ++y)
            colour(x, y) = c.left;
    for (int x = 94; x < 106; ++x)
        for (int y = 72; y < 88; ++y)
            colour(x, y) = c.right;
    EXPECT_EQ(CheckCrown(W, H, colour, G, E), c.pass);
}
INSTANTIATE_TEST_SUITE_P(
    Suitability, CheckCrownCases,
    ::testing::Values(
        CrownCase{"LeftDifference48Passes", {120, 88, 116}, {0, 0, 0}, false, 0, true},
        CrownCase{"LeftDifference49Fails", {120, 88, 117}, {0, 0, 0}, false, 0, false},
        CrownCase{"RightDifference48Passes", {0, 0, 0}, {52, 100, 100}, false, 0, true},
        CrownCase{"TextureSavesColourMismatch", {0, 0, 0}, {0, 0, 0}, true, 0, true},
        // A bright strip (above 235) skips the texture route.
        CrownCase{"BrightStripSkipsTexture", {0, 0, 0}, {0, 0, 0}, true, 250, false}),
    [](const auto& info) { return CaseName(info.param.name); });

// The side colour is refined to the edge pixels that are not redder than its brightest mean
// channel: here the plain mean differs from the crown by 130, the refined one by 0.
TEST(CheckCrown, SideColourUsesEdgePixelsThatAreNotTooRed) {
    GreyPlane E = Filled(W, H, 0), G = Filled(W, H, 0);
    ColourPlane colour(W, H);
    colour.Fill({0, 0, 0});
    const Rgb crown{40, 100, 160};
    for (int x = 48; x < 72; ++x)
        for (int y = 24; y < 40; ++y)
            colour(x, y) = crown;
    for (int x = 14; x < 26; ++x)
        for (int y = 72; y < 88; ++y) {
            switch (y % 3) {
                case 0:
                    colour(x, y) = crown, E(x, y) = 40;
                    break;
                case 1:
                    colour(x, y) = {40, 0, 0};
                    break;
                default:
                    colour(x, y) = {250, 100, 160}, E(x, y) = 40;
                    break;  // too red
            }
        }
    EXPECT_TRUE(CheckCrown(W, H, colour, G, E));
    // Without the edge pixels the plain mean is used and the colours differ.
    for (int x = 14; x < 26; ++x)
        for (int y = 72; y < 88; ++y)
            E(x, y) = 0;
    EXPECT_FALSE(CheckCrown(W, H, colour, G, E));
}

}  // namespace
}  // namespace kestrova
