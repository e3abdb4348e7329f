// The precise mode: the pupil model's block format and its integer walk, the patch geometry, and
// the second chances on photos the described run misses (a photo turned on its side, a face too
// small for the usual detection image, a face in hard side light, a head tilted past the search's
// own passes, a face at the edge of the photo).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>

#include "control/CActiveKestrovaCtrl.h"
#include "engine/EngineState.h"
#include "engine/PreciseRun.h"
#include "engine/PupilRegressor.h"
#include "hosts/cli/HeadlessSite.h"
#include "resources/Resources.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/TestSupport.h"

namespace kestrova::test {
namespace {

// Two parts, one level of one depth-1 tree over two features: the left feature sits on the
// first part, the right one 10 pixels to its right. Where the first is brighter by more than 20,
// both parts move 2 pixels right; otherwise both move 1 pixel down.
PupilModel TinyModel() {
    PupilModel m;
    m.parts = 2;
    m.leftEye = 0;
    m.rightEye = 1;
    m.depth = 1;
    m.meanShape = {24 * 256, 28 * 256, 56 * 256, 28 * 256};
    PupilLevel level;
    level.features = {{0, 0, 0}, {0, 10 * 256, 0}};
    PupilTree t;
    t.splits = {{0, 1, 20}};
    t.leaves = {2 * 256, 0, 2 * 256, 0, 0, 256, 0, 256};
    level.trees.push_back(t);
    m.levels.push_back(level);
    return m;
}

TEST(PupilModel, WalksTheTreesInIntegers) {
    const PupilModel m = TinyModel();
    GreyPlane patch(kPupilPatchSide, kPupilPatchSide);
    patch.Fill(100);
    std::vector<int32_t> shape;
    RunPupilCascade(m, patch, shape);  // equal pixels: the right branch
    EXPECT_EQ(shape, (std::vector<int32_t>{24 * 256, 29 * 256, 56 * 256, 29 * 256}));
    patch(24, 28) = 121;
    RunPupilCascade(m, patch, shape);
    EXPECT_EQ(shape, (std::vector<int32_t>{26 * 256, 28 * 256, 58 * 256, 28 * 256}));
}

// Both readers: the copying one and the one that leaves the leaves in the block.
using ModelReader = bool (*)(const uint8_t*, std::size_t, PupilModel&);
const std::pair<const char*, ModelReader> kReaders[] = {{"copied", ReadPupilModel},
                                                        {"in place", ReadPupilModelInPlace}};

TEST(PupilModel, ReadsBackWhatItWritesAndRefusesDamage) {
    const std::vector<uint8_t> bytes = WritePupilModel(TinyModel());
    struct Damage {
        const char* what;
        std::size_t at;  // byte to change, or the length to keep with cut
        uint8_t value;
        bool cut;
    };
    const Damage cases[] = {
        {"wrong tag", 0, 'X', false},
        {"version 3", 4, 3, false},
        {"one part", 8, 1, false},
        {"left eye past the parts", 12, 5, false},
        {"depth 0", 20, 0, false},
        {"shift 3", 24, 3, false},
        {"feature anchored past the parts", 52, 7, false},
        {"split reading past the features", 70, 9, false},
        {"cut in a tree", bytes.size() - 3, 0, true},
        {"cut before the last leaf", bytes.size() - 1, 0, true},
        {"empty", 0, 0, true},
    };
    for (const auto& [name, read] : kReaders) {
        SCOPED_TRACE(name);
        PupilModel back;
        ASSERT_TRUE(read(bytes.data(), bytes.size(), back));
        EXPECT_EQ(WritePupilModel(back), bytes);
        for (const Damage& d : cases) {
            std::vector<uint8_t> b = bytes;
            if (d.cut)
                b.resize(d.at);
            else
                b[d.at] = d.value;
            PupilModel m = TinyModel();
            EXPECT_FALSE(read(b.data(), b.size(), m)) << d.what;
            EXPECT_TRUE(m.empty()) << d.what;
        }
        std::vector<uint8_t> longer = bytes;
        longer.push_back(0);
        EXPECT_FALSE(read(longer.data(), longer.size(), back)) << "a byte left over";
    }
}

// Blocks that follow the first are later stages: read back as they were written, each walked from
// the pair the stage before placed, at most kMaxPupilStages of them.
TEST(PupilModel, LaterStagesWalkFromThePairOfTheStageBefore) {
    const std::vector<uint8_t> one = WritePupilModel(TinyModel());
    auto stages = [&](int n) {
        std::vector<uint8_t> b;
        for (int i = 0; i < n; ++i)
            b.insert(b.end(), one.begin(), one.end());
        return b;
    };
    GreyPlane grey(120, 90);
    grey.Fill(90);
    for (int y = 0; y < 90; ++y)
        grey(40, y) = 200;  // bright where the first stage's left eye starts: it moves right
    for (const auto& [name, read] : kReaders) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> two = stages(2);
        PupilModel m;
        ASSERT_TRUE(read(two.data(), two.size(), m));
        ASSERT_EQ(m.later.size(), 1u);
        EXPECT_EQ(WritePupilModel(m), two);
        // A closer frame is written as version 2 and read back; a frame past the patch is refused.
        PupilModel closer = TinyModel();
        closer.frame = {48, 22};
        std::vector<uint8_t> framed = WritePupilModel(closer);
        EXPECT_EQ(framed[4], 2);
        ASSERT_TRUE(read(framed.data(), framed.size(), m));
        EXPECT_EQ(m.frame.eyeDistance, 48);
        EXPECT_EQ(m.frame.eyeRow, 22);
        EXPECT_EQ(WritePupilModel(m), framed);
        framed[28] = uint8_t(kPupilPatchSide);  // the eye distance
        EXPECT_FALSE(read(framed.data(), framed.size(), m)) << "eyes outside the patch";
        const std::vector<uint8_t> most = stages(kMaxPupilStages),
                                   over = stages(kMaxPupilStages + 1);
        EXPECT_TRUE(read(most.data(), most.size(), m));
        EXPECT_FALSE(read(over.data(), over.size(), m)) << "more stages than a model may have";
        EXPECT_TRUE(m.empty());
        std::vector<uint8_t> cut = two;
        cut.resize(two.size() - 1);
        EXPECT_FALSE(read(cut.data(), cut.size(), m)) << "a later stage cut short";

        ASSERT_TRUE(read(two.data(), two.size(), m));
        PupilModel first;
        ASSERT_TRUE(read(one.data(), one.size(), first));
        EnginePoint l{40, 40}, r{80, 40}, l2 = l, r2 = r;
        ASSERT_TRUE(PlacePrecisePupils(m, 120, 90, grey, l, r));
        ASSERT_TRUE(PlacePrecisePupils(first, 120, 90, grey, l2, r2));
        const EnginePoint afterFirst = l2;
        ASSERT_TRUE(PlacePrecisePupils(first, 120, 90, grey, l2, r2));
        EXPECT_EQ(l, l2);
        EXPECT_EQ(r, r2);
        EXPECT_FALSE(l == afterFirst) << "the second stage did not walk";
        EnginePoint l3{40, 40}, r3{80, 40};
        ASSERT_TRUE(PlacePrecisePupils(m, 120, 90, grey, l3, r3, true));
        EXPECT_EQ(l3, afterFirst) << "the first stage alone";
    }
}

// The model read in place walks to the very moves of the copied one: the tiny model's both
// branches, and the program's own model (when it carries one) on patches of every kind of pixel.
TEST(PupilModel, InPlaceWalksAsTheCopy) {
    std::vector<std::vector<uint8_t>> blocks = {WritePupilModel(TinyModel())};
    const resources::Blob own = resources::FindBinary(resources::kPupilRegressorId);
    if (own.data) blocks.emplace_back(own.data, own.data + own.size);
    for (const std::vector<uint8_t>& block : blocks) {
        PupilModel copied, inPlace;
        ASSERT_TRUE(ReadPupilModel(block.data(), block.size(), copied));
        ASSERT_TRUE(ReadPupilModelInPlace(block.data(), block.size(), inPlace));
        EXPECT_EQ(WritePupilModel(inPlace), block);
        uint32_t seed = 12345;
        for (int n = 0; n < 20; ++n) {
            GreyPlane patch(kPupilPatchSide, kPupilPatchSide);
            for (int x = 0; x < kPupilPatchSide; ++x)
                for (int y = 0; y < kPupilPatchSide; ++y) {
                    seed = seed * 1664525u + 1013904223u;
                    // Flat, smooth and noisy patches, so that the walks take many branches.
                    patch(x, y) = n % 3 == 0   ? uint8_t(100 + n)
                                  : n % 3 == 1 ? uint8_t((x * n + y * 3) & 255)
                                               : uint8_t(seed >> 24);
                }
            std::vector<int32_t> a, b;
            RunPupilCascade(copied, patch, a);
            RunPupilCascade(inPlace, patch, b);
            EXPECT_EQ(a, b) << "patch " << n << " of a block of " << block.size() << " bytes";
        }
    }
}

// The patch puts the seed eyes at their frame's places whatever the roll, and the map back to the
// photo undoes the map into the patch: in the first frame and in a closer one.
TEST(PupilModel, PatchGeometryFollowsTheSeedPair) {
    const int w = 200, h = 200;
    GreyPlane grey(w, h);
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y)
            grey(x, y) = uint8_t((x + 2 * y) / 3);
    struct Seed {
        int lx, ly, rx, ry;
    };
    for (const PupilFrame frame : {PupilFrame{}, PupilFrame{48, 22}})
        for (const Seed s :
             {Seed{80, 100, 120, 100}, Seed{70, 90, 130, 110}, Seed{100, 60, 100, 140}}) {
            SCOPED_TRACE(frame.eyeDistance);
            GreyPlane patch;
            ASSERT_TRUE(WarpPupilPatch(w, h, grey, s.lx, s.ly, s.rx, s.ry, patch, frame));
            const int eyeLeft = kPupilPatchCentre - frame.eyeDistance / 2;
            EXPECT_NEAR(patch(eyeLeft, frame.eyeRow), (s.lx + 2 * s.ly) / 3, 2) << s.lx;
            for (const auto& [u, v] : {std::pair{10.5, 70.25}, std::pair{40.0, 28.0}}) {
                const EnginePoint p = PatchToWorking(int32_t(u * 256), int32_t(v * 256), s.lx, s.ly,
                                                     s.rx, s.ry, frame);
                double bu = 0, bv = 0;
                WorkingToPatch(p.x, p.y, s.lx, s.ly, s.rx, s.ry, bu, bv, frame);
                const double pixel = 256.0 * frame.eyeDistance /
                                     std::hypot(s.rx - s.lx, s.ry - s.ly);  // one photo pixel
                EXPECT_NEAR(bu, u * 256, pixel) << s.lx << " " << u;
                EXPECT_NEAR(bv, v * 256, pixel) << s.lx << " " << v;
            }
        }
    GreyPlane untouched(3, 3);
    EXPECT_FALSE(WarpPupilPatch(w, h, grey, 50, 50, 50, 50, untouched));
    EXPECT_EQ(untouched.width(), 3);
}

