// The engine's normalizations (face patches, grey and colour facial images, background tidy)
// against their plain form: every sample position divided out, every mean a division, the tidy
// step by step. The engine's tabled, stepped and fused loops must give the same bytes for any
// photo and eye pair, in or beyond the photo.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/EngineState.h"
#include "tests/engine/EngineTestSupport.h"

namespace kestrova::test {
namespace {

// The line from eye (c, d) to eye (e, f), with g its length in thousandths of a pixel: (100, 100)
// and (200, 100) give dx 100, dy 0, g 100000. A term such as 10000 * dx * k / g is then k times
// the cosine of the roll, in tenths.
struct Frame {
    int64_t dx, dy, g;
};

Frame FrameOf(int c, int d, int e, int f) {
    Frame fr{int64_t(e) - c, int64_t(f) - d, 0};
    // The difference of two ints can reach about 4.3e9, whose square no longer fits int64. The sum
    // is sized in double first, and the integer squares are formed only below 4.0e18.
    const double n = double(fr.dx) * double(fr.dx) + double(fr.dy) * double(fr.dy);
    fr.g = n < 4.0e18 ? SqrtMilli64(fr.dx * fr.dx + fr.dy * fr.dy) : int64_t(1000.0 * std::sqrt(n));
    return fr;
}

// Sub-sample (i, j) of a 4 width x 4 height grid, as the rotated frame places it.
void PlainGrey(int ww, int wh, const GreyPlane& grey, int width, int height, const Frame& fr,
               int64_t S, int64_t X0, int64_t Y0, int c, int d, int e, int f, GreyPlane& out) {
    (void)c;
    (void)e;
    out.Reset(width, height);
    for (int ox = 0; ox < width; ++ox)
        for (int oy = 0; oy < height; ++oy) {
            int64_t sum = 0, count = 0;
            for (int i = 4 * ox; i < 4 * ox + 4; ++i)
                for (int j = 4 * oy; j < 4 * oy + 4; ++j) {
                    // t and u are the offset from the image centre turned by the roll, in tenths
                    // of a sub-sample. Each product is divided by g on its own, truncating toward
                    // zero, before the two are added; one shared division could move a sample to
                    // the next pixel.
                    const int64_t t = 10000 * (int64_t(d) - f) * (j - 2 * int64_t(height)) / fr.g +
                                      10000 * fr.dx * (i - 2 * int64_t(width)) / fr.g;
                    const int64_t u = 10000 * fr.dx * (j - 2 * int64_t(height)) / fr.g +
                                      10000 * fr.dy * (i - 2 * int64_t(width)) / fr.g;
                    // S is the width the image covers, in photo pixels. With width 24, S 200 and
                    // upright eyes, i = 0 gives t = -480 and x = -480 * 200 / 960 + X0 = X0 - 100,
                    // half of S left of the centre. y divides by width too, so both directions
                    // share one scale.
                    const int64_t x = t * S / (40 * int64_t(width)) + X0;
                    const int64_t y = u * S / (40 * int64_t(width)) + Y0;
                    if (x >= 0 && x < ww && y >= 0 && y < wh) sum += grey(int(x), int(y)), ++count;
                }
            // Samples beyond the photo are left out of sum and count, so they do not darken the
            // edge. With no hit the sum is 0 and the pixel black, without a division by zero.
            out(ox, oy) = uint8_t(count > 1 ? DivRoundHalfDown(sum, count) : sum);
        }
}

// The square is two eye distances wide, centred half an eye distance from the midpoint, at right
// angles to the eye line. Eyes (100, 100) and (200, 100) give S 200 and centre (150, 150): it
// spans 50 to 250 both ways, with the eyes a quarter of the way down.
bool PlainPatch(int ww, int wh, const GreyPlane& grey, int n, int c, int d, int e, int f,
                GreyPlane& out) {
    const Frame fr = FrameOf(c, d, e, f);
    // Coincident eyes have no direction, and g would be a zero divisor. out stays as the caller
    // made it, so the test then expects the engine's plane to equal an unwritten one.
    if (fr.g < 1) return false;
    const int64_t S = DivRoundHalfUp(2 * fr.g, 1000);
    PlainGrey(ww, wh, grey, n, n, fr, S, (int64_t(c) + e + d - f) / 2, (int64_t(d) + f + e - c) / 2,
              c, d, e, f, out);
    return true;
}

bool PlainGreyFacial(int ww, int wh, const GreyPlane& grey, int width, int height, int c, int d,
                     int e, int f, GreyPlane& out) {
    const Frame fr = FrameOf(c, d, e, f);
    if (fr.g < 1) return false;
    // The width is 2.8 eye distances: g 100000 gives 280. The centre lies a tenth of the eye
    // distance off the midpoint, (150, 110) for eyes (100, 100) and (200, 100). Halves and tenths
    // truncate separately, so merging them could shift the image by a pixel.
    const int64_t S = DivRoundHalfUp(14 * fr.g / 5, 1000);
    PlainGrey(ww, wh, grey, width, height, fr, S, (int64_t(c) + e) / 2 + (int64_t(d) - f) / 10,
              (int64_t(d) + f) / 2 + (int64_t(e) - c) / 10, c, d, e, f, out);
    return true;
}

int PlainV(const ColourPlane& p, int x, int y) {
    const Rgb& c = p(x, y);
    return (c.red + c.green + c.blue) / 3;
}

// One channel is enough to stray, and a difference of exactly limit still matches.
bool Strays(const Rgb& a, const Rgb& b, int limit) {
    return std::abs(a.red - b.red) > limit || std::abs(a.green - b.green) > limit ||
           std::abs(a.blue - b.blue) > limit;
}

// Row 0 or a column: the pixels straying from the mean of the ones matching the line's mean.
template <typename At>
void PlainEvenLine(int n, int minMatching, int endReplaced, int limit, At at) {
    if (n < 1) return;
    int64_t s[3] = {0, 0, 0};
    for (int i = 0; i < n; ++i)
        s[0] += at(i).red, s[1] += at(i).green, s[2] += at(i).blue;
    // This first mean includes the outliers, so a second is taken from the pixels within 20 of it.
    // For nine pixels at 200 and one at 80 the first is 188, the nine match, the second is 200,
    // and the 80 is what gets replaced.
    const Rgb all{uint8_t(s[0] / n), uint8_t(s[1] / n), uint8_t(s[2] / n)};
    int64_t m[3] = {0, 0, 0}, k = 0;
    for (int i = 0; i < n; ++i)
        if (!Strays(at(i), all, 20))
            m[0] += at(i).red, m[1] += at(i).green, m[2] += at(i).blue, ++k;
    if (k <= minMatching) return;
    const Rgb mean{uint8_t(m[0] / k), uint8_t(m[1] / k), uint8_t(m[2] / k)};
    for (int i = 0; i < endReplaced && i < n; ++i)
        if (Strays(at(i), mean, limit)) at(i) = mean;
}

void PlainTidy(int W, int H, ColourPlane& p) {
    if (W < 1 || H < 1) return;
    const int step = std::max(W / 240, 1);
    // Compares each sampled pixel with the one step away toward side and the one step below. In
    // integers 2 * T / n < 1 holds only for a mean difference under one half. A column with
    // nothing to compare, as in a photo one row high, counts as flat.
    auto flatColumn = [&](int a, int side) {
        int64_t T = 0, n = 0;
        for (int y = H / 10; y < H / 2; y += step) {
            const int b = a + side * step;
            if (b >= 0 && b < W) T += std::abs(PlainV(p, a, y) - PlainV(p, b, y)), ++n;
            if (y + step < H) T += std::abs(PlainV(p, a, y) - PlainV(p, a, y + step)), ++n;
        }
        return n == 0 || 2 * T / n < 1;
    };
    int a = W / 8;
    while (a > 0 && !flatColumn(a, 1) && a - 1 > 0)
        --a;
    // Working outwards, each column copies one that was just overwritten, so the whole band takes
    // column a's upper half. The opposite order would merely shift the band by one column.
    for (int x = a - 1; x >= 0; --x)
        for (int y = 0; y < H / 2; ++y)
            p(x, y) = p(x + 1, y);
    a = 7 * W / 8;
    // last is the last column tested. If none is flat, a runs on to W - 1 while last stays at W -
    // 2, so only the edge column is overwritten.
    int last = a;
    while (a < W - 1) {
        last = a;
        if (flatColumn(a, -1)) break;
        ++a;
    }
    for (int x = last + 1; x < W; ++x)
        for (int y = 0; y < H / 2; ++y)
            p(x, y) = p(x - 1, y);
    // The search climbs from an eighth down and stops at row 1 at the latest; under 8 rows b
    // starts at 0 and it is skipped. It must follow the side copies, because its samples start at
    // W / 10, inside the left band.
    int b = H / 8;
    while (b > 0) {
        int64_t T = 0, n = 0;
        for (int x = W / 10; x < 9 * W / 10; x += step)
            if (x + step < W) T += std::abs(PlainV(p, x, b) - PlainV(p, x + step, b)), ++n;
        if (n == 0 || 3 * T / n < 1 || b - 1 <= 0) break;
        --b;
    }
    int64_t hist[3][256] = {};
    for (int y = b; y <= b + 2 && y < H; ++y)
        for (int x = 0; x < W; ++x)
            ++hist[0][p(x, y).red], ++hist[1][p(x, y).green], ++hist[2][p(x, y).blue];
    uint8_t mode[3];
    // max_element returns the first maximum, so a tie goes to the lower value. Channels are chosen
    // separately, and the result may be a colour no single pixel has.
    for (int k = 0; k < 3; ++k)
        mode[k] = uint8_t(std::max_element(hist[k], hist[k] + 256) - hist[k]);
    for (int y = 0; y <= b + 1 && y < H; ++y)
        for (int x = 0; x < W; ++x)
            p(x, y) = Rgb{mode[0], mode[1], mode[2]};
    PlainEvenLine(W, W / 4, W, 30, [&](int i) -> Rgb& { return p(i, 0); });
    // The whole column counts toward the means, but only its upper two thirds can change: at
    // height 480 more than 120 pixels must match, and rows 0 to 319 may be replaced.
    PlainEvenLine(H, H / 4, 2 * H / 3, 15, [&](int i) -> Rgb& { return p(0, i); });
    PlainEvenLine(H, H / 4, 2 * H / 3, 15, [&](int i) -> Rgb& { return p(W - 1, i); });
}

// The background colour of the tidied photo's upper side bands, then 2 x 2 samples a pixel.
bool PlainColourFacial(int ww, int wh, const ColourPlane& colour, int width, int height, int c,
                       int d, int e, int f, ColourPlane& out) {
    // Rows 2 to n - 1 are read: 2 to 11 for a height of 480, and at least rows 2 and 3 where the
    // photo has them.
    const int n = std::max(wh / 40, 4);
    int64_t s1[3] = {0, 0, 0}, band = 0;
    auto inBand = [&](int x) { return x <= ww / 3 || x >= 2 * ww / 3; };
    for (int x = 0; x < ww; ++x)
        for (int y = 2; y <= n - 1 && y < wh && inBand(x); ++y)
            s1[0] += colour(x, y).red, s1[1] += colour(x, y).green, s1[2] += colour(x, y).blue,
                ++band;
    int64_t m1[3] = {0, 0, 0}, m2[3] = {0, 0, 0}, kept = 0;
    if (band > 0) {
        for (int k = 0; k < 3; ++k)
            m1[k] = s1[k] / band;
        int64_t s2[3] = {0, 0, 0};
        for (int x = 0; x < ww; ++x)
            for (int y = 2; y <= n - 1 && y < wh && inBand(x); ++y) {
                const Rgb& p = colour(x, y);
                // Only pixels darker than the first mean in all three channels are dropped, so
                // hair or shadow in the band weighs less in the second mean.
                if (p.red < m1[0] && p.green < m1[1] && p.blue < m1[2]) continue;
                s2[0] += p.red, s2[1] += p.green, s2[2] += p.blue, ++kept;
            }
        for (int k = 0; k < 3 && kept > 0; ++k)
            m2[k] = s2[k] / kept;
    }
    // The first mean wins when the second rests on less than half the band, or when the background
    // is dark and the two nearly agree. A photo of one or two rows has an empty band, and its
    // background comes out black.
    bool useM1 = band > 2 * kept;
    if (!useM1 && (m1[0] + m1[1] + m1[2]) / 3 < 50)
        useM1 = std::abs(m1[0] - m2[0]) < 30 && std::abs(m1[1] - m2[1]) < 30 &&
                std::abs(m1[2] - m2[2]) < 30;
    const int64_t* bg = useM1 ? m1 : m2;
    const Rgb background{uint8_t(bg[0]), uint8_t(bg[1]), uint8_t(bg[2])};

    const Frame fr = FrameOf(c, d, e, f);
    if (fr.g < 1) return false;
    // The window is about 3.73 eye distances wide and 5 high, 373 by 500 for g 100000. It is
    // centred on the midpoint itself, so upright eyes sit halfway down the image.
    const int64_t Sx = DivRoundHalfUp(56 * fr.g, 15000), Sy = DivRoundHalfUp(15 * fr.g, 3000);
    const int64_t X0 = (int64_t(c) + e) / 2, Y0 = (int64_t(d) + f) / 2;
    out.Reset(width, height);
    for (int ox = 0; ox < width; ++ox)
        for (int oy = 0; oy < height; ++oy) {
            int64_t s[3] = {0, 0, 0};
            for (int i = 2 * ox; i < 2 * ox + 2; ++i)
                for (int j = 2 * oy; j < 2 * oy + 2; ++j) {
                    const int64_t t = 10000 * (int64_t(d) - f) * (j - int64_t(height)) / fr.g +
                                      10000 * fr.dx * (i - int64_t(width)) / fr.g;
                    const int64_t u = 10000 * fr.dx * (j - int64_t(height)) / fr.g +
                                      10000 * fr.dy * (i - int64_t(width)) / fr.g;
                    const int64_t x = t * Sx / (20 * int64_t(width)) + X0;
                    const int64_t y = u * Sy / (20 * int64_t(height)) + Y0;
                    // Samples in the photo's outer margin take the background and still count, so
                    // the divisor stays 4. A photo under 11 wide or 12 high has no usable sample
                    // and gives background only.
                    const bool usable = x >= 5 && x <= ww - 6 && y >= 9 && y <= wh - 3;
                    const Rgb& p = usable ? colour(int(x), int(y)) : background;
                    s[0] += p.red, s[1] += p.green, s[2] += p.blue;
                }
            out(ox, oy) =
                Rgb{uint8_t(DivRoundHalfDown(s[0], 4)), uint8_t(DivRoundHalfDown(s[1], 4)),
                    uint8_t(DivRoundHalfDown(s[2], 4))};
        }
    return true;
}

std::string Where(const char* what, int x, int y) {
    return std::string(what) + " differs first at " + std::to_string(x) + "," + std::to_string(y);
}

template <typename T>
::testing::AssertionResult SamePlane(const char* what, const Plane<T>& have, const Plane<T>& want) {
    if (have.width() != want.width() || have.height() != want.height())
        return ::testing::AssertionFailure()
               << what << ": have " << have.width() << " x " << have.height() << ", want "
               << want.width() << " x " << want.height();
    for (int x = 0; x < want.width(); ++x)
        for (int y = 0; y < want.height(); ++y)
            if (!(have(x, y) == want(x, y)))
                return ::testing::AssertionFailure() << Where(what, x, y);
    return ::testing::AssertionSuccess();
}

enum class Scene { kNoise, kFlatBackdrop, kGradient };

// A photo whose upper part the tidy finds flat (backdrop), never flat (noise) or slowly varying.
Rgb ScenePixel(Scene s, uint32_t seed, int x, int y, int W, int H) {
    // Hashing the position instead of drawing from a generator makes a pixel independent of the
    // order in which the photo is filled.
    const uint32_t h = (uint32_t(x) * 73856093u) ^ (uint32_t(y) * 19349663u) ^ seed;
    const uint32_t n = (h * 2654435761u) >> 24;
    switch (s) {
        case Scene::kNoise:
            return Rgb{uint8_t(n), uint8_t(n * 7), uint8_t(n * 13)};
        case Scene::kFlatBackdrop: {
            const bool face = std::abs(x - W / 2) < W / 5 && y > H / 5;
            // Red rises as blue falls: 200 + 210 + 220 and 201 + 210 + 219 are both 630. PlainV is
            // thus 210 all over the backdrop, which tests as flat, while the histograms still see
            // two reds and two blues.
            if (!face) return Rgb{uint8_t(200 + (n & 1)), 210, uint8_t(220 - (n & 1))};
            return Rgb{uint8_t(150 + n % 40), uint8_t(110 + n % 30), uint8_t(90 + n % 20)};
        }
        case Scene::kGradient:
            return Rgb{uint8_t(x * 255 / std::max(W, 1)), uint8_t(y * 255 / std::max(H, 1)),
                       uint8_t((x + y) & 255)};
    }
    return {};
}

struct PhotoCase {
    int width, height;
    Scene scene;
};

// Eye pairs: upright, rolled, mirrored (right eye left of the left), coincident, beyond the
// photo, tiny and huge eye distances, and a small centred pair whose images lie wholly inside.
std::vector<EnginePoint> EyePairs(int W, int H, std::mt19937& rng) {
    std::vector<EnginePoint> p = {{W * 4 / 10, H * 4 / 10},
                                  {W * 6 / 10, H * 4 / 10},
                                  {W / 3, H / 2},
                                  {W * 2 / 3, H / 2 - W / 8},
                                  {W * 6 / 10, H / 3},
                                  {W * 4 / 10, H / 3},
                                  {W / 2, H / 2},
                                  {W / 2, H / 2},
                                  {-W, -H},
                                  {-W + 3, -H - 1},
                                  {W / 2, H / 2},
                                  {W / 2 + 1, H / 2},
                                  {-5 * W, H / 2},
                                  {6 * W, H / 3},
                                  {W / 2, -2 * H},
                                  {W / 2 + 7, 3 * H},
                                  {W / 2 - W / 20, H / 2},
                                  {W / 2 + W / 20, H / 2}};
    std::uniform_int_distribution<int> x(-W / 2, W + W / 2), y(-H / 2, H + H / 2);
    for (int k = 0; k < 8; ++k) {
        const int lx = x(rng), ly = y(rng);
        // span starts at 1, so random pairs never coincide, and the max keeps its range valid for
        // a photo one pixel wide.
        std::uniform_int_distribution<int> span(1, std::max(2, W / 3)), tilt(-W / 6, W / 6);
        p.push_back({lx, ly});
        p.push_back({lx + span(rng), ly + tilt(rng)});
    }
    return p;
}

TEST_F(EngineTest, NormalizationsEqualTheirPlainForm) {
    const PhotoCase photos[] = {{640, 480, Scene::kFlatBackdrop},
                                {640, 480, Scene::kNoise},
                                {333, 517, Scene::kGradient},
                                {1000, 90, Scene::kFlatBackdrop},
                                {37, 601, Scene::kNoise},
                                {9, 7, Scene::kGradient},
                                {1, 1, Scene::kNoise}};
    struct Size {
        int width, height;
    };
    // 1700 wide: sample positions spread too far to be tabled.
    const Size facial[] = {{90, 120}, {120, 160}, {7, 5}, {1, 1}, {1700, 2}};
    // One generator serves all photos in turn, so adding or moving a photo changes the random eye
    // pairs of those after it.
    std::mt19937 rng(29);
    for (const PhotoCase& pc : photos) {
        const int W = pc.width, H = pc.height;
        SetPhoto(W, H, [&](int x, int y) { return ScenePixel(pc.scene, 35, x, y, W, H); });
        const std::vector<EnginePoint> eyes = EyePairs(W, H, rng);
        for (std::size_t k = 0; k + 1 < eyes.size(); k += 2) {
            const int c = eyes[k].x, d = eyes[k].y, e = eyes[k + 1].x, f = eyes[k + 1].y;
            SCOPED_TRACE(std::to_string(W) + " x " + std::to_string(H) + " scene " +
                         std::to_string(int(pc.scene)) + ", eyes " + std::to_string(c) + "," +
                         std::to_string(d) + " " + std::to_string(e) + "," + std::to_string(f));
            WorkingImage& w = MutableWorkingImage();
            for (int n : {24, 25}) {
                GreyPlane have(n, n), want(n, n);
                WarpFacePatch(W, H, w.grey, n, have, c, d, e, f);
                PlainPatch(W, H, w.grey, n, c, d, e, f, want);
                ASSERT_TRUE(SamePlane("face patch", have, want)) << n;
            }
            for (const Size& s : facial) {
                GreyPlane have(s.width, s.height), want(s.width, s.height);
                MakeGreyFacialImage(W, H, w.grey, s.width, s.height, have, c, d, e, f);
                PlainGreyFacial(W, H, w.grey, s.width, s.height, c, d, e, f, want);
                ASSERT_TRUE(SamePlane("grey facial image", have, want))
                    << s.width << " x " << s.height;

                // The engine tidies its own working image; the plain tidy a copy of it, before.
                ColourPlane tidied = w.colour;
                // The photo is set once per case, so each colour image tidies an already tidied
                // photo. Copying just before the call compares a single tidy at a time.
                PlainTidy(W, H, tidied);
                ColourPlane haveColour(s.width, s.height), wantColour(s.width, s.height);
                MakeColourFacialImage(W, H, w.colour, s.width, s.height, haveColour, c, d, e, f);
                // Checked before the colour image, so a tidy that differs is reported as such.
                // PlainTidy takes no eyes, so the engine is expected to tidy for coincident ones
                // too.
                ASSERT_TRUE(SamePlane("tidied photo", w.colour, tidied));
                PlainColourFacial(W, H, tidied, s.width, s.height, c, d, e, f, wantColour);
                ASSERT_TRUE(SamePlane("colour facial image", haveColour, wantColour))
                    << s.width << " x " << s.height;
            }
        }
    }
}

}  // namespace
}  // namespace kestrova::test
