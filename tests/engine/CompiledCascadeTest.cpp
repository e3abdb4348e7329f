// The compiled cascade and pre-filter against the reference walk (EvaluateWindow, FaceStageScore,
// PreFilterPasses): the same outcome for every window, on a real portrait with the shipped
// model, and on a test picture with classifiers full of ladders and votes of both signs.
#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>

#include "engine/CompiledCascade.h"
#include "engine/FaceSearch.h"
#include "imaging/KitImage.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/TestSupport.h"

namespace kestrova::test {
namespace {

struct Tally {
    int windows = 0;
    int deep = 0;  // windows past 30% of the stages
};

// The window of side s at (x, y), and for some windows of sides 24 and 60 (the pair patch's and
// about the face score's) the stage score of the square plane cut out there.
void ExpectSameOutcomes(const FaceClassifier& reference, CompiledCascade& compiled,
                        const GreyPlane& image, const Int32Plane& integral, int x, int y, int s,
                        Tally& tally) {
    if (s != 24 && s != 60) ++tally.windows;
    compiled.Select(s, integral.height());
    int32_t want = -1, have = -1;
    const bool all = EvaluateWindow(reference, x, x + s - 1, y, y + s - 1, integral, want);
    ASSERT_EQ(compiled.EvaluateWindow(x, y, integral, have), all)
        << "window " << x << "," << y << " side " << s;
    ASSERT_EQ(have, want) << "window " << x << "," << y << " side " << s;
    ASSERT_EQ(CompiledPreFilter(s, integral.height()).Passes(x, y, integral),
              PreFilterPasses(x, y, s, integral))
        << "window " << x << "," << y << " side " << s;
    tally.deep += want > 3000;
    if ((s != 24 && s != 60) || ++tally.windows % 16) return;
    GreyPlane patch(s, s);
    for (int i = 0; i < s; ++i)
        for (int j = 0; j < s; ++j)
            patch(i, j) = image(x + i, y + j);
    int32_t score = -1, compiledScore = -1;
    const bool none = FaceStageScore(reference, s, s, patch, score);
    ASSERT_EQ(FaceStageScore(compiled, s, s, patch, compiledScore), none) << "plane side " << s;
    ASSERT_EQ(compiledScore, score) << "plane at " << x << "," << y << " side " << s;
}

// How the compiled cascade walks a stage: laid out at its first walk, as it comes (straight from
// the rectangles until a side reaches it often, then laid out), or always straight.
constexpr uint32_t kLaidAtOnce = 1, kAsItComes = 0, kAlwaysStraight = UINT32_MAX;

// The scan's window sides from 24 and its grid (step s / 12 from s / 3), then the windows that
// touch the plane's first row and column and its far corner.
Tally ExpectSameOutcomesOnScanWindows(const FaceClassifier& reference, const GreyPlane& image,
                                      uint32_t walk) {
    const int W = image.width(), H = image.height();
    Int32Plane integral;
    IntegralImage(W, H, image, integral);
    CompiledCascade compiled(reference);
    if (walk != kAsItComes) compiled.LayOutAfter(walk);
    Tally tally;
    for (int s = 24; s < 4 * W / 5 && s < 4 * H / 5; s = s * 110 / 100) {
        const int step = std::max(s / 12, 1);
        for (int x = s / 3; x < W - s / 3 - s; x += step)
            for (int y = s / 3; y < H - s / 3 - s; y += step) {
                ExpectSameOutcomes(reference, compiled, image, integral, x, y, s, tally);
                if (::testing::Test::HasFatalFailure()) return tally;
            }
        for (const auto& [x, y] :
             {std::pair{1, 1}, std::pair{1, H - s}, std::pair{W - s, 1}, std::pair{W - s, H - s}}) {
            ExpectSameOutcomes(reference, compiled, image, integral, x, y, s, tally);
            if (::testing::Test::HasFatalFailure()) return tally;
        }
    }
    return tally;
}

// The validation portrait `which` (0 the first) of the face data as the face search sees it.
bool DetectionImageOfAPortrait(int which, GreyPlane& out) {
    std::ifstream in(SharedDataDir() / "portraits.csv");
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string path, split;
        std::getline(fields, path, ',');
        std::getline(fields, split, ',');
        if (split != "val" || which-- > 0) continue;
        KitImage photo;
        if (!photo.Load((SharedDataDir() / path).string())) return false;
        const ImageView v = photo.View();
        WorkingImage& work = MutableWorkingImage();
        work = WorkingImage{};
        work.width = v.width;
        work.height = v.height;
        work.pixelBits = 24;
        work.grey.Reset(v.width, v.height);
        for (int y = 0; y < v.height; ++y)
            for (int x = 0; x < v.width; ++x) {
                const uint8_t* p = v.pixels + std::size_t(y) * std::size_t(v.strideBytes) + 3 * x;
                work.grey(x, y) = uint8_t((p[0] + p[1] + p[2]) / 3);
            }
        BuildDetectionImage();
        out = GetDetectionImage().image;
        return true;
    }
    return false;
}

TEST_F(EngineTest, CompiledCascadeMatchesTheReferenceWalkOnAPortrait) {
    KESTROVA_REQUIRE_SHARED_DATA();
    // A strong model lets few windows of one photo go deep, so a few portraits are walked.
    for (const uint32_t walk : {kAsItComes, kAlwaysStraight}) {
        SCOPED_TRACE(walk == kAsItComes ? "as it comes" : "always straight");
        Tally tally;
        for (int which = 0; which < 4; ++which) {
            GreyPlane image;
            ASSERT_TRUE(DetectionImageOfAPortrait(which, image))
                << "validation portrait " << which << " could not be read";
            const Tally t = ExpectSameOutcomesOnScanWindows(GetFaceClassifier(), image, walk);
            if (::testing::Test::HasFatalFailure()) return;
            tally.windows += t.windows;
            tally.deep += t.deep;
        }
        EXPECT_GT(tally.deep, 20)
            << "few of " << tally.windows
            << " windows got past 30% of the stages; the comparison proves little";
    }
}

// A picture with edges, gradients and blobs, and classifiers drawn from a small pool of
// rectangles so that many features share their rectangles and weights (ladders, some longer than
// the linear search), with thresholds around the reachable values and votes of both signs.
TEST_F(EngineTest, CompiledCascadeMatchesTheReferenceWalkForLaddersAndMixedVotes) {
    std::mt19937 rng(5);
    GreyPlane image(150, 120);
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y) {
            const int blob = (x - 60) * (x - 60) + (y - 50) * (y - 50) < 400 ? -90 : 0;
            const int v = 128 + (x % 37) * 2 - (y % 23) * 3 + blob + int(rng() % 21) - 10;
            image(x, y) = uint8_t(std::clamp(v, 0, 255));
        }
    for (int round = 0; round < 6; ++round) {
        std::vector<std::vector<RectSpec>> pool;
        for (int k = 0; k < 12; ++k) {
            std::vector<RectSpec> rects;
            const int count = 1 + int(rng() % 4);
            for (int r = 0; r < count; ++r) {
                const int x0 = int(rng() % 24), y0 = int(rng() % 24);
                rects.push_back({x0, x0 + int(rng() % (24 - x0)), y0, y0 + int(rng() % (24 - y0)),
                                 int(rng() % 255) - 127});
            }
            pool.push_back(rects);
        }
        std::vector<ClassifierStage> stages;
        for (int i = 0; i < 8; ++i) {
            ClassifierStage st;
            const int n = 1 + int(rng() % 40);
            int64_t total = 0, lowest = 0;  // the sum of the gains, and of the negative ones
            for (int k = 0; k < n; ++k) {
                // One pool entry takes a share of every stage, so that some ladders pass 8 rungs.
                const auto& rects = pool[rng() % 3 == 0 ? 0 : rng() % pool.size()];
                const int32_t vote = int32_t(rng() % 2000001) - 1000000;
                total -= vote;
                lowest += std::min<int64_t>(-vote, 0);
                st.features.push_back(MakeFeature(rects, int32_t(rng() % 20001) - 10000, vote,
                                                  int32_t(total / 1000)));
            }
            // Most bars halfway down the negative votes, so that windows get through several
            // stages, walking them; every fourth stage's bar anywhere up to the whole weight.
            if (i % 4 == 3) {
                st.ratio = int32_t(rng() % 1000) + 1;
            } else {
                st.features.back().runningTotal = int32_t(lowest / 2000);
                st.ratio = 1000;
            }
            stages.push_back(st);
        }
        FaceClassifier c = ClassifierOf(stages);
        PrepareStageBounds(c);
        for (const uint32_t walk : {kLaidAtOnce, kAsItComes, kAlwaysStraight}) {
            SCOPED_TRACE(walk == kLaidAtOnce  ? "laid out at once"
                         : walk == kAsItComes ? "as it comes"
                                              : "always straight");
            const Tally tally = ExpectSameOutcomesOnScanWindows(c, image, walk);
            if (HasFatalFailure()) return;
            EXPECT_GT(tally.deep, 0) << "round " << round << ": no window got far";
            // Planes below the classifier's window: empty rectangles, whose mean is 0.
            CompiledCascade compiled(c);
            if (walk != kAsItComes) compiled.LayOutAfter(walk);
            for (int side : {1, 5, 13, 23}) {
                GreyPlane patch(side, side);
                for (int x = 0; x < side; ++x)
                    for (int y = 0; y < side; ++y)
                        patch(x, y) = image(x + 40, y + 30);
                int32_t score = -1, compiledScore = -1;
                const bool none = FaceStageScore(c, side, side, patch, score);
                EXPECT_EQ(FaceStageScore(compiled, side, side, patch, compiledScore), none);
                EXPECT_EQ(compiledScore, score) << "plane side " << side;
            }
        }
    }
}

}  // namespace
}  // namespace kestrova::test