// Bilinear sample in 1/65536 pixels with the border repeated, every clamp applied.
int PlainPatchSample(const GreyPlane& g, int w, int h, int64_t x, int64_t y) {
    int64_t x0 = (x >> 8) >> 8, y0 = (y >> 8) >> 8;
    int fx = int((x >> 8) & 255), fy = int((y >> 8) & 255);
    if (x0 < 0) x0 = 0, fx = 0;
    if (y0 < 0) y0 = 0, fy = 0;
    if (x0 >= w - 1) x0 = w - 1, fx = 0;
    if (y0 >= h - 1) y0 = h - 1, fy = 0;
    const int x1 = int(std::min<int64_t>(x0 + 1, w - 1)),
              y1 = int(std::min<int64_t>(y0 + 1, h - 1));
    const int top = g(int(x0), int(y0)) * (256 - fx) + g(x1, int(y0)) * fx;
    const int bottom = g(int(x0), y1) * (256 - fx) + g(x1, y1) * fx;
    return (top * (256 - fy) + bottom * fy + 32768) >> 16;
}

// The patch with every sample position multiplied out.
GreyPlane PlainPupilPatch(int w, int h, const GreyPlane& grey, int lx, int ly, int rx, int ry,
                          const PupilFrame& f) {
    const int64_t ex = rx - lx, ey = ry - ly, d2 = ex * ex + ey * ey;
    const int64_t p2 = int64_t(f.eyeDistance) * f.eyeDistance;
    const int n = d2 > 4 * p2 ? 3 : d2 > p2 ? 2 : 1;
    const int64_t hx = ex * 65536 / (2 * n * f.eyeDistance);
    const int64_t hy = ey * 65536 / (2 * n * f.eyeDistance);
    const int64_t mx = int64_t(lx + rx) * 32768, my = int64_t(ly + ry) * 32768;
    GreyPlane patch(kPupilPatchSide, kPupilPatchSide);
    for (int u = 0; u < kPupilPatchSide; ++u)
        for (int v = 0; v < kPupilPatchSide; ++v) {
            int sum = 0;
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j) {
                    const int64_t su = 2 * (u - kPupilPatchCentre) * n + 2 * i + 1 - n;
                    const int64_t sv = 2 * (v - f.eyeRow) * n + 2 * j + 1 - n;
                    sum += PlainPatchSample(grey, w, h, mx + su * hx - sv * hy,
                                            my + su * hy + sv * hx);
                }
            patch(u, v) = uint8_t((sum + n * n / 2) / (n * n));
        }
    return patch;
}

