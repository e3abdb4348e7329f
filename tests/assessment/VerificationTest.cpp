// Verification: flatness tests, highlight removal, local contrast, block matching and the value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "engine/Assessment.h"
#include "engine/Verification.h"
#include "tests/assessment/Planes.h"

namespace kestrova {
namespace {

constexpr int RW = kFaceRegionWidth;
constexpr int RH = kFaceRegionHeight;
using test::Filled;
using test::FillRect;

// Equal vertical neighbour pairs over columns 0..9 (the left border strip).
int LeftStripPairs(const GreyPlane& r) {
    int n = 0;
    for (int x = 0; x < 10; ++x)
        for (int y = 0; y + 1 < RH; ++y)
            n += r(x, y) == r(x, y + 1);
    return n;
}

struct BorderCase {
    const char* name;
    int equalPairs;
    bool pass;
};
class CheckFlatBordersCases : public ::testing::TestWithParam<BorderCase> {};

TEST_P(CheckFlatBordersCases, MoreThan700EqualPairsInAStripFails) {
    const BorderCase c = GetParam();
    GreyPlane r = test::Texture(RW, RH);
    // Runs of one value per column (distinct values for neighbouring columns).
    int left = c.equalPairs;
    for (int x = 0; x < 10 && left > 0; ++x) {
        const int run = std::min(left, 100);
        for (int y = 0; y <= run; ++y)
            r(x, y) = uint8_t(230 + x * 2 + (x % 2));
        left -= run;
    }
    ASSERT_EQ(LeftStripPairs(r), c.equalPairs);
    EXPECT_EQ(CheckFlatBorders(RW, RH, r), c.pass);
}
INSTANTIATE_TEST_SUITE_P(Verification, CheckFlatBordersCases,
                         ::testing::Values(BorderCase{"None", 0, true},
                                           BorderCase{"Exactly700", 700, true},
                                           BorderCase{"Over700", 701, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CheckFlatBorders, EveryStripCounts) {
    struct Strip {
        const char* name;
        int x0, x1, y0, y1;
    };
    const Strip strips[] = {{"left", 0, 9, 0, RH - 1},
                            {"right", RW - 10, RW - 1, 0, RH - 1},
                            {"top", 0, RW - 1, 0, 9},
                            {"bottom", 0, RW - 1, RH - 10, RH - 1}};
    for (const Strip& s : strips) {
        GreyPlane r = test::Texture(RW, RH);
        FillRect(r, s.x0, s.x1, s.y0, s.y1, 7);
        EXPECT_FALSE(CheckFlatBorders(RW, RH, r)) << s.name;
    }
    EXPECT_TRUE(CheckFlatBorders(RW, RH, test::Texture(RW, RH)));
}

class CheckFlatTopRowsCases : public ::testing::TestWithParam<int> {};

TEST_P(CheckFlatTopRowsCases, MoreThan10FlatRowsFail) {
    const int flatRows = GetParam();
    GreyPlane r = test::Texture(RW, RH);  // every row's neighbour differences sum to 623
    for (int k = 0; k < flatRows; ++k)
        FillRect(r, 0, RW - 1, 15 + 2 * k, 15 + 2 * k, uint8_t(40 + k));
    // A row whose differences sum to 90 is not flat.
    for (int x = 0; x < RW; ++x)
        r(x, 39) = uint8_t(100 + (x < 10 ? x * 10 : 90));
    EXPECT_EQ(CheckFlatTopRows(RW, RH, r), flatRows <= 10) << flatRows << " flat rows";
}
INSTANTIATE_TEST_SUITE_P(Verification, CheckFlatTopRowsCases, ::testing::Values(0, 10, 11));

// A bright one-row streak in the eye band (rows 29 and 31 darker) and a one-column streak.
GreyPlane Streaks(uint8_t testAreaValue) {
    GreyPlane r = Filled(RW, RH, 100);
    FillRect(r, 10, 79, 35, 49, testAreaValue);
    FillRect(r, 20, 30, 30, 30, 200);
    FillRect(r, 60, 60, 26, 33, 210);
    return r;
}

TEST(RemoveThinHighlights, SmoothsStreaksInTheEyeBand) {
    const GreyPlane src = Streaks(128);
    GreyPlane dst;
    RemoveThinHighlights(RW, RH, dst, src);
    for (int x = 20; x <= 30; ++x)
        EXPECT_EQ(dst(x, 30), 100) << "row streak, column " << x;
    for (int y = 27; y <= 32; ++y)
        EXPECT_EQ(dst(60, y), 100) << "column streak, row " << y;
    EXPECT_EQ(dst(45, 40), 128) << "the rest is kept";
}

TEST(RemoveThinHighlights, LeavesRegionWithoutMidValuesInTestAreaUnchanged) {
    for (uint8_t v : {uint8_t(0), uint8_t(9), uint8_t(246), uint8_t(255)}) {
        GreyPlane src = Streaks(v), dst;
        RemoveThinHighlights(RW, RH, dst, src);
        for (int x = 0; x < RW; ++x)
            for (int y = 0; y < RH; ++y)
                ASSERT_EQ(dst(x, y), src(x, y)) << "value " << int(v) << " at " << x << "," << y;
    }
}

TEST(StretchLocalContrast, StretchesEachPixelOverItsWindow) {
    GreyPlane src = Filled(20, 20, 50), dst;
    FillRect(src, 10, 19, 0, 19, 150);
    StretchLocalContrast(20, 20, dst, src);
    EXPECT_EQ(dst(2, 5), 50) << "flat window keeps its value";
    EXPECT_EQ(dst(9, 5), 0) << "(50 - 50) * 255 / 101";
    EXPECT_EQ(dst(10, 5), 252) << "(150 - 50) * 255 / 101";
    EXPECT_EQ(dst(12, 5), 252) << "window of columns 9..15";
    EXPECT_EQ(dst(13, 5), 150) << "window of columns 10..16 is flat";
}

// ---- Block matching ------------------------------------------------------------------------
TEST(MatchBlocks, IdenticalPlanesScoreAtLeast9680) {
    const GreyPlane a = test::Texture(RW, RH);
    for (bool quality : {true, false}) {
        const int32_t raw = MatchBlocks(quality, a, a);
        EXPECT_GE(raw, 9680) << "quality " << quality;
        EXPECT_LE(raw, 10000);
    }
}

struct MatchCase {
    const char* name;
    bool quality;
    bool centralOnly;  // differ only in the central blocks
    int32_t raw;
};
class MatchBlocksCases : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchBlocksCases, AllDifferentBlocks) {
    const MatchCase c = GetParam();
    GreyPlane a = Filled(RW, RH, 100), b = Filled(RW, RH, 100);
    if (c.centralOnly) {
        FillRect(a, 12, 77, 36, 101, 0);
        FillRect(b, 11, 78, 35, 102, 255);
    } else {
        a.Fill(0);
        b.Fill(255);
    }
    EXPECT_EQ(MatchBlocks(c.quality, a, b), c.raw);
}
INSTANTIATE_TEST_SUITE_P(Verification, MatchBlocksCases,
                         ::testing::Values(MatchCase{"WithQuality", true, false, 0},
                                           MatchCase{"WithoutQuality", false, false, -160},
                                           // allScore above 1420, centralScore 0: f = -320.
                                           MatchCase{"CentralOnlyWithQuality", true, true, -320},
                                           MatchCase{"CentralOnlyWithoutQuality", false, true,
                                                     -160}),
                         [](const auto& info) { return std::string(info.param.name); });

// A worked example on planes whose blocks differ by different amounts, so that a wrong block
// set, central set or shift range moves the averages. a is a checkerboard of 6 x 6 blocks of 20
// and 220; b adds D = max(0, 12 - |i - 7| - |j - 11|) to block (i, j) = (bx / 6, by / 6), a
// pyramid over the centre. Any shift brings a column or row of the other colour into the window
// (at least 6 x 182 more), so d = 36 D, except for the 22 blocks at bx 84 or by 114, whose zero
// shift is not tried: 1080.
//   central blocks (D = 12 - |di| - |dj| for |di|, |dj| <= 5): 36 x 792 = 28512
//   all 278: 28512 + 22 x 1080 + 36 x 246 (the rest of the pyramid) = 61128
//   allScore = 10000 - ((61128000 / 278 = 219884) x 10) / 1080 = 10000 - 2035 = 7965
//   centralLoss = ((28512000 / 121 = 235636) x 10) / 1080 = 2181; centralScore 7819; f = 7499
// With quality the larger of allScore and f; without, f.
TEST(MatchBlocks, WorkedExampleOnNonUniformPlanes) {
    GreyPlane a(RW, RH), b(RW, RH);
    for (int x = 0; x < RW; ++x)
        for (int y = 0; y < RH; ++y) {
            const int i = x / 6, j = y / 6;
            a(x, y) = uint8_t((i + j) % 2 ? 220 : 20);
            b(x, y) = uint8_t(a(x, y) + std::max(0, 12 - std::abs(i - 7) - std::abs(j - 11)));
        }
    EXPECT_EQ(MatchBlocks(true, a, b), 7965);
    EXPECT_EQ(MatchBlocks(false, a, b), 7499);
}

TEST(CompareFacialImages, IdenticalRegionsGiveValue100) {
    const GreyPlane r = test::Texture(RW, RH);
    const int32_t raw = CompareFacialImages(r, r);
    EXPECT_GE(raw, 9680);
    EXPECT_EQ(VerificationValue(raw), 100);
}

// Quality is on only when both regions pass both flatness tests; which region is painted does not
// matter.
TEST(CompareFacialImages, FlatRegionTurnsQualityOff) {
    GreyPlane probe = test::Texture(RW, RH), reference(RW, RH);
    for (int x = 0; x < RW; ++x)
        for (int y = 0; y < RH; ++y)
            reference(x, y) = uint8_t(20 + (x * 11 + y * 5) % 200);
    GreyPlane flatBorder = reference, flatTop = reference;
    FillRect(flatBorder, 0, 9, 0, RH - 1, 60);
    for (int y = 0; y < 11; ++y)
        FillRect(flatTop, 0, RW - 1, 12 + y, 12 + y, uint8_t(30 + y));

    struct Case {
        const char* name;
        const GreyPlane& probe;
        const GreyPlane& reference;
        bool quality;
    };
    const Case cases[] = {{"both textured", probe, reference, true},
                          {"flat border in reference", probe, flatBorder, false},
                          {"flat border in probe", flatBorder, probe, false},
                          {"flat top rows in reference", probe, flatTop, false}};
    for (const Case& c : cases) {
        GreyPlane a, b;
        PrepareForMatching(RW, RH, a, c.probe);
        PrepareForMatching(RW, RH, b, c.reference);
        ASSERT_NE(MatchBlocks(true, a, b), MatchBlocks(false, a, b))
            << c.name << ": case does not tell";
        EXPECT_EQ(CompareFacialImages(c.probe, c.reference), MatchBlocks(c.quality, a, b))
            << c.name;
    }
}

struct ValueCase {
    int32_t raw, value;
};
class VerificationValueCases : public ::testing::TestWithParam<ValueCase> {};
TEST_P(VerificationValueCases, MapsRawSimilarity) {
    EXPECT_EQ(VerificationValue(GetParam().raw), GetParam().value) << "raw " << GetParam().raw;
}
INSTANTIATE_TEST_SUITE_P(Verification, VerificationValueCases,
                         ::testing::Values(ValueCase{10000, 100}, ValueCase{1156, 100},
                                           ValueCase{1155, 99}, ValueCase{1089, 99},
                                           ValueCase{1088, 96}, ValueCase{9, 9}, ValueCase{8, 6},
                                           ValueCase{4, 6}, ValueCase{3, 3}, ValueCase{2, 3},
                                           ValueCase{1, 1}, ValueCase{0, 0}, ValueCase{-160, -160},
                                           ValueCase{-320, -320}));

}  // namespace
}  // namespace kestrova

namespace kestrova {
namespace {

// Against the plain 7 x 7 window on a scattered plane, borders included.
TEST(StretchLocalContrast, MatchesTheDirectWindow) {
    GreyPlane src(kFaceRegionWidth, kFaceRegionHeight), dst;
    uint32_t seed = 12345;
    for (int x = 0; x < src.width(); ++x)
        for (int y = 0; y < src.height(); ++y) {
            seed = seed * 1103515245u + 12345u;
            src(x, y) = uint8_t((seed >> 16) % 7 == 0 ? 77 : (seed >> 8) & 0xFF);
        }
    test::FillRect(src, 40, 60, 40, 60, 90);  // a flat patch
    StretchLocalContrast(src.width(), src.height(), dst, src);
    for (int x = 0; x < src.width(); ++x)
        for (int y = 0; y < src.height(); ++y) {
            int mn = 255, mx = 0;
            for (int i = std::max(0, x - 3); i <= std::min(src.width() - 1, x + 3); ++i)
                for (int j = std::max(0, y - 3); j <= std::min(src.height() - 1, y + 3); ++j) {
                    mn = std::min<int>(mn, src(i, j));
                    mx = std::max<int>(mx, src(i, j));
                }
            const int want = mn == mx ? mn : (src(x, y) - mn) * 255 / (mx - mn + 1);
            ASSERT_EQ(dst(x, y), want) << x << "," << y;
        }
}

}  // namespace
}  // namespace kestrova
