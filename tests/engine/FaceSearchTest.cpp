// The face search: detection image sizes and reduction, the 10-degree turns, candidate merging,
// the near-miss list, and the search passes on synthetic faces.
#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "engine/FaceSearch.h"
#include "tests/engine/EngineTestSupport.h"

namespace kestrova::test {
namespace {

struct SizeCase {
    int64_t w, h;
    int32_t wantW, wantH, wantRatio;
};
class DetectionSizes : public ::testing::TestWithParam<SizeCase> {};
TEST_P(DetectionSizes, ReduceToAtMost320By240) {
    const SizeCase& c = GetParam();
    DetectionSize s = ComputeDetectionSize(c.w, c.h);
    EXPECT_EQ(s.width, c.wantW) << c.w << " x " << c.h;
    EXPECT_EQ(s.height, c.wantH) << c.w << " x " << c.h;
    EXPECT_EQ(s.ratio, c.wantRatio) << c.w << " x " << c.h;
}
INSTANTIATE_TEST_SUITE_P(
    Photos, DetectionSizes,
    ::testing::Values(SizeCase{640, 480, 320, 240, 50000},  // exactly 4:3 takes the wide branch
                      SizeCase{600, 800, 180, 240, 30000}, SizeCase{300, 200, 300, 200, 100000},
                      SizeCase{320, 240, 320, 240, 100000}, SizeCase{4000, 3000, 320, 240, 8000},
                      SizeCase{1600, 1200, 320, 240, 20000},
                      // w x 100000 beyond 32 bits, and extreme shapes
                      SizeCase{30000, 20000, 320, 214, 1066}, SizeCase{100000, 1000, 320, 4, 320},
                      SizeCase{1, 100000000, 1, 240, 0}));

TEST_F(EngineTest, DetectionImageTakesBlockMeansOrMappedSums) {
    // 640 x 480: 2 x 2 block means.
    SetPhoto(640, 480, [](int x, int y) { return Grey((x % 2) * 100 + (y % 2) * 50 + (x / 8)); });
    EXPECT_EQ(BuildDetectionImage(), 50000);
    const DetectionImage& d = GetDetectionImage();
    ASSERT_EQ(d.width, 320);
    ASSERT_EQ(d.height, 240);
    EXPECT_EQ(d.image(0, 0), (0 + 100 + 50 + 150) / 4);
    EXPECT_EQ(d.image(100, 7), (4 * (200 / 8) + 300) / 4);

    // 500 x 400 is not a multiple of 300 x 240: the mapped sums; the left half dark.
    SetPhoto(500, 400, [](int x, int) { return Grey(x < 250 ? 20 : 220); });
    EXPECT_EQ(BuildDetectionImage(), 60000);
    ASSERT_EQ(d.width, 300);
    for (int X = 0; X < 300; ++X)
        for (int Y = 0; Y < 240; ++Y)
            ASSERT_EQ(d.image(X, Y), X < 150 ? 20 : 220) << "at " << X << "," << Y;
    EXPECT_EQ(d.scaleRatio, 60000);
    EXPECT_EQ(d.scaleUnit, 100000);

    // Photos the same size as the detection image are copied.
    SetPhoto(300, 200, [](int x, int y) { return Grey((x * 3 + y) % 256); });
    EXPECT_EQ(BuildDetectionImage(), 100000);
    EXPECT_EQ(d.image(299, 199), (299 * 3 + 199) % 256);
}

// A photo of w x h grey pixels drawn from the seed, set in the engine; its pixels row by row.
std::vector<uint8_t> SetNoisePhoto(int w, int h, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> pixels(std::size_t(w) * std::size_t(h));
    for (uint8_t& p : pixels)
        p = uint8_t(rng());
    SetPhoto(w, h, [&](int x, int y) { return Grey(pixels[std::size_t(y) * w + x]); });
    return pixels;
}

// Photo sizes that are no multiple of their detection size: every cell is the mean of the
// working pixels that map to it (x r / 100000, y r / 100000, the last row and column taking
// what lies beyond), with the count of them, against a pixel-by-pixel reference.
TEST_F(EngineTest, DetectionImageMappedSumsEqualThePixelByPixelMeans) {
    const std::pair<int, int> sizes[] = {{500, 400},  {800, 800}, {333, 777},
                                         {1001, 250}, {321, 241}, {2000, 1500}};
    uint32_t seed = 1;
    for (const auto& [w, h] : sizes) {
        const std::vector<uint8_t> pixels = SetNoisePhoto(w, h, seed++);
        const int64_t r = BuildDetectionImage();
        const DetectionImage& d = GetDetectionImage();
        const int W = d.width, H = d.height;
        ASSERT_FALSE(w % W == 0 && h % H == 0) << w << "x" << h << " takes block means";
        std::vector<int64_t> sum(std::size_t(W) * H), count(std::size_t(W) * H);
        for (int x = 0; x < w; ++x)
            for (int y = 0; y < h; ++y) {
                const int64_t X = std::min<int64_t>(x * r / 100000, W - 1);
                const int64_t Y = std::min<int64_t>(y * r / 100000, H - 1);
                sum[std::size_t(X * H + Y)] += pixels[std::size_t(y) * w + x];
                ++count[std::size_t(X * H + Y)];
            }
        for (int X = 0; X < W; ++X)
            for (int Y = 0; Y < H; ++Y) {
                const int64_t n = count[std::size_t(X * H + Y)];
                ASSERT_EQ(d.count(X, Y), n) << w << "x" << h << " at " << X << "," << Y;
                ASSERT_EQ(d.image(X, Y), sum[std::size_t(X * H + Y)] / (n == 0 ? 1 : n))
                    << w << "x" << h << " at " << X << "," << Y;
            }
    }
}

// Photo sizes that are multiples of their detection size (a 640 x 480 photo's two-row blocks
// among them): every cell is its block's mean, against a pixel-by-pixel reference.
TEST_F(EngineTest, DetectionImageBlockMeansEqualThePixelByPixelMeans) {
    const std::pair<int, int> sizes[] = {{640, 480}, {960, 720}, {1600, 1200}, {640, 240}};
    uint32_t seed = 11;
    for (const auto& [w, h] : sizes) {
        const std::vector<uint8_t> pixels = SetNoisePhoto(w, h, seed++);
        BuildDetectionImage();
        const DetectionImage& d = GetDetectionImage();
        const int W = d.width, H = d.height;
        ASSERT_TRUE(w % W == 0 && h % H == 0) << w << "x" << h << " takes no block means";
        const int bw = w / W, bh = h / H;
        for (int X = 0; X < W; ++X)
            for (int Y = 0; Y < H; ++Y) {
                int64_t sum = 0;
                for (int x = X * bw; x < X * bw + bw; ++x)
                    for (int y = Y * bh; y < Y * bh + bh; ++y)
                        sum += pixels[std::size_t(y) * w + x];
                ASSERT_EQ(d.image(X, Y), sum / (bw * bh))
                    << w << "x" << h << " at " << X << "," << Y;
            }
    }
}

TEST_F(EngineTest, DetectionImageOfALargePhotoCountsBeyond255PixelsPerCell) {
    // 5500 x 3000: about 295 working pixels reach each detection pixel.
    SetPhoto(5500, 3000, [](int, int) { return Grey(200); });
    EXPECT_EQ(BuildDetectionImage(), 32000000 / 5500);
    const DetectionImage& d = GetDetectionImage();
    ASSERT_EQ(d.width, 320);
    for (int X = 0; X < d.width; ++X)
        for (int Y = 0; Y < d.height; ++Y)
            ASSERT_EQ(d.image(X, Y), 200) << "at " << X << "," << Y << " of " << d.height;
}

TEST_F(EngineTest, RotationTurnsClockwiseAndPointsComeBack) {
    const int W = 200, H = 200;
    GreyPlane src(W, H), rotated;
    for (int x = 149; x <= 151; ++x)
        for (int y = 99; y <= 101; ++y)
            src(x, y) = 255;
    RotateDetectionImage(+1, W, H, src, rotated);
    // Clockwise as seen: the spot right of the centre moves down to about (149, 109).
    int bx = 0, by = 0, best = -1;
    for (int x = 0; x < W; ++x)
        for (int y = 0; y < H; ++y)
            if (rotated(x, y) > best) best = rotated(x, y), bx = x, by = y;
    EXPECT_NEAR(bx, 149, 1);
    EXPECT_NEAR(by, 109, 1);
    EXPECT_EQ(rotated(100, 100), 0);
    int x = bx, y = by;
    RotatePointBack(+1, x, y, 100, 100);
    EXPECT_NEAR(x, 150, 1);
    EXPECT_NEAR(y, 100, 1);
    // The other sign turns the other way and back.
    RotateDetectionImage(-1, W, H, src, rotated);
    EXPECT_GT(rotated(149, 91), 0);
    x = 149, y = 91;
    RotatePointBack(-1, x, y, 100, 100);
    EXPECT_NEAR(x, 150, 1);
    EXPECT_NEAR(y, 100, 1);
}

TEST_F(EngineTest, CandidatesMergeWhenCloserThanTheirSide) {
    ClearFaceCandidates();
    struct Step {
        int x0, x1, y0, y1;
        bool fallback;
        int wantCount;
    } steps[] = {
        {10, 33, 10, 33, false, 1},      // first window
        {12, 35, 11, 34, false, 1},      // 6 apart: merged into the first
        {100, 123, 100, 123, false, 2},  // far away: a new candidate
        {11, 34, 10, 33, true, 2},       // close to the first but a fallback: neither
        // Closeness is a total distance below the window's x1 - x0 (24 here), against the second.
        {105, 129, 106, 129, false, 2},  // 5 + 6 + 6 + 6 = 23: merged, now 102..126 x 103..126
        {108, 132, 109, 132, false, 3},  // 6 + 6 + 6 + 6 = 24, on the edge: a new candidate
    };
    for (const Step& s : steps)
        EXPECT_EQ(AddFaceCandidate(1, s.x0, s.x1, s.y0, s.y1, s.fallback), s.wantCount);
    const FaceCandidate& c = FaceCandidates()[0];
    EXPECT_EQ(c.mergedCount, 2);
    EXPECT_EQ(c.x0, 11);
    EXPECT_EQ(c.x1, 34);
    EXPECT_EQ(c.y0, 10);
    EXPECT_EQ(c.y1, 33);
    EXPECT_EQ(c.rotationPass, 1);
    EXPECT_FALSE(c.fallback);

    // A window close to two candidates is absorbed by both.
    ClearFaceCandidates();
    AddFaceCandidate(0, 0, 23, 0, 23, false);
    EXPECT_EQ(AddFaceCandidate(0, 12, 35, 0, 23, false), 2);
    EXPECT_EQ(AddFaceCandidate(2, 6, 29, 0, 23, false), 2);
    EXPECT_EQ(FaceCandidates()[0].x0, 3);
    EXPECT_EQ(FaceCandidates()[1].x0, 9);
    EXPECT_EQ(FaceCandidates()[1].rotationPass, 2);

    // A full table takes no thirteenth candidate.
    ClearFaceCandidates();
    for (int k = 0; k < 13; ++k)
        AddFaceCandidate(0, 100 * k, 100 * k + 23, 0, 23, false);
    EXPECT_EQ(FaceCandidateCount(), 12);
    ClearFaceCandidates();
}

TEST_F(EngineTest, NearMissListKeepsTheBestFirst) {
    ClearNearMissList();
    struct Offer {
        int tag;  // stored as x0 to tell the entries apart
        int32_t progress;
    } offers[] = {{1, 5000}, {2, 7000}, {3, 6000}, {4, 4000}, {5, 5000}};
    for (const Offer& o : offers)
        OfferNearMiss(o.tag, o.tag + 23, 0, 23, o.progress, 0);
    // 4000 is below every entry and is not kept, although the list has room; the second 5000
    // goes in front of the first.
    const int wantTags[] = {2, 3, 5, 1};
    NearMissList& list = GetNearMissList();
    ASSERT_EQ(list.count, 4);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(list.entries[k].x0, wantTags[k]) << "entry " << k;

    for (int k = 0; k < 10; ++k)
        OfferNearMiss(100 + k, 123 + k, 0, 23, 8000, 1);
    EXPECT_EQ(list.count, 12);
    EXPECT_EQ(list.entries[11].x0, 3) << "the full list dropped its last entries";
    OfferNearMiss(999, 1022, 0, 23, 9000, 2);
    EXPECT_EQ(list.count, 12);
    EXPECT_EQ(list.entries[0].x0, 999);
    EXPECT_EQ(list.entries[0].rotationPass, 2);
    ClearNearMissList();
    EXPECT_EQ(list.entries[5].progress, -10000);
}

// Two thin dark bars on the eye row of a 48-pixel face at (56, 36), turned about the image centre
// by `degrees` (positive: clockwise as seen).
Rgb BarFace(int x, int y, double degrees) {
    const double a = degrees * M_PI / 180.0, cx = 80, cy = 60;
    // The point of the upright pattern that lands on (x, y).
    double ux = cx + (x - cx) * std::cos(a) + (y - cy) * std::sin(a);
    double uy = cy - (x - cx) * std::sin(a) + (y - cy) * std::cos(a);
    bool bar = uy >= 46 && uy < 48 && ((ux >= 62 && ux < 74) || (ux >= 86 && ux < 98));
    return Grey(bar ? 10 : 200);
}

// Fires only when both bars lie level on row 5 of the window with bright row 7 below them.
FaceClassifier LevelBarsClassifier() {
    ClassifierStage s;
    s.features.push_back(MakeFeature({{3, 8, 5, 5, 1}, {3, 8, 7, 7, -1}}, -60, -1000, 1));
    s.features.push_back(MakeFeature({{15, 20, 5, 5, 1}, {15, 20, 7, 7, -1}}, -60, -1000, 2));
    s.ratio = 1000;
    return ClassifierOf({s});
}

struct PassCase {
    double degrees;
    int wantPass;
};
class SearchPasses : public EngineTest, public ::testing::WithParamInterface<PassCase> {};
TEST_P(SearchPasses, TurnedFacesAreFoundByTheTurnedPass) {
    const PassCase& c = GetParam();
    SetFaceClassifier(LevelBarsClassifier());
    SetPhoto(160, 120, [&](int x, int y) { return BarFace(x, y, c.degrees); });
    ClearFaceCandidates();
    GetFaceSearchRun() = FaceSearchRun{.capacity = 1, .startSizeCode = 0, .lenient = false};
    RunFaceSearch();
    ASSERT_GT(FaceCandidateCount(), 0) << "no candidate for a face turned by " << c.degrees;
    for (int k = 0; k < FaceCandidateCount(); ++k) {
        const FaceCandidate& f = FaceCandidates()[k];
        EXPECT_EQ(f.rotationPass, c.wantPass) << "candidate " << k;
        EXPECT_FALSE(f.fallback);
        EXPECT_NEAR((f.x0 + f.x1) / 2, 80, 6) << "candidate " << k;
    }
    EXPECT_FALSE(GetNearMissList().fallbackUsed);
}
TEST_P(SearchPasses, PupilsOfTurnedFacesMapBackOntoThePhoto) {
    // A lenient run makes a face result from the best pair of the first candidate; its pupils
    // must lie on the bars as they are in the photo, whatever pass found the face.
    const PassCase& c = GetParam();
    SetFaceClassifier(LevelBarsClassifier());
    SetPhoto(160, 120, [&](int x, int y) { return BarFace(x, y, c.degrees); });
    ASSERT_TRUE(MakeFacialImageCore(1, 0, true));
    const double a = c.degrees * M_PI / 180.0;
    auto inPhoto = [&](double ux, double uy) {
        return std::pair{80 + (ux - 80) * std::cos(a) - (uy - 60) * std::sin(a),
                         60 + (ux - 80) * std::sin(a) + (uy - 60) * std::cos(a)};
    };
    const FaceResult& r = GetFaceResult(0);
    const std::pair<double, double> bars[2] = {inPhoto(68, 47), inPhoto(92, 47)};
    const EnginePoint eyes[2] = {r.leftEye, r.rightEye};
    for (int k = 0; k < 2; ++k) {
        EXPECT_NEAR(eyes[k].x, bars[k].first, 7) << "eye " << k << " at " << c.degrees;
        EXPECT_NEAR(eyes[k].y, bars[k].second, 3) << "eye " << k << " at " << c.degrees;
    }
    SetFaceResultCount(0);
}

// A picture turned anticlockwise is set upright by the clockwise pass (1), and the other way.
INSTANTIATE_TEST_SUITE_P(Tilts, SearchPasses,
                         ::testing::Values(PassCase{0, 0}, PassCase{-10, 1}, PassCase{10, 2}));

TEST_F(EngineTest, UniformPhotoPassesNoPreFilter) {
    // Every window that reached the cascade would pass all 50 stages and be kept as a near miss.
    SetFaceClassifier(ClassifierOf(std::vector<ClassifierStage>(50, PassingStage())));
    SetPhoto(400, 300, [](int, int) { return Grey(128); });
    BuildDetectionImage();
    ClearFaceCandidates();
    ClearNearMissList();
    GetFaceSearchRun() = FaceSearchRun{.capacity = 1, .startSizeCode = 2, .lenient = true};
    DetectionImage& d = GetDetectionImage();
    IntegralImage(d.width, d.height, d.image, d.integral);
    EXPECT_FALSE(ScanForFaces(d.width, d.height, d.integral));
    EXPECT_EQ(FaceCandidateCount(), 0);
    EXPECT_EQ(GetNearMissList().count, 0);
}

TEST_F(EngineTest, NearMissesBecomeFallbackCandidates) {
    // Every window passes but the last of 50 stages: progress 9800, never a face.
    std::vector<ClassifierStage> stages(49, PassingStage());
    stages.push_back(FailingStage());
    SetFaceClassifier(ClassifierOf(stages));
    SetPhoto(160, 120, [](int x, int y) { return BarFace(x, y, 0); });
    ClearFaceCandidates();
    GetFaceSearchRun() = FaceSearchRun{.capacity = 1, .startSizeCode = 0, .lenient = false};
    RunFaceSearch();
    const NearMissList& list = GetNearMissList();
    ASSERT_GT(list.count, 0);
    EXPECT_EQ(list.entries[0].progress, 9800);
    EXPECT_TRUE(list.fallbackUsed);
    ASSERT_GT(FaceCandidateCount(), 0);
    for (int k = 0; k < FaceCandidateCount(); ++k)
        EXPECT_TRUE(FaceCandidates()[k].fallback);

    // A window that passes every stage also enters the list, with progress 9800.
    SetFaceClassifier(ClassifierOf(std::vector<ClassifierStage>(50, PassingStage())));
    ClearFaceCandidates();
    RunFaceSearch();
    ASSERT_GT(FaceCandidateCount(), 0);
    EXPECT_FALSE(FaceCandidates()[0].fallback);
    EXPECT_FALSE(GetNearMissList().fallbackUsed);
    ASSERT_GT(GetNearMissList().count, 0);
    EXPECT_EQ(GetNearMissList().entries[0].progress, 9800);
}

}  // namespace
}  // namespace kestrova::test