// One, two and three sub-samples a side (eye distances up to 32, 64 and beyond), each with a
// patch wholly inside the photo and one over its border; rolled and upside-down pairs, pairs
// beyond the photo, a plane taller than the photo; in the first frame and a closer one.
TEST(PupilModel, PatchEqualsItsPlainForm) {
    const int w = 331, h = 277;
    GreyPlane grey(w, h + 3);
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h + 3; ++y)
            grey(x, y) = uint8_t((x * 37 + y * 11 + (x * y) % 23) & 255);
    struct Seed {
        int lx, ly, rx, ry;
    };
    for (const Seed s : {Seed{90, 80, 110, 80}, Seed{90, 80, 120, 95}, Seed{60, 70, 140, 75},
                         Seed{40, 60, 170, 100}, Seed{120, 90, 80, 60}, Seed{0, 0, 50, 0},
                         Seed{-30, 150, 20, 160}, Seed{200, -40, 260, 10}, Seed{5, 5, 6, 5},
                         Seed{100, 10, 100, 150}, Seed{130, 100, 200, 104}})
        for (const PupilFrame f : {PupilFrame{}, PupilFrame{48, 22}}) {
            GreyPlane patch;
            ASSERT_TRUE(WarpPupilPatch(w, h, grey, s.lx, s.ly, s.rx, s.ry, patch, f));
            const GreyPlane want = PlainPupilPatch(w, h, grey, s.lx, s.ly, s.rx, s.ry, f);
            for (int u = 0; u < kPupilPatchSide; ++u)
                for (int v = 0; v < kPupilPatchSide; ++v)
                    ASSERT_EQ(int(patch(u, v)), int(want(u, v)))
                        << "pair " << s.lx << "," << s.ly << " " << s.rx << "," << s.ry << " frame "
                        << f.eyeDistance << " at " << u << "," << v;
        }
}

