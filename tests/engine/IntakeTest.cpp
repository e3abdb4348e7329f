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

}  // namespace
}  // namespace kestrova::test
