// Eye finding: regions, dark spots, mirror difference, pupil refinement, the eye patch test, the
// pair judgement, the decisions per candidate and the choice of one face.
#include <random>

#include "engine/EyeFinding.h"
#include "engine/FaceSearch.h"
#include "tests/engine/EngineTestSupport.h"

namespace kestrova::test {
namespace {

// The regions follow from the side s with whole-number divisions. Each starts s / 10 in from its
// side edge and spans another 3s / 10, and the rows run from s / 8 down to a further s / 4. For s
// = 100 the left one is 10..40 x 12..37, and the right one is measured back from x1: 99 - 10 = 89
// and 89 - 30 = 59.
TEST(EyeRegions, SitInTheUpperCornersOfTheCandidate) {
    EyeRegion l, r;
    EyeRegions(0, 99, 0, 99, l, r);
    EXPECT_EQ(l, (EyeRegion{10, 40, 12, 37}));
    EXPECT_EQ(r, (EyeRegion{59, 89, 12, 37}));
    EyeRegions(20, 43, 5, 28, l, r);  // 24 wide: e = 2, 3s/10 = 7, s/8 = 3, s/4 = 6
    EXPECT_EQ(l, (EyeRegion{22, 29, 8, 14}));
    EXPECT_EQ(r, (EyeRegion{34, 41, 8, 14}));
}

// A candidate found in a reduced detection image maps back onto the working image bound by bound.
// Candidate 41..100 x 61..120 (s = 60): regions 47..65 and 76..94 x 68..83 in detection pixels.
TEST(CandidateEyeRegions, MapBackFromTheDetectionImage) {
    // The ratio is the detection size over the photo size in hundred-thousandths: 180 / 600 gives
    // 30000. At 100000 the bounds come back as they are, so 47 stays 47; the formula with its plus
    // one would have made it 48.
    struct Case {
        const char* what;
        int32_t ratio;
        EyeRegion left, right;
    } cases[] = {
        {"searched at the photo's size", 100000, {47, 65, 68, 83}, {76, 94, 68, 83}},
        // A 600 x 800 photo searched at 180 x 240: v -> 100000 v / 30000 + 1, so 47 -> 157
        // (156.7 truncated, plus one), 76 -> 254 (253.3), 83 -> 277.
        {"reduced by 3 1/3", 30000, {157, 217, 227, 277}, {254, 314, 227, 277}},
    };
    FaceCandidate cand;
    // The side of 60 makes the inset 6, the width 18, the top offset 7 and the height 15, from
    // which the regions named above follow.
    cand.x0 = 41, cand.x1 = 100, cand.y0 = 61, cand.y1 = 120;
    for (const Case& c : cases) {
        DetectionImage d;
        d.scaleRatio = c.ratio;
        EyeRegion l, r;
        ASSERT_TRUE(CandidateEyeRegions(cand, d, 600, 800, l, r)) << c.what;
        EXPECT_EQ(l, c.left) << c.what << ": left " << l.x0 << ".." << l.x1 << " x " << l.y0 << ".."
                             << l.y1;
        EXPECT_EQ(r, c.right) << c.what << ": right " << r.x0 << ".." << r.x1 << " x " << r.y0
                              << ".." << r.y1;
    }
}

TEST_F(EngineTest, DarkSpotsBreakTiesTowardsOppositeEnds) {
    // With all blocks equally dark, the outcome depends on the scan order alone.
    SetPhoto(100, 100, [](int, int) { return Grey(100); });
    const WorkingImage& w = GetWorkingImage();
    // Region 10..29 x 10..29: blocks of 5 x 5, h = 20. On a uniform photo the upper spot is the
    // last block (at 24, 19) and the lower spot the first (at 10, 20).
    EnginePoint up{-1, -1}, low{-1, -1};
    // Among equally dark blocks the upper search takes the last and the lower search keeps the
    // first, so the tie-breaks differ. A spot is the block's start plus 2, its middle pixel: (24,
    // 19) becomes (26, 21) and (10, 20) becomes (12, 22).
    FindDarkSpots(w.width, w.height, w.grey, 10, 29, 10, 29, up, low);
    EXPECT_EQ(up, (EnginePoint{26, 21}));
    EXPECT_EQ(low, (EnginePoint{12, 22}));

    // One dark block lies in each half of the region, at rows 11..15 and 22..26. The upper one is
    // darker, yet the lower spot must still settle on its own block, because the halves are
    // searched apart.
    SetPhoto(100, 100, [](int x, int y) {
        bool upper = x >= 14 && x < 19 && y >= 11 && y < 16;
        bool lower = x >= 21 && x < 26 && y >= 22 && y < 27;
        return Grey(upper ? 10 : lower ? 30 : 100);
    });
    FindDarkSpots(w.width, w.height, w.grey, 10, 29, 10, 29, up, low);
    EXPECT_EQ(up, (EnginePoint{16, 13}));
    EXPECT_EQ(low, (EnginePoint{23, 24}));

    // A region beyond the photo keeps the spots as they were.
    EnginePoint keepUp{1, 2}, keepLow{3, 4};
    // The region starts at column 200 of a photo 100 wide, so there is no block to measure.
    // Callers have to give both points a usable value beforehand.
    FindDarkSpots(w.width, w.height, w.grey, 200, 240, 10, 29, keepUp, keepLow);
    EXPECT_EQ(keepUp, (EnginePoint{1, 2}));
    EXPECT_EQ(keepLow, (EnginePoint{3, 4}));
}

// Column x is compared with column 23 - x, over columns 2 to 21 and rows 2 to 11 of the 24 x 24
// plane, and the absolute differences are added up.
TEST(MirrorDifference, PairsColumnsOfTheUpperHalfInsideTheBorder) {
    GreyPlane p(24, 24);
    p.Fill(50);
    EXPECT_EQ(MirrorDifference(24, 24, p), 0);
    // The first three changes sit at the edges and in the middle of the compared area. A pair
    // counts once, so raising one pixel by 10 adds 10, not 20. The last four lie one column or row
    // outside that area, where even a change of 90 adds nothing.
    struct Case {
        int x, y, add;
        int32_t want;
    } cases[] = {{2, 2, 10, 10}, {21, 11, 7, 7}, {11, 5, 3, 3}, {1, 5, 90, 0},
                 {22, 5, 90, 0}, {5, 12, 90, 0}, {5, 1, 90, 0}};
    for (const Case& c : cases) {
        // Starts from a fresh uniform plane, so that the changes of the cases do not add up.
        GreyPlane q = p;
        q(c.x, c.y) = uint8_t(q(c.x, c.y) + c.add);
        EXPECT_EQ(MirrorDifference(24, 24, q), c.want) << "change at " << c.x << "," << c.y;
    }
}

TEST_F(EngineTest, RefinePupilsMovesToTheFirstDarkestErodedBlock) {
    // Eyes 60 apart: blocks of 10 x 7 (c = 61). A dark 3 x 3 spot at 103..105 x 102..104 near the
    // left eye spreads to 102..106 x 101..105 under the 3 x 3 minimum; the first block that holds
    // all of it starts at (97, 99).
    SetPhoto(300, 200, [](int x, int y) {
        return Grey(x >= 103 && x <= 105 && y >= 102 && y <= 104 ? 0 : 150);
    });
    const WorkingImage& w = GetWorkingImage();
    // RefinePupils takes the eye positions by reference and overwrites them, so they have to be
    // variables.
    int lx = 100, ly = 100, rx = 160, ry = 100;
    RefinePupils(lx, ly, rx, ry, w.width, w.height, w.grey);
    // The result is the middle of the chosen block: 97 + 10 / 2 = 102 and 99 + 7 / 2 = 102. Blocks
    // starting further right or down can hold the whole spot too, but the first of equals stays.
    EXPECT_EQ(lx, 102);
    EXPECT_EQ(ly, 102);
    // The search begins one block left of and above the old position, at (150, 93). With nothing
    // darker around, the eye moves to the middle of that first block, (155, 96), so a flat
    // neighbourhood does not leave the eye in place.
    EXPECT_EQ(rx, 160 - 10 + 5) << "uniform neighbourhood: the first block of the search";
    EXPECT_EQ(ry, 100 - 7 + 3);

    // Eye positions that must come back as they went in.
    struct Unchanged {
        int lx, ly, rx, ry;
    } unchanged[] = {{100, 100, 104, 100},  // blocks below one pixel
                     {1, 1, 298, 198}};     // searches pressed against the border
    for (const Unchanged& u : unchanged) {
        // Works on copies, so that the given positions remain for the comparison.
        int a = u.lx, b = u.ly, c = u.rx, d = u.ry;
        RefinePupils(a, b, c, d, w.width, w.height, w.grey);
        EXPECT_EQ(a, u.lx);
        EXPECT_EQ(b, u.ly);
        EXPECT_EQ(c, u.rx);
        EXPECT_EQ(d, u.ry);
    }
}

// A 25 x 25 patch, the size of the face mask, filled with noise. A seed gives the same patch in
// each run, so the verdicts on it are stable.
GreyPlane NoisePatch(unsigned seed) {
    std::mt19937 rng(seed);
    GreyPlane p(25, 25);
    for (int x = 0; x < 25; ++x)
        for (int y = 0; y < 25; ++y)
            p(x, y) = uint8_t(rng() % 256);
    return p;
}

// The patch is given as a function that builds it, because CheckEyePatch changes the plane it
// receives and a run needs an untouched one.
struct PatchCase {
    const char* what;
    std::function<GreyPlane()> make;
    int32_t want;
};
// Takes its parameter through WithParamInterface because EngineTest already derives from the test
// base class. The engine has to run, since the check uses its face mask.
class EyePatchTest : public EngineTest, public ::testing::WithParamInterface<PatchCase> {};
TEST_P(EyePatchTest, NeedsVariationInEveryRowAndTextureAcrossTheEyes) {
    GreyPlane p = GetParam().make();
    // The plane is both input and working space; after the call it no longer holds the original
    // greys.
    EXPECT_EQ(CheckEyePatch(p), GetParam().want) << GetParam().what;
    // The mask is 0 at (0, 0), as column 0 of the outline starts at row 4.
    EXPECT_EQ(p(0, 0), 0) << "outside the face mask the patch becomes 0";
}
INSTANTIATE_TEST_SUITE_P(Patches, EyePatchTest,
                         ::testing::Values(PatchCase{"textured", [] { return NoisePatch(1); },
                                                     kEyePatchPass},
                                           PatchCase{"uniform",
                                                     [] {
                                                         GreyPlane p(25, 25);
                                                         p.Fill(90);
                                                         return p;
                                                     },
                                                     kEyePatchFail},
                                           PatchCase{"one row uniform between columns 5 and 20",
                                                     [] {
                                                         GreyPlane p = NoisePatch(2);
                                                         // A single flat row is enough for a failure, even
                                                         // with noise in the other rows and at both ends of
                                                         // this one.
                                                         for (int x = 5; x <= 20; ++x)
                                                             p(x, 9) = 128;
                                                         return p;
                                                     },
                                                     kEyePatchFail},
                                           PatchCase{"smooth with a little variation per row",
                                                     [] {
                                                         GreyPlane p(25, 25);
                                                         p.Fill(100);
                                                         // Columns 5 and 7 stand out by 4 greys in each row,
                                                         // so no row is flat and the failure has to come from
                                                         // the missing texture.
                                                         for (int y = 0; y < 25; ++y)
                                                             p(5, y) = p(7, y) = 104;
                                                         // One black and one white pixel hold the grey range
                                                         // wide open. A contrast stretch then turns 100 and
                                                         // 104 into 99 and 103; without these two pixels it
                                                         // would spread them to 0 and 255 and make strong
                                                         // texture out of the faint stripes.
                                                         p(12, 1) = 0;
                                                         p(12, 23) = 255;
                                                         return p;
                                                     },
                                                     kEyePatchFail},
                                           PatchCase{"texture only below the eye rows",
                                                     [] {
                                                         GreyPlane p(25, 25);
                                                         p.Fill(100);
                                                         for (int y = 0; y < 25; ++y)
                                                             p(5, y) = p(7, y) = 104;
                                                         GreyPlane n = NoisePatch(3);
                                                         // Row 14 gets all the noise. It must not count as
                                                         // eye texture, so the verdict stays the same as for
                                                         // the smooth patch.
                                                         for (int x = 0; x < 25; ++x)
                                                             p(x, 14) = n(x, 14);
                                                         p(12, 1) = 0;
                                                         p(12, 23) = 255;
                                                         return p;
                                                     },
                                                     kEyePatchFail}));

// A sequence of pairs offered one after the other, the index that should be best at the end, and
// whether it should count as the single best.
struct JudgeCase {
    const char* what;
    std::vector<std::array<int64_t, 3>> offers;  // score, mirror difference, distance
    int wantIndex;
    bool wantUnique;
};
class PairJudge : public ::testing::TestWithParam<JudgeCase> {};
// A higher score wins outright. At equal scores the newcomer wins if its mirror difference is
// below 3/5 of the best one's and loses at 5/4 or more; in between, the smaller distance decides.
TEST_P(PairJudge, ScoreThenMirrorThenDistance) {
    PairJudgement j;
    int index = 0;
    // The judgement carries over from one offer to the next, and a newcomer is compared with the
    // current best, so the order of the offers matters.
    for (const auto& o : GetParam().offers)
        JudgeEyePair(j, index++, int32_t(o[0]), o[1], o[2]);
    EXPECT_EQ(j.bestIndex, GetParam().wantIndex) << GetParam().what;
    EXPECT_EQ(j.unique, GetParam().wantUnique) << GetParam().what;
}
// In the second case 90 lies between 60 and 125 and is farther away, so the first pair stays; 59
// is below 60 and takes over. From then on the limits are 3/5 and 5/4 of 59, so 40 falls between
// them and wins by its distance of 0. In the last case the lower score changes nothing: the
// earlier tie still keeps the best from being unique.
INSTANTIATE_TEST_SUITE_P(
    Offers, PairJudge,
    ::testing::Values(
        JudgeCase{
            "highest score", {{9000, 10, 5}, {9800, 500, 50}, {9600, 1, 1}, {0, 0, 0}}, 1, true},
        JudgeCase{"all 10000: first stays unless below three fifths",
                  {{10000, 100, 5}, {10000, 90, 9}, {10000, 59, 9}, {10000, 40, 0}},
                  3,
                  false},
        JudgeCase{"all 10000: the first stays",
                  {{10000, 100, 5}, {10000, 90, 9}, {10000, 61, 6}, {10000, 200, 0}},
                  0,
                  false},
        JudgeCase{"tie broken by distance", {{10000, 100, 5}, {10000, 90, 4}}, 1, false},
        JudgeCase{
            "5/4 or more loses even when nearer", {{10000, 100, 5}, {10000, 125, 0}}, 0, false},
        JudgeCase{"a lower score after a tie",
                  {{5000, 100, 5}, {5000, 100, 5}, {4000, 1, 0}},
                  0,
                  false}));

// Runs FindEyes on one hand-made candidate over a photo (no rotation, detection at photo scale).
int FaceResultsFor(bool fallback, bool fallbackUsed, bool lenient, int candidates = 1) {
    // The candidates, the search flags and the results live in the engine and outlast a call, so
    // this helper sets all that it depends on before it runs FindEyes.
    ClearFaceCandidates();
    GetDetectionImage().scaleRatio = 100000;
    // Candidates are 100 x 100 and 120 apart, which leaves gaps of 20 between them: columns
    // 40..139, then 160..259. Two of them fit the 400 x 300 photo used below.
    for (int k = 0; k < candidates; ++k)
        AddFaceCandidate(0, 40 + 120 * k, 139 + 120 * k, 50, 149, fallback);
    GetNearMissList().fallbackUsed = fallbackUsed;
    GetFaceSearchRun().lenient = lenient;
    SetFaceResultCount(0);
    const WorkingImage& w = GetWorkingImage();
    FindEyes(w.width, w.height, w.grey);
    // Lenient mode would otherwise stay on for the searches of later tests.
    GetFaceSearchRun().lenient = false;
    return FaceResultCount();
}

// Failing one stage of 50 scores 49 x 200 = 9800, the closest to 10000 that 50 stages allow, so
// these cases test the limit itself.
FaceClassifier FailingLastOf50() {
    std::vector<ClassifierStage> stages(49, PassingStage());
    stages.push_back(FailingStage());
    return ClassifierOf(stages);
}

TEST_F(EngineTest, CandidateDecisionsFollowScoreFallbackAndEyePatch) {
    // The unsigned factors keep the product from going negative before the remainder is taken; the
    // greys lie in 0..250 and jump from pixel to pixel.
    auto textured = [](int x, int y) { return Grey(int((x * 7919u + y * 104729u) % 251)); };
    auto uniform = [](int, int) { return Grey(120); };
    // A search candidate is accepted on a score of 10000 even over a uniform photo, while a
    // fallback candidate needs a passing eye patch as well. Two search candidates give two
    // results, but two fallback candidates that both pass give one. Lenient mode accepts the best
    // pair at 9800.
    struct Case {
        const char* what;
        std::function<Rgb(int, int)> photo;
        FaceClassifier classifier;
        bool fallback, fallbackUsed, lenient;
        int candidates;
        int want;
    } cases[] = {
        {"search candidate scoring 10000", uniform, ClassifierOf({PassingStage()}), false, false,
         false, 1, 1},
        {"search candidate scoring 9800, textured", textured, FailingLastOf50(), false, false,
         false, 1, 0},
        {"fallback scoring 10000 with a passing patch", textured, ClassifierOf({PassingStage()}),
         true, true, false, 2, 1},
        {"fallback scoring 10000 with a failing patch", uniform, ClassifierOf({PassingStage()}),
         true, true, false, 1, 0},
        {"lenient: the best pair even though nothing passed", uniform, FailingLastOf50(), false,
         false, true, 1, 1},
        {"two search candidates both accepted", uniform, ClassifierOf({PassingStage()}), false,
         false, false, 2, 2},
    };
    for (Case& c : cases) {
        SetPhoto(400, 300, c.photo);
        // Replaces the engine's own classifier; the fixture puts it back when the test ends.
        SetFaceClassifier(c.classifier);
        EXPECT_EQ(FaceResultsFor(c.fallback, c.fallbackUsed, c.lenient, c.candidates), c.want)
            << c.what;
    }
    SetFaceResultCount(0);
}

TEST_F(EngineTest, SelectBestFaceKeepsTheFirstPassingResult) {
    // Fills a result slot with values that tell where it came from: the eyes differ between slots
    // and the red of the colour image is the slot's index.
    auto setResult = [](int k, EnginePoint l, GreyPlane grey) {
        FaceResult& r = GetFaceResult(k);
        r.leftEye = l;
        r.rightEye = {l.x + 50, l.y};
        r.greyFacial = std::move(grey);
        r.colourFacial.Fill(Rgb{uint8_t(k), 0, 0});
    };
    GreyPlane flat(90, 120), textured(90, 120);
    flat.Fill(80);
    std::mt19937 rng(5);
    for (int x = 0; x < 90; ++x)
        for (int y = 0; y < 120; ++y)
            textured(x, y) = uint8_t(rng() % 256);

    setResult(0, {10, 10}, flat);
    setResult(1, {20, 20}, textured);
    // A second result that passes shows that the first one is taken, not the last.
    setResult(2, {30, 30}, textured);
    SetFaceResultCount(3);
    SelectBestFace();
    EXPECT_EQ(FaceResultCount(), 1);
    EXPECT_EQ(GetFaceResult(0).leftEye, (EnginePoint{20, 20}));
    // Red 1 and the noise greys show that both images moved to slot 0 together with the eyes; a
    // mix of two results would put the wrong picture behind the positions.
    EXPECT_EQ(GetFaceResult(0).colourFacial(5, 5).red, 1);
    EXPECT_EQ(GetFaceResult(0).greyFacial(3, 4), textured(3, 4));

    // The first selection overwrote slot 0, so both slots are filled again before the second.
    setResult(0, {10, 10}, flat);
    setResult(1, {20, 20}, flat);
    SetFaceResultCount(2);
    SelectBestFace();
    // Even when no patch passes, the results shrink to one, so the search still ends with a face.
    EXPECT_EQ(FaceResultCount(), 1);
    EXPECT_EQ(GetFaceResult(0).leftEye, (EnginePoint{10, 10})) << "none passes: result 0 stays";
    SetFaceResultCount(0);
}

}  // namespace
}  // namespace kestrova::test