class PreciseMode : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        photo_ = SourceDir() / "samples/astronaut.png";
        if (!std::filesystem::exists(photo_))
            GTEST_SKIP() << "samples/astronaut.png is absent (scripts/sample.sh fetches it)";
        if (!PupilModelLoaded()) GTEST_SKIP() << "this build carries no pupil model";
    }
    // MakeFacialImage on a photo held by a control, in the mode asked.
    bool Make(const KitImage& photo, bool precise) {
        c_ = std::make_unique<CActiveKestrovaCtrl>();
        c_->SetSite(&site_);
        c_->m_silentMode = true;
        c_->m_precisePupils = precise;
        c_->m_photo = photo;
        c_->PassPhotoToEngine();
        return c_->MakeFacialImage();
    }
    std::filesystem::path photo_;
    HeadlessSite site_{false};
    std::unique_ptr<CActiveKestrovaCtrl> c_;
};

TEST_F(PreciseMode, PlacesThePupilsOfTheSamplePortrait) {
    KitImage photo(photo_.string());
    ASSERT_TRUE(Make(photo, false));
    const EnginePoint dl = GetFaceResult(0).leftEye, dr = GetFaceResult(0).rightEye;
    EXPECT_FALSE(LastFacialImageRun().precisePupils);
    ASSERT_TRUE(Make(photo, true));
    EXPECT_TRUE(LastFacialImageRun().precisePupils);
    EXPECT_EQ(LastFacialImageRun().secondChance, SecondChance::kNone);
    const EnginePoint pl = GetFaceResult(0).leftEye, pr = GetFaceResult(0).rightEye;
    // The same face: the pupils move by less than a fifth of the eye distance.
    const double d = std::hypot(dr.x - dl.x, dr.y - dl.y);
    EXPECT_LT(std::hypot(pl.x - dl.x, pl.y - dl.y), 0.2 * d);
    EXPECT_LT(std::hypot(pr.x - dr.x, pr.y - dr.y), 0.2 * d);
}

