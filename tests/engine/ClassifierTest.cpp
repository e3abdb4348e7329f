// The classifier's model bytes, summed-area table, rectangle means, cascade evaluation and the
// pre-filter.
#include <random>

#include "tests/engine/EngineTestSupport.h"

namespace kestrova::test {
namespace {

// Builds the baseline that the byte tests start from: one stage of four features in model-slot
// form. A new vector comes back from each call, so a test can cut, extend or overwrite its bytes
// without touching another test's input.
std::vector<uint8_t> OneStageBytes() {
    return WriteFaceClassifier(ClassifierOf({EyeLineStage()}));
}

TEST(FaceClassifierBytes, RoundTripsTheFirstStage) {
    std::vector<uint8_t> bytes = OneStageBytes();
    // The size is 4 bytes of stage count, 8 bytes per stage and 36 per feature, here 4 + 8 + 144 =
    // 156. The feature count takes the first four of the stage's 8 bytes and the features follow
    // at once, so the ratio sits behind them at offset 152.
    ASSERT_EQ(bytes.size(), 4u + 8u + 4u * 36u);
    FaceClassifier c;
    ASSERT_TRUE(ReadFaceClassifier(bytes.data(), bytes.size(), c));
    ASSERT_EQ(c.stageCount(), 1);
    const ClassifierStage& s = c.stages[0];
    ASSERT_EQ(s.features.size(), 4u);
    EXPECT_EQ(s.ratio, 310);
    EXPECT_EQ(s.features[0].rectCount, 3);
    EXPECT_EQ(s.features[0].rects[2].x0, 15);
    EXPECT_EQ(s.features[0].weights[1], -1);
    EXPECT_EQ(s.features[3].vote, -133276008);
    EXPECT_EQ(s.features[3].runningTotal, 737935);
    // Writing the parsed classifier again must give identical bytes, which also covers the fields
    // not compared one by one above.
    EXPECT_TRUE(WriteFaceClassifier(c) == bytes);
}

TEST(FaceClassifierBytes, EveryTruncationAndExtensionIsRefused) {
    std::vector<uint8_t> bytes = OneStageBytes();
    FaceClassifier c;
    // Tries the lengths 0 to 155, so the cut falls inside the counts, inside a feature and inside
    // the ratio at the end. The same output object serves all the reads, which lets the last check
    // see whether a refused read left something behind.
    for (std::size_t n = 0; n < bytes.size(); ++n)
        ASSERT_FALSE(ReadFaceClassifier(bytes.data(), n, c)) << "truncated to " << n << " bytes";
    // The length has to match exactly: the reader refuses bytes that remain after the last stage,
    // even a single zero.
    bytes.push_back(0);
    EXPECT_FALSE(ReadFaceClassifier(bytes.data(), bytes.size(), c)) << "one byte too many";
    EXPECT_FALSE(ReadFaceClassifier(nullptr, 0, c));
    EXPECT_EQ(c.stageCount(), 0) << "a refused read leaves the output as it was";
}

// One edit of the baseline bytes: value replaces as many bytes from offset on, and accepted is the
// answer the reader should give. Offset plus the size of value must stay within the 156 bytes,
// because the copy does no check of its own.
struct Corruption {
    const char* what;
    std::size_t offset;
    std::vector<uint8_t> value;
    bool accepted;
};
class FaceClassifierCorruption : public ::testing::TestWithParam<Corruption> {};
// The edit keeps the total length, so a refusal comes from what the fields say. Counts are
// little-endian: {2, 0, 0, 0} announces two stages and the data then ends after the first.
// Rectangle bounds run from 0 to 23, so 24 is the first value too large, and 0xfe reads as -2. The
// accepted case writes to offset 53, the third rectangle of a feature that uses two, and shows
// that unused rectangles are not checked.
TEST_P(FaceClassifierCorruption, MalformedFieldsAreRefused) {
    std::vector<uint8_t> bytes = OneStageBytes();
    const Corruption& c = GetParam();
    std::copy(c.value.begin(), c.value.end(), bytes.begin() + std::ptrdiff_t(c.offset));
    FaceClassifier out;
    EXPECT_EQ(ReadFaceClassifier(bytes.data(), bytes.size(), out), c.accepted) << c.what;
}
// Offsets: 0 stage count, 4 feature count, 8 the first feature (its rectangle count, then
// rectangles from 9); the second feature (two rectangles) starts at 8 + 36.
INSTANTIATE_TEST_SUITE_P(
    Fields, FaceClassifierCorruption,
    ::testing::Values(
        Corruption{"zero stages", 0, {0, 0, 0, 0}, false},
        Corruption{"negative stage count", 0, {0xff, 0xff, 0xff, 0xff}, false},
        Corruption{"huge stage count", 0, {0xff, 0xff, 0xff, 0x7f}, false},
        Corruption{"two stages announced", 0, {2, 0, 0, 0}, false},
        Corruption{"zero features", 4, {0, 0, 0, 0}, false},
        Corruption{"huge feature count", 4, {0, 0, 0, 0x40}, false},
        Corruption{"rectangle count 0", 8, {0}, false},
        Corruption{"rectangle count 5", 8, {5}, false}, Corruption{"bound 24", 9, {24}, false},
        Corruption{"negative bound", 9, {0xfe}, false},
        Corruption{"reversed bounds", 9, {9, 3}, false},
        Corruption{
            "leftover bytes in an unused rectangle", 8 + 36 + 1 + 8, {77, 200, 5, 1}, true}));

TEST(IntegralImage, MatchesBruteForceSumsAndMeans) {
    // The fixed seed and the direct use of the generator's output, with no distribution in
    // between, give the same pixels and rectangles on every standard library.
    std::mt19937 rng(7);
    // The sizes cover a single pixel and planes wider than high, where a mix-up of width and
    // height would show.
    for (auto [w, h] : {std::pair{1, 1}, std::pair{5, 3}, std::pair{37, 23}}) {
        GreyPlane p(w, h);
        for (int x = 0; x < w; ++x)
            for (int y = 0; y < h; ++y)
                p(x, y) = uint8_t(rng() % 256);
        Int32Plane integral;
        IntegralImage(w, h, p, integral);
        for (int t = 0; t < 200; ++t) {
            int x0 = int(rng() % unsigned(w)), x1 = int(rng() % unsigned(w));
            int y0 = int(rng() % unsigned(h)), y1 = int(rng() % unsigned(h));
            // Both bounds belong to the rectangle, so after the swap the smallest one drawn is a
            // single pixel with x0 equal to x1.
            if (x0 > x1) std::swap(x0, x1);
            if (y0 > y1) std::swap(y0, y1);
            int64_t sum = 0;
            for (int x = x0; x <= x1; ++x)
                for (int y = y0; y <= y1; ++y)
                    sum += p(x, y);
            // The expected mean divides by the width first and by the height second, dropping the
            // remainder both times. For sums that are not negative this equals one division by the
            // area: 11 over 2 x 2 gives 11 / 2 = 5, then 5 / 2 = 2, and 11 / 4 is 2 as well.
            ASSERT_EQ(RectMean(x0, x1, y0, y1, integral), (sum / (x1 - x0 + 1)) / (y1 - y0 + 1))
                << w << "x" << h << " rect " << x0 << ".." << x1 << ", " << y0 << ".." << y1;
            // An entry of the table includes its own row and column: it is the sum over 0..x1 and
            // 0..y1.
            ASSERT_EQ(integral(x1, y1), [&] {
                int64_t s = 0;
                for (int x = 0; x <= x1; ++x)
                    for (int y = 0; y <= y1; ++y)
                        s += p(x, y);
                return s;
            }());
        }
    }
    // With x0 = 1 and x1 = 0 the width x1 - x0 + 1 is 0 and cannot be divided by, so the mean has
    // to be settled before any division.
    Int32Plane one(1, 1);
    EXPECT_EQ(RectMean(1, 0, 0, 0, one), 0) << "an empty rectangle has mean 0";
}

// Builds a classifier whose outcome is known stage by stage. The indexes in failing count from 0;
// repeated ones change nothing, and those at or beyond stageCount are ignored. A mean lies in
// 0..255, so the thresholds 1000 and -1 decide the stages whatever the picture shows.
FaceClassifier StagesFailingAt(int stageCount, std::vector<int> failing) {
    std::vector<ClassifierStage> stages;
    for (int i = 0; i < stageCount; ++i)
        stages.push_back(std::find(failing.begin(), failing.end(), i) != failing.end()
                             ? FailingStage()
                             : PassingStage());
    return ClassifierOf(stages);
}

// Progress is the index of the last stage entered, in ten-thousandths of the stage count. With 50
// stages a stage is worth 200, so a failure at index 3 gives 600. A window that passes all of them
// ends at index 49 with 9800, the same as one that fails there, so the returned bool is needed to
// tell the two apart.
TEST(EvaluateWindow, StopsAtTheFirstFailedStageWithItsProgress) {
    GreyPlane p(48, 48);
    Int32Plane integral;
    IntegralImage(48, 48, p, integral);
    struct Case {
        std::vector<int> failing;
        bool want;
        int32_t wantProgress;
    } cases[] = {{{}, true, 9800}, {{3}, false, 600}, {{0, 3}, false, 0}, {{49}, false, 9800}};
    for (const Case& c : cases) {
        // The start value -1 is no possible progress, so an output left unwritten fails the
        // comparison.
        int32_t progress = -1;
        EXPECT_EQ(EvaluateWindow(StagesFailingAt(50, c.failing), 0, 47, 0, 47, integral, progress),
                  c.want);
        EXPECT_EQ(progress, c.wantProgress) << "have progress " << progress;
    }
}

// The score is the share of stages passed in ten-thousandths, and the walk goes on after a
// failure. Five failures out of 50 leave 45 x 200 = 9000, although the first of them is at index
// 1; EvaluateWindow would have stopped there with 200.
TEST(FaceStageScore, CountsEveryFailedStage) {
    GreyPlane p(24, 24);
    struct Case {
        std::vector<int> failing;
        int32_t wantScore;
        bool want;
    } cases[] = {{{}, 10000, true}, {{1, 9, 20, 30, 49}, 9000, false}, {{49}, 9800, false}};
    for (const Case& c : cases) {
        int32_t score = -1;
        EXPECT_EQ(FaceStageScore(StagesFailingAt(50, c.failing), 24, 24, p, score), c.want);
        EXPECT_EQ(score, c.wantScore) << "have " << score << ", want " << c.wantScore;
    }
    int32_t score = -1;
    // Without stages there is no share to compute: the answer is false and the score is set to 0.
    EXPECT_FALSE(FaceStageScore(FaceClassifier{}, 24, 24, p, score)) << "no stages";
    EXPECT_EQ(score, 0);
}

TEST(EvaluateWindow, StageSumsBeyond32BitsStillPass) {
    // Three features that always fire, each worth 1,000,000 in the running total: the stage sum
    // of 3,000,000,000 must reach 3,000,000 x 1000.
    ClassifierStage s;
    // Two features add up to 2,000,000,000, which still fits 32 bits; the third takes the sum past
    // 2,147,483,647. A 32-bit sum would wrap to a negative number and fail the stage.
    for (int k = 1; k <= 3; ++k)
        s.features.push_back(MakeFeature({{0, 23, 0, 23, 1}}, 1000, -1000000000, 1000000 * k));
    // A ratio of 1000 asks for the whole running total of the last feature, so the sum exactly
    // equals the bar and equality has to pass.
    s.ratio = 1000;
    GreyPlane p(24, 24);
    int32_t score = 0;
    EXPECT_TRUE(FaceStageScore(ClassifierOf({s}), 24, 24, p, score));
    EXPECT_EQ(score, 10000);
}

TEST(EvaluateWindow, FirstStageFeaturesReadTheEyeLine) {
    // The eye-line feature fires when the outer thirds of row 5 are darker than its middle
    // (left - middle + right below 0); a uniform window does not fire it.
    GreyPlane p(24, 24);
    // On the uniform plane the feature comes to 200 - 200 + 200 = 200, which is not below its
    // threshold of 0.
    p.Fill(200);
    Int32Plane integral;
    IntegralImage(24, 24, p, integral);
    const ClassifierStage stage = EyeLineStage();
    EXPECT_FALSE(FeatureFires(stage.features[0], 0, 0, 1000, integral));
    // Row 5 now gives 20 - 250 + 20 = -210. The other rows stay at 200, so the change of outcome
    // comes from this row alone.
    for (int x = 3; x <= 20; ++x)
        p(x, 5) = (x >= 9 && x <= 14) ? 250 : 20;
    // The table holds sums taken when it was built. Without a rebuild the second check would still
    // read the uniform plane.
    IntegralImage(24, 24, p, integral);
    EXPECT_TRUE(FeatureFires(stage.features[0], 0, 0, 1000, integral));
}

// Windows of side 24 at (0, 0): eye areas a (4..7, 4..7) and c (16..19, 4..7), the areas below
// them b and d (rows 8..11) and e between (10..13, rows 8..11).
struct PreFilterCase {
    // The grey of each of the five areas, 0 to 255, and whether the window should pass.
    const char* what;
    int a, b, c, d, e;
    bool want;
};
class PreFilter : public ::testing::TestWithParam<PreFilterCase> {};
// A window passes when the lighter of the two eye areas is still strictly darker than the darkest
// of b, d and e. With eyes of 40 and 50 and 150 as the darkest area below it passes. Setting e to
// 45 fails it although the first eye is darker than that, and equal greys fail as well.
TEST_P(PreFilter, NeedsBothEyeAreasDarkerThanTheThreeBelow) {
    const PreFilterCase& k = GetParam();
    GreyPlane p(24, 24);
    // The background lies outside the five areas, so its grey should have no say in the outcome.
    p.Fill(128);
    // Bounds include both ends, as in RectMean, so 4..7 is four pixels wide.
    auto fill = [&](int x0, int x1, int y0, int y1, int v) {
        for (int x = x0; x <= x1; ++x)
            for (int y = y0; y <= y1; ++y)
                p(x, y) = uint8_t(v);
    };
    fill(4, 7, 4, 7, k.a);
    fill(4, 7, 8, 11, k.b);
    fill(16, 19, 4, 7, k.c);
    fill(16, 19, 8, 11, k.d);
    fill(10, 13, 8, 11, k.e);
    Int32Plane integral;
    IntegralImage(24, 24, p, integral);
    EXPECT_EQ(PreFilterPasses(0, 0, 24, integral), k.want) << k.what;
}
INSTANTIATE_TEST_SUITE_P(
    Areas, PreFilter,
    ::testing::Values(PreFilterCase{"uniform", 128, 128, 128, 128, 128, false},
                      PreFilterCase{"both eyes dark", 40, 150, 50, 160, 170, true},
                      PreFilterCase{"second eye light", 40, 150, 155, 160, 170, false},
                      PreFilterCase{"between darker than an eye", 40, 150, 50, 160, 45, false},
                      PreFilterCase{"first eye below the second's cheek", 40, 150, 50, 35, 170,
                                    false}));

}  // namespace
}  // namespace kestrova::test
