// The working planes of a determination run, the face region and the face score's penalty tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "control/Module.h"
#include "engine/Assessment.h"
#include "engine/Engine.h"
#include "tests/assessment/Planes.h"

namespace kestrova {
namespace {

using test::Facial;
using test::Filled;

// Checks the image steps behind the face score, from contrast scaling, edge strength and blending
// of the top rows to the face region and the two penalty tests. Most tests build a small synthetic
// plane whose result can be worked out by hand, run one step and compare pixels. Tables of named
// cases sit on both sides of a threshold. The FaceScore tests run the whole chain and need the
// engine started first; the last test recomputes edge strength independently from its four
// kernels.
struct ScaleCase {
    Rgb in;
    Rgb want;
};
class ScaleColourByStretchCases : public ::testing::TestWithParam<ScaleCase> {};

// A uniform image stretches to 255 everywhere, so each channel is scaled by 255 / mean.
TEST_P(ScaleColourByStretchCases, UniformImageScalesByStretchOverGrey) {
    const ScaleCase c = GetParam();
    ColourPlane src(4, 3);
    src.Fill(c.in);
    // The mean is truncated to a whole number, which is why {1, 0, 0} counts as mean 0 and must
    // come out black rather than divide by zero.
    const uint8_t mean = uint8_t((c.in.red + c.in.green + c.in.blue) / 3);
    GreyPlane grey = Filled(4, 3, mean), stretched(4, 3);
    StretchContrast(4, 3, nullptr, stretched, grey);
    ColourPlane dst(4, 3);
    ScaleColourByStretch(4, 3, src, grey, stretched, dst);
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 3; ++y) {
            const Rgb have = dst(x, y);
            ASSERT_EQ(have, c.want) << "at (" << x << ", " << y << ") have " << int(have.red) << ","
                                    << int(have.green) << "," << int(have.blue);
        }
}
// In the second case the mean is 80, so 40 becomes 127.5, cut to 127, 80 becomes 255, and 120
// would be 382.5 and is capped at 255.
INSTANTIATE_TEST_SUITE_P(
    Assessment, ScaleColourByStretchCases,
    ::testing::Values(ScaleCase{{100, 100, 100}, {255, 255, 255}},  // grey to white
                      ScaleCase{{40, 80, 120}, {127, 255, 255}},    // 255/80 = 3.1875
                      ScaleCase{{1, 0, 0}, {0, 0, 0}},              // mean 0: black
                      ScaleCase{{0, 0, 0}, {0, 0, 0}}));

TEST(EdgeMagnitude, UniformPlaneHasNoEdges) {
    // The output starts at 1, so a zero sum shows that the operator wrote zeros, border included,
    // and didn't just leave pixels alone.
    GreyPlane src = Filled(12, 9, 77), dst = Filled(12, 9, 1);
    EdgeMagnitude(12, 9, src, dst);
    EXPECT_EQ(test::SumRect(dst, 0, 11, 0, 8), 0);
}

// A vertical step of 10: R1 = -40, R2 = 0, R3 = -30, R4 = 30 beside it, floor(sqrt(3400)) = 58.
TEST(EdgeMagnitude, StepGivesFourDirectionMagnitudeAndZeroBorder) {
    // The output plane starts without a size, so the operator has to give it one.
    GreyPlane src = Filled(10, 6, 0), dst;
    test::FillRect(src, 5, 9, 0, 5, 10);
    EdgeMagnitude(10, 6, src, dst);
    // The step lies between columns 4 and 5, and a 3 x 3 neighbourhood reaches across it only from
    // those two. Columns 3 and 6 see a flat area, where each kernel sums to 0.
    for (int y = 1; y <= 4; ++y) {
        EXPECT_EQ(dst(4, y), 58) << "row " << y;
        EXPECT_EQ(dst(5, y), 58) << "row " << y;
        EXPECT_EQ(dst(3, y), 0) << "row " << y;
        EXPECT_EQ(dst(6, y), 0) << "row " << y;
    }
    // The border has no full neighbourhood and must be 0. Pixels are unsigned, so the sum is 0
    // only if both rows are.
    for (int x = 0; x < 10; ++x)
        EXPECT_EQ(dst(x, 0) + dst(x, 5), 0) << "column " << x;
    // A full-scale step saturates.
    test::FillRect(src, 5, 9, 0, 5, 255);
    // The magnitude grows in proportion to the step: 58.3 * 25.5 is about 1487, far over the byte
    // range, so the result must stop at 255 and not wrap.
    EdgeMagnitude(10, 6, src, dst);
    EXPECT_EQ(dst(4, 2), 255);
}

TEST(EdgeMagnitude, ColourOperatorWorksOnChannelMean) {
    ColourPlane colour(16, 12);
    GreyPlane mean(16, 12);
    for (int x = 0; x < 16; ++x)
        for (int y = 0; y < 12; ++y) {
            // The multipliers make the channels vary differently across the plane, so an operator
            // that read a single channel would not match the mean.
            const Rgb p{uint8_t(x * 37 % 256), uint8_t(y * 53 % 256), uint8_t((x * y * 11) % 256)};
            colour(x, y) = p;
            mean(x, y) = uint8_t((p.red + p.green + p.blue) / 3);
        }
    GreyPlane fromColour, fromGrey;
    // The results agree exactly only if the colour operator truncates the mean as the line above
    // does; rounding it would shift some pixels by one.
    ColourEdgeMagnitude(16, 12, colour, fromColour);
    EdgeMagnitude(16, 12, mean, fromGrey);
    for (int x = 0; x < 16; ++x)
        for (int y = 0; y < 12; ++y)
            ASSERT_EQ(fromColour(x, y), fromGrey(x, y)) << x << "," << y;
}

// ---- BlendTopBand ----------------------------------------------------------------------------
struct BlendCase {
    const char* name;
    int quietRow;   // the row whose mean edge is below 10 (rows below it up to 20 are busy), -1:
                    // none
    int sampleRow;  // -1: image unchanged
};
class BlendTopBandCases : public ::testing::TestWithParam<BlendCase> {};

// Rows 0 to quietRow have edge 0 and the rows from there down to 20 have 10, which already counts
// as busy. In the case with quiet row 12, rows 0 to 11 are flat too, so picking row 12 means the
// search goes upward from row 20. The colour is then sampled three rows below the flat row found,
// or at row 23 if there is none.
TEST_P(BlendTopBandCases, BlendsRowsAboveTheFlatRowTowardTheSampledColour) {
    const BlendCase c = GetParam();
    constexpr int W = kAssessWidth, H = kAssessHeight;
    const Rgb body{200, 100, 50}, sample{10, 20, 30};
    GreyPlane edge = Filled(W, H, 0);
    test::FillRect(edge, 0, W - 1, c.quietRow + 1, 20, 10);
    ColourPlane colour(W, H);
    colour.Fill(body);
    // For the unchanged case the sample colour is still painted, at row 0 + 3 = 3, so a blend that
    // wrongly took place would show up.
    const int sampleRow = c.sampleRow < 0 ? (c.quietRow < 0 ? 23 : c.quietRow + 3) : c.sampleRow;
    for (int x = 0; x < W; ++x)
        colour(x, sampleRow) = sample;
    // Copied after the sample row is painted and before the call, since BlendTopBand changes the
    // image in place.
    const ColourPlane before = colour;

    ASSERT_TRUE(BlendTopBand(W, H, colour, edge));
    if (c.sampleRow < 0) {
        for (int x = 0; x < W; ++x)
            for (int y = 0; y < H; ++y)
                ASSERT_EQ(colour(x, y), before(x, y)) << x << "," << y;
        return;
    }
    // The blend runs three rows past the sample row: with sample row 15, row 18 is the last one
    // changed and row 19 keeps its colour.
    const int last = c.sampleRow + 3;
    for (int y = 0; y < H; ++y) {
        const Rgb old = before(5, y);
        // The old colour has weight y and the sample weight 1, so the sample fades out downward.
        // For red, 200 against 10, row 0 gives 10, row 1 gives 210 / 2 = 105 and row 4 gives 810 /
        // 5 = 162. On the sample row both colours are equal and nothing changes.
        const Rgb want = y > last ? old
                                  : Rgb{uint8_t((old.red * y + sample.red) / (y + 1)),
                                        uint8_t((old.green * y + sample.green) / (y + 1)),
                                        uint8_t((old.blue * y + sample.blue) / (y + 1))};
        const Rgb have = colour(5, y);
        ASSERT_EQ(have, want) << "row " << y << ": have red " << int(have.red) << ", want "
                              << int(want.red);
    }
    EXPECT_EQ(colour(0, 0), sample) << "row 0 takes the background colour";
}
INSTANTIATE_TEST_SUITE_P(Assessment, BlendTopBandCases,
                         ::testing::Values(BlendCase{"NoFlatRowSamples23", -1, 23},
                                           BlendCase{"FlatRow12Samples15", 12, 15},
                                           BlendCase{"FlatRow20Samples23", 20, 23},
                                           BlendCase{"FlatRow0Unchanged", 0, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BlendTopBand, ModeTieTakesTheLowerValue) {
    constexpr int W = kAssessWidth, H = kAssessHeight;
    GreyPlane edge = Filled(W, H, 0);  // row 20 is flat: sample row 23
    ColourPlane colour(W, H);
    colour.Fill({90, 90, 90});
    // Columns 12 to 107 alternate between two colours, so each of their channel values occurs 48
    // times and the modes tie.
    for (int x = 12; x < 108; ++x)
        colour(x, 23) = x % 2 ? Rgb{40, 7, 200} : Rgb{30, 9, 100};
    ASSERT_TRUE(BlendTopBand(W, H, colour, edge));
    // Row 0 is read because it takes the sampled colour undiluted. The expected {30, 7, 100} mixes
    // both source colours, which shows that the mode is taken for each channel on its own.
    const Rgb have = colour(60, 0);
    EXPECT_EQ(have, (Rgb{30, 7, 100}))
        << "have " << int(have.red) << "," << int(have.green) << "," << int(have.blue);
}

// A zero width, or an edge plane whose size differs from the image, must give false.
TEST(BlendTopBand, RefusesEmptyOrMismatchedPlanes) {
    ColourPlane colour(kAssessWidth, kAssessHeight);
    GreyPlane edge(kAssessWidth, kAssessHeight), small(10, 10);
    EXPECT_FALSE(BlendTopBand(0, kAssessHeight, colour, edge));
    EXPECT_FALSE(BlendTopBand(kAssessWidth, kAssessHeight, colour, small));
}

TEST(ExtractFaceRegion, TakesColumns14To103AndRows22To141) {
    Facial facial(size_t(kAssessWidth) * kAssessHeight);
    for (int x = 0; x < kAssessWidth; ++x)
        for (int y = 0; y < kAssessHeight; ++y)
            test::At(facial, x, y) = Rgb{uint8_t(x), uint8_t(y), uint8_t((x + y) % 7)};
    GreyPlane region;
    ExtractFaceRegion(facial.data(), region);
    ASSERT_EQ(region.width(), kFaceRegionWidth);
    ASSERT_EQ(region.height(), kFaceRegionHeight);
    // Region pixel (0, 0) comes from image pixel (14, 22): the channels are 14, 22 and 36 % 7 = 1,
    // so the grey value is 37 / 3 = 12.
    for (int i = 0; i < kFaceRegionWidth; ++i)
        for (int j = 0; j < kFaceRegionHeight; ++j) {
            const int x = 14 + i, y = 22 + j;
            ASSERT_EQ(region(i, j), (x + y + (x + y) % 7) / 3) << i << "," << j;
        }
}

// ---- Penalty tests ---------------------------------------------------------------------------
struct ExposureCase {
    const char* name;
    int lowValue, lowCount;  // lowCount of 3844 pixels take lowValue, the rest highValue
    int highValue;
    bool pass;
};
class CheckExposureCases : public ::testing::TestWithParam<ExposureCase> {};

// The patch starts at the high value, and the first lowCount pixels, taken column by column, are
// then lowered. With lowCount 0 the patch stays uniform.
TEST_P(CheckExposureCases, Judges) {
    const ExposureCase c = GetParam();
    GreyPlane patch = Filled(kFacePatchSide, kFacePatchSide, uint8_t(c.highValue));
    int n = 0;
    for (int x = 0; x < kFacePatchSide && n < c.lowCount; ++x)
        for (int y = 0; y < kFacePatchSide && n < c.lowCount; ++y, ++n)
            patch(x, y) = uint8_t(c.lowValue);
    EXPECT_EQ(CheckExposure(kFacePatchSide, kFacePatchSide, patch), c.pass);
}
// In DarkFails half the pixels are 20 and half 130, mean 75; in BrightEnoughPasses the bright half
// is 140, mean 80. Both means lie exactly on the midpoint, so it is not the distance from it that
// separates these two cases.
INSTANTIATE_TEST_SUITE_P(
    Assessment, CheckExposureCases,
    ::testing::Values(ExposureCase{"Uniform34Fails", 0, 0, 34, false},
                      ExposureCase{"Uniform35Passes", 0, 0, 35, true},
                      ExposureCase{"Uniform255Passes", 0, 0, 255, true},
                      ExposureCase{"Uniform0Fails", 0, 0, 0, false},
                      // 3/4 at 255, 1/4 at 100: mean 216 is 39 above the midpoint 177.
                      ExposureCase{"WashedOutFails", 100, 961, 255, false},
                      ExposureCase{"DarkFails", 20, 1922, 130, false},
                      ExposureCase{"BrightEnoughPasses", 20, 1922, 140, true},
                      ExposureCase{"FullContrastPasses", 0, 1922, 255, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct EyeCase {
    const char* name;
    int leftMin, leftMax, rightMin, rightMax, background;
    bool pass;
};
class CheckEyeContrastCases : public ::testing::TestWithParam<EyeCase> {};

// The windows cover rows 11 to 18 and columns 7 to 18 and 43 to 54. Each is filled with its
// minimum, then one pixel is set to its maximum, so the range is known exactly.
TEST_P(CheckEyeContrastCases, NeedsRangeInBothWindows) {
    const EyeCase c = GetParam();
    GreyPlane patch = Filled(kFacePatchSide, kFacePatchSide, uint8_t(c.background));
    test::FillRect(patch, 7, 18, 11, 18, uint8_t(c.leftMin));
    test::FillRect(patch, 43, 54, 11, 18, uint8_t(c.rightMin));
    patch(12, 14) = uint8_t(c.leftMax);
    patch(50, 14) = uint8_t(c.rightMax);
    // Pixels just outside the windows do not count.
    patch(6, 14) = patch(19, 14) = patch(12, 10) = patch(12, 19) = 255;
    // The 255 pixels touch the left window on its four sides. If that window were one pixel too
    // large, it would see a false range, such as 128 to 255 in the uniform case.
    EXPECT_EQ(CheckEyeContrast(kFacePatchSide, kFacePatchSide, patch), c.pass);
}
// A range of 32 passes and 31 fails, and one failing window is enough to fail the patch. Range
// alone doesn't suffice: 0 to 39 spans more than 32 but fails, while 0 to 40 passes.
INSTANTIATE_TEST_SUITE_P(
    Assessment, CheckEyeContrastCases,
    ::testing::Values(EyeCase{"UniformFails", 128, 128, 128, 128, 128, false},
                      EyeCase{"Range32Passes", 100, 132, 100, 132, 0, true},
                      EyeCase{"LeftRange31Fails", 100, 131, 100, 200, 0, false},
                      EyeCase{"RightRange31Fails", 100, 200, 100, 131, 0, false},
                      EyeCase{"DarkWindowMax39Fails", 0, 39, 0, 50, 0, false},
                      EyeCase{"DarkWindowMax40Passes", 0, 40, 0, 50, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Face score ------------------------------------------------------------------------------
class FaceScore : public ::testing::Test {
  protected:
    // Skipping in SetUp also keeps the test body from running, so a build in which the engine
    // can't start reports a skip and not a failure.
    void SetUp() override {
        if (!ModuleStartup())
            GTEST_SKIP() << "the engine did not start: no face classifier built in";
    }
    // The classifier's own answer on the stretched patch, for comparison.
    static int32_t StageScoreOf(const Facial& facial) {
        GreyPlane region;
        ExtractFaceRegion(facial.data(), region);
        GreyPlane patch(kFacePatchSide, kFacePatchSide);
        // The offset (16, 43) in the region is image pixel (30, 65), so the 62 x 62 patch covers
        // columns 30 to 91 and rows 65 to 126.
        for (int i = 0; i < kFacePatchSide; ++i)
            for (int j = 0; j < kFacePatchSide; ++j)
                patch(i, j) = region(16 + i, 43 + j);
        // Input and output are the same plane, so the stretch must work in place.
        StretchContrast(kFacePatchSide, kFacePatchSide, nullptr, patch, patch);
        int32_t s = 0;
        FaceStageScore(kFacePatchSide, kFacePatchSide, patch, s);
        return s;
    }
};

// A failed test costs 2500, so the expected penalties are 2500 for one failure, 5000 for both and
// 0 for none. The stage score is computed here rather than written down, which keeps the test
// independent of the classifier's data.
TEST_F(FaceScore, PenaltiesComeOffTheStageScore) {
    struct Case {
        const char* name;
        Facial facial;
        int32_t penalty;
    };
    // Uniform: the stretched patch is all 255, exposure passes, the eye windows have no range.
    Facial uniform = test::UniformFacial({128, 128, 128});
    // Mostly black with a grey lower half and one white pixel: dark exposure, flat dark eyes.
    Facial dark = test::UniformFacial({0, 0, 0});
    // These are the lower 31 of the patch's 62 rows. The eye windows lie at image rows 76 to 83
    // and stay black, so they have no range.
    for (int x = 30; x <= 91; ++x)
        for (int y = 96; y <= 126; ++y)
            test::At(dark, x, y) = {100, 100, 100};
    test::At(dark, 60, 120) = {255, 255, 255};
    // A checkerboard passes both tests.
    Facial checker = test::UniformFacial({0, 0, 0});
    // Neighbouring pixels differ by 255, so half the patch is white and both eye windows hold the
    // full range.
    for (int x = 0; x < kAssessWidth; ++x)
        for (int y = 0; y < kAssessHeight; ++y)
            if ((x + y) % 2) test::At(checker, x, y) = {255, 255, 255};
    const Case cases[] = {
        {"uniform", uniform, 2500}, {"dark", dark, 5000}, {"checker", checker, 0}};
    for (const Case& c : cases) {
        int32_t score = 0;
        ComputeFaceScore(c.facial.data(), score);
        EXPECT_EQ(score, StageScoreOf(c.facial) - c.penalty) << c.name;
        EXPECT_GE(score, kFaceScoreMin) << c.name;
        EXPECT_LE(score, kFaceScoreMax) << c.name;
    }
}

}  // namespace
}  // namespace kestrova

namespace kestrova {
namespace {

// Against the four kernels applied term by term, with SqrtMilli for the root, on scattered values
// that reach every magnitude up to the cap.
TEST(EdgeMagnitude, MatchesTheKernelsTermByTerm) {
    // The first index is the column offset and the second the row offset, so the first kernel
    // compares the column at x - 1 with the one at x + 1.
    constexpr int K[4][3][3] = {{{1, 2, 1}, {0, 0, 0}, {-1, -2, -1}},
                                {{1, 0, -1}, {2, 0, -2}, {1, 0, -1}},
                                {{2, 1, 0}, {1, 0, -1}, {0, -1, -2}},
                                {{0, -1, -2}, {1, 0, -1}, {2, 1, 0}}};
    GreyPlane src(kAssessWidth, kAssessHeight), dst;
    uint32_t seed = 99;
    for (int x = 0; x < kAssessWidth; ++x)
        for (int y = 0; y < kAssessHeight; ++y) {
            // Unsigned arithmetic wraps by definition, so the fixed seed gives the same plane on
            // each run.
            seed = seed * 1664525u + 1013904223u;
            const int spread = x < 40 ? 8 : x < 80 ? 40 : 256;  // small, middling and large edges
            // The three bands take values 96 to 103, 80 to 119 and 0 to 255. The extra 28 centres
            // the widest band on 128, so the cast to a byte never wraps.
            src(x, y) =
                uint8_t(100 + int((seed >> 16) % spread) - spread / 2 + (spread == 256 ? 28 : 0));
        }
    EdgeMagnitude(kAssessWidth, kAssessHeight, src, dst);
    for (int x = 1; x + 1 < kAssessWidth; ++x)
        for (int y = 1; y + 1 < kAssessHeight; ++y) {
            // A kernel's result is at most 4 * 255 = 1020 in size, so four squares add up to at
            // most 4,161,600 and fit in 32 bits.
            int32_t sum = 0;
            for (const auto& k : K) {
                int32_t r = 0;
                for (int dx = -1; dx <= 1; ++dx)
                    for (int dy = -1; dy <= 1; ++dy)
                        r += k[dx + 1][dy + 1] * src(x + dx, y + dy);
                sum += r * r;
            }
            // Dividing by 1000 drops the fraction: for a sum of 3400 the root is 58.309, which
            // gives 58. The cap takes effect from a sum of 255 * 255 = 65025.
            const int want = std::min(SqrtMilli(sum) / 1000, 255);
            ASSERT_EQ(dst(x, y), want) << x << "," << y << " sum " << sum;
        }
}

}  // namespace
}  // namespace kestrova