// The pupil model places a face's pupils, but not a lenient run's fallback pair (a pair that
// failed every test): that keeps eye finding's place and says so.
TEST_F(PreciseMode, LeavesTheLenientFallbackPairWhereEyeFindingPutIt) {
    KitImage photo(photo_.string());
    ASSERT_TRUE(Make(photo, false));
    EngineState& e = EngineData();
    const FaceResult described = e.faces[0];
    for (const bool fallback : {false, true}) {
        SCOPED_TRACE(fallback);
        e.faces[0] = described;
        e.faceCount = 1;
        e.lenientFallbackOnly = fallback;
        e.lastRun.precisePupils = false;
        KeepFaceResults(true);
        const bool moved = !(e.faces[0].leftEye == described.leftEye) ||
                           !(e.faces[0].rightEye == described.rightEye);
        EXPECT_EQ(moved, !fallback);
        EXPECT_EQ(e.lastRun.precisePupils, !fallback);
    }
}

// A photo stored on its side (its EXIF orientation lost): where the described run finds nothing
// (on one of the two sides it takes something else for a face), the precise mode finds the face
// in the photo turned upright and reports the turn, with the pupils in pixels of the photo as
// held.
TEST_F(PreciseMode, FindsAFaceOnItsSide) {
    KitImage upright(photo_.string());
    ASSERT_TRUE(Make(upright, true));
    const EnginePoint ul = GetFaceResult(0).leftEye, ur = GetFaceResult(0).rightEye;
    const int w = upright.Width();
    int turned = 0;
    for (const int turn : {90, 270}) {
        KitImage sideways = upright;
        ASSERT_TRUE(sideways.Rotate(turn == 90 ? -90 : 90));
        if (Make(sideways, false)) continue;
        ++turned;
        ASSERT_TRUE(Make(sideways, true)) << turn;
        const FacialImageRunRecord& run = LastFacialImageRun();
        EXPECT_EQ(run.secondChance, SecondChance::kTurned) << turn;
        EXPECT_EQ(run.turn, turn);
        // Where the upright pupils lie in the photo as held (turned the other way).
        auto held = [&](EnginePoint p) {
            return turn == 90 ? EnginePoint{p.y, w - 1 - p.x} : EnginePoint{w - 1 - p.y, p.x};
        };
        const EnginePoint l = GetFaceResult(0).leftEye, r = GetFaceResult(0).rightEye;
        EXPECT_LE(std::hypot(l.x - held(ul).x, l.y - held(ul).y), 4) << turn;
        EXPECT_LE(std::hypot(r.x - held(ur).x, r.y - held(ur).y), 4) << turn;
    }
    EXPECT_GE(turned, 1) << "the described run found a face on both sides";
}

// Upside down in the lenient run (a window's first run): where the described run ends on its
// fallback pair, a pair on the face turned that the pupil model would make look like eyes, the
// precise mode sets the photo upright instead.
TEST_F(PreciseMode, SetsAnUpsideDownPhotoUprightBeforeTheLenientFallbackPair) {
    KitImage photo(photo_.string());
    ASSERT_TRUE(photo.Rotate(90) && photo.Rotate(90));
    Make(photo, false);
    MakeFacialImageCore(1, 1, true, false);
    if (FaceResultCount() > 0 && !EngineData().lenientFallbackOnly)
        GTEST_SKIP() << "the described lenient run takes the upside-down sample for a face";
    ASSERT_TRUE(MakeFacialImageCore(1, 1, true, true));
    EXPECT_EQ(LastFacialImageRun().secondChance, SecondChance::kTurned);
    EXPECT_EQ(LastFacialImageRun().turn, 180);
}

