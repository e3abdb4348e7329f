// The photo intake: the control's buffer (enlarging small photos) and the engine's working images.
#include <random>
#include <vector>

#include "control/CActiveKestrovaCtrl.h"
#include "control/Module.h"
#include "hosts/cli/HeadlessSite.h"
#include "tests/engine/EngineTestSupport.h"

namespace kestrova::test {
namespace {

// One photo size with the working image size expected from it; the normalized flag goes into
// m_normalizedImage, and the photo set with it keeps its size however narrow it is.
struct IntakeCase {
    int width, height;
    bool normalized;
    int wantWidth, wantHeight;
};

class PhotoIntake : public EngineTest, public ::testing::WithParamInterface<IntakeCase> {};

TEST_P(PhotoIntake, EnlargesSmallPhotosAndKeepsCorners) {
    const IntakeCase& c = GetParam();
    CActiveKestrovaCtrl ctrl;
    HeadlessSite site(false);
    ctrl.SetSite(&site);
    ASSERT_TRUE(ctrl.m_photo.Create(c.width, c.height));
    // The top-left pixel of the picture is kit position (0, H - 1).
    ctrl.m_photo.SetPixelColor(0, c.height - 1, RgbQuad{91, 60, 30, 0});
    // RgbQuad lists blue, green, red, so {3, 2, 1} must come out as Rgb{1, 2, 3}; kit position y =
    // 0 is the bottom row, which puts this pixel at the bottom right.
    ctrl.m_photo.SetPixelColor(c.width - 1, 0, RgbQuad{3, 2, 1, 0});
    ctrl.m_normalizedImage = c.normalized;
    ctrl.PassPhotoToEngine();

    const WorkingImage& w = GetWorkingImage();
    ASSERT_EQ(w.width, c.wantWidth);
    ASSERT_EQ(w.height, c.wantHeight);
    EXPECT_EQ(w.pixelBits, 24);
    // The enlargement factor, worked out from the widths: 478 / 239 = 2, and 1 where the photo
    // keeps its size.
    const int k = c.wantWidth / c.width;
    for (int dx = 0; dx < k; ++dx)
        for (int dy = 0; dy < k; ++dy) {
            // One photo pixel becomes a k x k block of equal pixels, so all its copies are
            // compared exactly, without tolerance.
            EXPECT_EQ(w.colour(dx, dy), (Rgb{30, 60, 91})) << "top-left copy " << dx << "," << dy;
            // 60 fits the plain channel mean, (30 + 60 + 91) / 3; the usual luma weights would
            // give about 55.
            EXPECT_EQ(w.grey(dx, dy), 60) << "have grey " << int(w.grey(dx, dy)) << ", want 60";
            EXPECT_EQ(w.colour(w.width - 1 - dx, w.height - 1 - dy), (Rgb{1, 2, 3}));
        }
    // The first pixel diagonally past the corner block comes from a photo pixel that was not set.
    // Black here shows that the block is no larger than k and that no colour bled over its edge.
    EXPECT_EQ(w.colour(k, k), (Rgb{0, 0, 0}));
    EXPECT_EQ(ctrl.m_displayState, kDisplayPhoto);
    EXPECT_EQ(Module().engineHolder, &ctrl);
}

// Width 240 is the turning point: 239 is doubled to 478 even with a height of 1000, while 240
// stays. A width of 120 is doubled to exactly 240 unless the photo is marked normalized.
INSTANTIATE_TEST_SUITE_P(Sizes, PhotoIntake,
                         ::testing::Values(IntakeCase{200, 300, false, 400, 600},
                                           IntakeCase{240, 320, false, 240, 320},
                                           IntakeCase{239, 1000, false, 478, 2000},
                                           IntakeCase{120, 160, true, 120, 160},
                                           IntakeCase{120, 160, false, 240, 320}));

TEST_F(EngineTest, SetWorkingImageReusesSameSizeAndMirrors) {
    SetPhoto(6, 4, [](int x, int y) { return Grey(10 * x + y); });
    // The address is kept, not the contents: equal addresses after the second photo mean that the
    // plane was not allocated again.
    const uint8_t* before = GetWorkingImage().grey.data();
    SetPhoto(6, 4, [](int x, int y) { return Grey(x + 10 * y); });
    EXPECT_EQ(GetWorkingImage().grey.data(), before) << "same size: the working image is reused";
    // 5 + 10 * 3 = 35 belongs to the second photo; pixels left over from the first would give 53.
    EXPECT_EQ(GetWorkingImage().grey(5, 3), 35);

    // Bottom-up buffer (the kit's row order) with mirroring.
    std::vector<uint8_t> buf(5 * 2 * 3, 0);
    buf[0] = 9;  // first pixel of the first (bottom) row: blue 9
    ASSERT_TRUE(SetWorkingImage(5, 2, 24, buf.data(), true, false));
    EXPECT_EQ(GetWorkingImage().width, 5);
    // The first buffer pixel is the bottom left one. The bottom row of two becomes y = 1, and
    // mirroring moves x = 0 to x = 4.
    EXPECT_EQ(GetWorkingImage().colour(4, 1), (Rgb{0, 0, 9}));
    EXPECT_EQ(GetWorkingImage().grey(4, 1), 3);
}

TEST_F(EngineTest, SetWorkingImageRefusesMissingBufferAndKeepsImages) {
    SetPhoto(3, 3, [](int, int) { return Grey(42); });
    uint8_t one[3] = {1, 2, 3};
    // The three refusals are a null buffer, a zero width and a depth of 32 bits. The last would
    // need four bytes for its pixel, and the array holds three.
    EXPECT_FALSE(SetWorkingImage(3, 3, 24, nullptr, false, false));
    EXPECT_FALSE(SetWorkingImage(0, 3, 24, one, false, false));
    EXPECT_FALSE(SetWorkingImage(1, 1, 32, one, false, false));
    // A refusal has to come before the working images are resized or written, so the 3 x 3 photo
    // is still there.
    EXPECT_EQ(GetWorkingImage().width, 3);
    EXPECT_EQ(GetWorkingImage().grey(1, 1), 42);
}

// The kit's rows taken directly give the working images of the enlarged bottom-up buffer, also
// for rows with padding, a size across the 64-row bands, and every factor the control uses.
TEST_F(EngineTest, WorkingImageFromRowsEqualsTheBufferIntake) {
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 rng(3);
    // 70 rows cross a band edge at 64 without enlargement; 23 rows do so only at factor 4, as 92
    // rows.
    for (const int factor : {1, 2, 4})
        for (const auto& [w, h] : {std::pair{1, 1}, std::pair{37, 70}, std::pair{130, 23}}) {
            // Five extra bytes end each row and are filled with random values too, so a reader
            // that ignored the stride would pick up wrong colours from the second row on.
            const std::size_t stride = std::size_t(w) * 3 + 5;
            std::vector<uint8_t> rows(stride * std::size_t(h));
            for (uint8_t& b : rows)
                b = uint8_t(rng());
            const int W = w * factor, H = h * factor;
            std::vector<uint8_t> buffer(std::size_t(W) * std::size_t(H) * 3);
            // With h = 70 and factor 2, buffer row 0 takes source row (140 - 1 - 0) / 2 = 69, the
            // last one; 2 - c swaps red and blue.
            for (int i = 0; i < H;
                 ++i)  // buffer row i is picture row H - 1 - i, in blue, green, red
                for (int j = 0; j < W; ++j)
                    for (int c = 0; c < 3; ++c)
                        buffer[(std::size_t(i) * std::size_t(W) + std::size_t(j)) * 3 +
                               std::size_t(c)] =
                            rows[std::size_t((H - 1 - i) / factor) * stride +
                                 std::size_t(j / factor) * 3 + std::size_t(2 - c)];
            ASSERT_TRUE(SetWorkingImage(W, H, 24, buffer.data(), false, false));
            // A copy, not a reference: the next intake overwrites the working image, and a
            // reference would compare it with itself.
            const WorkingImage want = GetWorkingImage();
            // Emptied so that an intake that wrote nothing cannot pass on the images left by the
            // buffer.
            MutableWorkingImage() = WorkingImage{};
            ASSERT_TRUE(SetWorkingImageFromRows(w, h, rows.data(), stride, factor));
            const WorkingImage& have = GetWorkingImage();
            ASSERT_EQ(have.width, W);
            ASSERT_EQ(have.height, H);
            EXPECT_EQ(have.pixelBits, 24);
            for (int x = 0; x < W; ++x)
                for (int y = 0; y < H; ++y) {
                    ASSERT_EQ(have.colour(x, y), want.colour(x, y)) << x << "," << y;
                    ASSERT_EQ(have.grey(x, y), want.grey(x, y)) << x << "," << y;
                }
        }
    const uint8_t pixel[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_FALSE(SetWorkingImageFromRows(1, 1, nullptr, 3, 1));
    // One pixel needs three bytes, so a stride of 2 is refused; the next call tries a factor of
    // zero.
    EXPECT_FALSE(SetWorkingImageFromRows(1, 1, pixel, 2, 1)) << "rows shorter than the width";
    EXPECT_FALSE(SetWorkingImageFromRows(1, 1, pixel, 3, 0));
    // 2 * 2^30 is 2^31, one more than a signed 32-bit width can hold.
    EXPECT_FALSE(SetWorkingImageFromRows(2, 1, pixel, 6, 1 << 30)) << "enlarged past 32 bits";
    // The last accepted intake was the 130-wide photo at factor 4.
    EXPECT_EQ(GetWorkingImage().width, 130 * 4) << "a refused intake keeps the working images";
}

// Picture rows (red, green, blue, top row first, padded) of the kinds a background tidy treats
// apart: noise everywhere (no flat margin: it copies whole side bands), a flat background with
// a busy middle and noisy edges (flat margins: short side bands, the top rows painted, the edge
// lines evened), and a smooth gradient.
enum class Scene { kNoise, kFlatBackground, kGradient };

std::vector<uint8_t> SceneRows(Scene scene, int w, int h, std::size_t stride, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> rows(stride * std::size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &rows[std::size_t(y) * stride + std::size_t(x) * 3];
            const bool middle = x > w / 4 && x < 3 * w / 4 && y > h / 4;
            const bool edge = y == 0 || x == 0 || x == w - 1;
            for (int c = 0; c < 3; ++c) {
                switch (scene) {
                    case Scene::kNoise:
                        p[c] = uint8_t(rng());
                        break;
                    case Scene::kFlatBackground:
                        p[c] = middle || (edge && rng() % 3 == 0) ? uint8_t(rng())
                                                                  : uint8_t(200 + 5 * c);
                        break;
                    case Scene::kGradient:
                        p[c] = uint8_t((x * 255 / w + y * 128 / h + 40 * c) & 255);
                }
            }
        }
    return rows;
}

// Normalizations in the engine tidy the working colour image's background; the same picture
// handed over again then takes back only those rows, and the working images are exactly what a
// full intake of it gives (colour and grey), after one tidy or several, at every factor.
TEST_F(EngineTest, RetakeAfterTidiesEqualsAFullIntake) {
    struct RetakeCase {
        Scene scene;
        int w, h, factor, normalizations;
    };
    const RetakeCase cases[] = {
        {Scene::kNoise, 200, 260, 1, 1},          {Scene::kFlatBackground, 200, 260, 1, 1},
        {Scene::kFlatBackground, 300, 200, 1, 3}, {Scene::kGradient, 160, 240, 1, 2},
        {Scene::kFlatBackground, 60, 80, 2, 2},   {Scene::kNoise, 37, 70, 4, 1},
        {Scene::kFlatBackground, 7, 5, 1, 1},     {Scene::kNoise, 1, 1, 1, 1},
    };
    uint32_t seed = 11;
    for (const RetakeCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.scene) << " " << c.w << "x" << c.h << " x"
                                          << c.factor << ", " << c.normalizations << " tidies");
        const std::size_t stride = std::size_t(c.w) * 3 + 7;
        const std::vector<uint8_t> rows = SceneRows(c.scene, c.w, c.h, stride, seed++);
        ASSERT_TRUE(SetWorkingImageFromRows(c.w, c.h, rows.data(), stride, c.factor));
        const uint64_t intake = WorkingImageVersion();
        const WorkingImage want = GetWorkingImage();
        const int W = want.width, H = want.height;
        SetFaceResultCount(0);
        for (int k = 0; k < c.normalizations; ++k)  // eyes apart enough to be new face results
            AddFaceResult(3 * W / 8 + 12 * k, 2 * H / 5, 5 * W / 8 + 12 * k, 2 * H / 5 + k);
        int tidied = 0;
        for (int x = 0; x < W; ++x)
            for (int y = 0; y < H; ++y)
                tidied += !(GetWorkingImage().colour(x, y) == want.colour(x, y));
        if (c.scene == Scene::kFlatBackground && W > 100) {
            EXPECT_GT(tidied, 0) << "the case must have something to take back";
        }

        ASSERT_TRUE(RetakeTidiedFromRows(c.w, c.h, rows.data(), stride, c.factor, intake));
        EXPECT_NE(WorkingImageVersion(), intake);
        const WorkingImage& have = GetWorkingImage();
        ASSERT_EQ(have.width, W);
        ASSERT_EQ(have.height, H);
        for (int x = 0; x < W; ++x)
            for (int y = 0; y < H; ++y) {
                ASSERT_EQ(have.colour(x, y), want.colour(x, y)) << x << "," << y;
                ASSERT_EQ(have.grey(x, y), want.grey(x, y)) << x << "," << y;
            }
    }
}

// A retake is refused, with the working images left as they are, whenever it could not restore
// the intake: another writer, another intake since, another factor or size, an unknown version,
// a tidy of a plane that is not the working image.
TEST_F(EngineTest, RetakeRefusesWhatItCannotTakeBack) {
    const int w = 120, h = 160;
    const std::size_t stride = std::size_t(w) * 3;
    const std::vector<uint8_t> rows = SceneRows(Scene::kFlatBackground, w, h, stride, 5);
    const auto tidiedIntake = [&] {
        EXPECT_TRUE(SetWorkingImageFromRows(w, h, rows.data(), stride, 1));
        const uint64_t v = WorkingImageVersion();
        SetFaceResultCount(0);
        AddFaceResult(45, 64, 75, 64);
        return v;
    };
    const auto refused = [&](uint64_t v, int width, int height, int factor, const char* why) {
        const WorkingImage before = GetWorkingImage();
        const uint64_t version = WorkingImageVersion();
        EXPECT_FALSE(RetakeTidiedFromRows(width, height, rows.data(), stride, factor, v)) << why;
        EXPECT_EQ(WorkingImageVersion(), version) << why;
        const WorkingImage& after = GetWorkingImage();
        ASSERT_EQ(after.width, before.width) << why;
        for (int x = 0; x < before.width; ++x)
            for (int y = 0; y < before.height; ++y)
                ASSERT_EQ(after.colour(x, y), before.colour(x, y)) << why << " " << x << "," << y;
    };

    uint64_t v = tidiedIntake();
    MutableWorkingImage();
    refused(v, w, h, 1, "another writer since the tidy");

    v = tidiedIntake();
    refused(v + 1000, w, h, 1, "a version no intake gave");
    refused(v, w, h, 2, "another factor");
    refused(v, w / 2, h / 2, 2, "another picture size at the same working size");
    refused(v, w, h + 1, 1, "another picture size");

    v = tidiedIntake();
    ColourPlane other(w, h);
    TidyBackground(w, h, other);
    refused(v, w, h, 1, "a tidy of another plane");

    v = tidiedIntake();
    ASSERT_TRUE(SetWorkingImageFromRows(w, h, rows.data(), stride, 1));
    refused(v, w, h, 1, "another intake since");

    std::vector<uint8_t> buffer(stride * std::size_t(h));
    ASSERT_TRUE(SetWorkingImage(w, h, 24, buffer.data(), false, true));
    refused(WorkingImageVersion(), w, h, 1, "an intake of a buffer");

    const uint8_t pixel[3] = {1, 2, 3};
    v = WorkingImageVersion();
    EXPECT_FALSE(RetakeTidiedFromRows(1, 1, nullptr, 3, 1, v));
    EXPECT_FALSE(RetakeTidiedFromRows(1, 1, pixel, 2, 1, v)) << "rows shorter than the width";
    EXPECT_FALSE(RetakeTidiedFromRows(w, h, rows.data(), stride, 0, v));
}

// The control's own round: the automatic normalization tidied the background, the operator's
// dialog is cancelled, and the engine holds the photo exactly as a full intake gives it.
TEST_F(EngineTest, CancelledManualDialogLeavesTheFullIntake) {
    const int w = 300, h = 400;
    const std::size_t stride = std::size_t(w) * 3;
    const std::vector<uint8_t> rows = SceneRows(Scene::kFlatBackground, w, h, stride, 9);
    CActiveKestrovaCtrl ctrl;
    HeadlessSite site(false);
    ctrl.SetSite(&site);
    ASSERT_TRUE(ctrl.m_photo.Create(w, h));
    for (int y = 0; y < h; ++y)  // kit rows count from the bottom
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = &rows[std::size_t(y) * stride + std::size_t(x) * 3];
            ctrl.m_photo.SetPixelColor(x, h - 1 - y, RgbQuad{p[2], p[1], p[0], 0});
        }
    ctrl.PassPhotoToEngine();
    const WorkingImage want = GetWorkingImage();
    ASSERT_EQ(want.width, w);
    SetFaceResultCount(0);
    AddFaceResult(110, 160, 190, 160);
    EXPECT_FALSE(ctrl.ManualNormalizationFlow());
    EXPECT_EQ(site.dialogsRun(), 1);
    const WorkingImage& have = GetWorkingImage();
    ASSERT_EQ(have.width, w);
    ASSERT_EQ(have.height, h);
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y) {
            ASSERT_EQ(have.colour(x, y), want.colour(x, y)) << x << "," << y;
            ASSERT_EQ(have.grey(x, y), want.grey(x, y)) << x << "," << y;
        }
}

}  // namespace
}  // namespace kestrova::test