// A face too small for the 320 x 240 detection image of a large photo: the search on the
// 640 x 480 one meets it.
TEST_F(PreciseMode, MeetsASmallFaceOnALargerDetectionImage) {
    KitImage face(photo_.string());
    // The portrait at 5/4 of its size in the middle of a flat 1280 x 960 photo: its eyes about 55
    // pixels apart, 14 in the 320 x 240 detection image, 28 in the 640 x 480 one.
    KitImage photo;
    ASSERT_TRUE(photo.Create(1280, 960));
    for (int x = 0; x < 1280; ++x)
        for (int y = 0; y < 960; ++y)
            photo.SetPixelColor(x, y, RgbQuad{128, 128, 128, 0});
    const int side = face.Width() * 5 / 4, x0 = (1280 - side) / 2, y0 = (960 - side) / 2;
    for (int x = 0; x < side; ++x)
        for (int y = 0; y < side; ++y)
            photo.SetPixelColor(x0 + x, y0 + y, face.GetPixelColor(x * 4 / 5, y * 4 / 5));
    EXPECT_FALSE(Make(photo, false));
    ASSERT_TRUE(Make(photo, true));
    EXPECT_EQ(LastFacialImageRun().secondChance, SecondChance::kLargerImage);
    EXPECT_EQ(LastFacialImageRun().turn, 0);
}

// The sample portrait scaled to `side` pixels a side, each pixel times shade(x) percent.
KitImage ScaledAndShaded(const KitImage& face, int side, const std::function<int(int)>& shade) {
    KitImage photo;
    if (!photo.Create(side, side)) return photo;
    for (int x = 0; x < side; ++x)
        for (int y = 0; y < side; ++y) {
            const RgbQuad c = face.GetPixelColor(x * face.Width() / side, y * face.Width() / side);
            const int k = shade(x);
            photo.SetPixelColor(x, y,
                                RgbQuad{uint8_t(c.blue * k / 100), uint8_t(c.green * k / 100),
                                        uint8_t(c.red * k / 100), 0});
        }
    return photo;
}

double Distance(EnginePoint a, double x, double y) {
    return std::hypot(a.x - x, a.y - y);
}

// Hard side light: a ramp across the face from 10 % of the light on its left cheek to all of it
// on its right. At this size neither the search nor the larger detection image meets the face;
// the search on the photo with its lighting flattened does, and the facial images are made from
// the photo as held, not from the flattened one.
TEST_F(PreciseMode, FindsAFaceInHardSideLight) {
    const KitImage face(photo_.string());
    constexpr int kSide = 330;
    ASSERT_TRUE(Make(ScaledAndShaded(face, kSide, [](int) { return 100; }), true));
    const EnginePoint ul = GetFaceResult(0).leftEye, ur = GetFaceResult(0).rightEye;
    const int centre = (ul.x + ur.x) / 2, d = ur.x - ul.x;
    const KitImage photo = ScaledAndShaded(face, kSide, [&](int x) {
        return 100 - 90 * std::clamp(centre + d - x, 0, 2 * d) / (2 * d);
    });
    EXPECT_FALSE(Make(photo, false));
    ASSERT_TRUE(Make(photo, true));
    EXPECT_EQ(LastFacialImageRun().secondChance, SecondChance::kRelit);
    const FaceResult& r = GetFaceResult(0);
    EXPECT_LT(Distance(r.leftEye, ul.x, ul.y), 0.15 * d);
    EXPECT_LT(Distance(r.rightEye, ur.x, ur.y), 0.15 * d);
    const WorkingImage& w = EngineData().working;
    GreyPlane grey(kGreyFacialWidth, kGreyFacialHeight);
    MakeGreyFacialImage(w.width, w.height, w.grey, kGreyFacialWidth, kGreyFacialHeight, grey,
                        r.leftEye.x, r.leftEye.y, r.rightEye.x, r.rightEye.y);
    int differing = 0;
    for (int x = 0; x < kGreyFacialWidth; ++x)
        for (int y = 0; y < kGreyFacialHeight; ++y)
            differing += grey(x, y) != r.greyFacial(x, y);
    EXPECT_EQ(differing, 0);
}

// A head tilted by 30 degrees, past the search's own 10 degree passes: the search on the photo
// turned by 20 degrees meets it, and the pupils come back in pixels of the photo as held.
TEST_F(PreciseMode, FindsAHeadTiltedByThirtyDegrees) {
    const KitImage upright(photo_.string());
    ASSERT_TRUE(Make(upright, true));
    const EnginePoint ul = GetFaceResult(0).leftEye, ur = GetFaceResult(0).rightEye;
    const int w = upright.Width(), h = upright.Height();
    const double c = std::cos(30 * M_PI / 180), s = std::sin(30 * M_PI / 180);
    const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
    // Turned clockwise as seen, in the engine's pixels (y down).
    KitImage photo = upright;
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y) {
            const double dx = x - cx, dy = y - cy;
            const int sx = int(std::lround(c * dx + s * dy + cx));
            const int sy = int(std::lround(-s * dx + c * dy + cy));
            // Kit rows count from the bottom; the engine's from the top.
            photo.SetPixelColor(
                x, h - 1 - y,
                upright.GetPixelColor(std::clamp(sx, 0, w - 1), h - 1 - std::clamp(sy, 0, h - 1)));
        }
    // Where an upright point lies in the tilted photo.
    auto tilted = [&](EnginePoint p, double& x, double& y) {
        const double dx = p.x - cx, dy = p.y - cy;
        x = c * dx - s * dy + cx;
        y = s * dx + c * dy + cy;
    };
    EXPECT_FALSE(Make(photo, false));
    ASSERT_TRUE(Make(photo, true));
    EXPECT_EQ(LastFacialImageRun().secondChance, SecondChance::kTilted);
    EXPECT_EQ(LastFacialImageRun().turn, 0);
    const double d = std::hypot(ur.x - ul.x, ur.y - ul.y);
    double x, y;
    tilted(ul, x, y);
    EXPECT_LT(Distance(GetFaceResult(0).leftEye, x, y), 0.15 * d);
    tilted(ur, x, y);
    EXPECT_LT(Distance(GetFaceResult(0).rightEye, x, y), 0.15 * d);
}

// Photos with nothing to find run through every second chance, down to sizes smaller than the
// flattening's box, and give no face.
TEST_F(PreciseMode, FindsNothingOnFlatAndTinyPhotos) {
    struct Case {
        int width, height;
        uint8_t level;
    };
    const Case cases[] = {{1, 1, 128},  {2, 3, 0},       {3, 400, 255},
                          {400, 3, 60}, {320, 240, 128}, {641, 481, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.width << " x " << k.height);
        KitImage photo;
        ASSERT_TRUE(photo.Create(k.width, k.height));
        for (int x = 0; x < k.width; ++x)
            for (int y = 0; y < k.height; ++y)
                photo.SetPixelColor(x, y, RgbQuad{k.level, k.level, k.level, 0});
        EXPECT_FALSE(Make(photo, true));
        EXPECT_EQ(LastFacialImageRun().secondChance, SecondChance::kNone);
    }
}

// A face at the left edge of the photo, its eye midpoint 0.7 eye distances in: the scan keeps
// its windows a third of their side from the edges, so only the search on the photo inside a
// border meets it; the pupils come back in pixels of the photo as held.
TEST_F(PreciseMode, FindsAFaceAtTheEdgeOfThePhoto) {
    const KitImage face(photo_.string());
    ASSERT_TRUE(Make(face, true));
    const EnginePoint ul = GetFaceResult(0).leftEye, ur = GetFaceResult(0).rightEye;
    const int d = ur.x - ul.x, fh = face.Height();
    const int h = 3 * d, w = 2 * h, x0 = (ul.x + ur.x) / 2 - 7 * d / 10,
              y0 = (ul.y + ur.y) / 2 - 4 * h / 10;
    KitImage photo;
    ASSERT_TRUE(photo.Create(w, h));
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y)  // y counts engine rows, from the top
            photo.SetPixelColor(x, h - 1 - y,
                                face.GetPixelColor(std::clamp(x0 + x, 0, face.Width() - 1),
                                                   std::clamp(fh - 1 - (y0 + y), 0, fh - 1)));
    EXPECT_FALSE(Make(photo, false));
    ASSERT_TRUE(Make(photo, true));
    EXPECT_EQ(LastFacialImageRun().secondChance, SecondChance::kBordered);
    // The working images of a photo this small are twice its size.
    const int k = LastFacialImageRun().workingWidth / w;
    auto held = [&](EnginePoint p, double& x, double& y) {
        x = (p.x - x0 + 0.5) * k - 0.5;
        y = (p.y - y0 + 0.5) * k - 0.5;
    };
    double x, y;
    held(ul, x, y);
    EXPECT_LT(Distance(GetFaceResult(0).leftEye, x, y), 0.15 * d * k);
    held(ur, x, y);
    EXPECT_LT(Distance(GetFaceResult(0).rightEye, x, y), 0.15 * d * k);
}

}  // namespace
}  // namespace kestrova::test
