// Assessment planes, the colour correction, the edge operator, the top-band blend, the face region
// and the face score. The face score writes the engine's face region buffer (sized here when the
// engine has not allocated it).
#include "engine/Assessment.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <vector>

#include "engine/Engine.h"
#include "engine/ExtendedRatio.h"

namespace kestrova {

namespace {

// At most one set of planes exists at a time, owned here and shared by every caller without
// locking.
std::unique_ptr<AssessmentPlanes> g_planes;

// The sum is divided as an integer, so the mean rounds down: 255, 255, 254 gives 764 / 3 = 254.
int ChannelMean(const Rgb& p) {
    return (int(p.red) + int(p.green) + int(p.blue)) / 3;
}

const Rgb& FacialAt(const Rgb* facial, int x, int y) {
    return facial[x * kAssessHeight + y];
}

// floor(sqrt(n)) for n below 65536 (SqrtMilli(n) / 1000 exactly: its interpolated fraction stays
// below one unit); every larger sum is capped at 255 anyway.
const uint8_t* SquareRootTable() {
    // Built once, on the first call, and read only afterwards.
    static const auto table = [] {
        auto t = std::make_unique<uint8_t[]>(65536);
        // Each b fills the run from b * b up to just before (b + 1) * (b + 1), so the runs meet
        // without gaps and the last one, 65025 to 65535 for b = 255, ends exactly at the table's
        // end.
        for (int b = 0; b < 256; ++b)
            for (int n = b * b; n < (b + 1) * (b + 1); ++n)
                t[size_t(n)] = uint8_t(b);
        return t;
    }();
    return table.get();
}

// The four directional operators, written out (rows dx = -1, 0, +1; within a row dy = -1, 0, +1):
//   K1: 1 2 1 | 0 0 0 | -1 -2 -1      K2: 1 0 -1 | 2 0 -2 | 1 0 -1
//   K3: 2 1 0 | 1 0 -1 | 0 -1 -2      K4: 0 -1 -2 | 1 0 -1 | 2 1 0
// The result is floor(sqrt(R1^2 + R2^2 + R3^2 + R4^2)) capped at 255.
void EdgeOperator(int width, int height, const GreyPlane& v, GreyPlane& destination) {
    // The border loops below write row height - 1 and column width - 1, which need at least one
    // pixel each way.
    if (width < 1 || height < 1) return;
    if (destination.width() != width || destination.height() != height)
        destination.Reset(width, height);
    const uint8_t* root = SquareRootTable();
    // Border pixels lack a full 3 x 3 neighbourhood and are set to 0; a plane under 3 pixels wide
    // or high therefore comes out entirely 0.
    for (int x = 0; x < width; ++x) {
        destination(x, 0) = 0;
        destination(x, height - 1) = 0;
    }
    for (int y = 0; y < height; ++y) {
        destination(0, y) = 0;
        destination(width - 1, y) = 0;
    }
    for (int x = 1; x + 1 < width; ++x) {
        // v and destination must be different planes: the column written in one pass is the left
        // neighbour read in the next.
        const uint8_t* l = v.column(x - 1);
        const uint8_t* c = v.column(x);
        const uint8_t* r = v.column(x + 1);
        uint8_t* out = destination.column(x);
        for (int y = 1; y + 1 < height; ++y) {
            const int a = l[y - 1], b = l[y], d = l[y + 1];
            const int e = c[y - 1], g = c[y + 1];
            const int h = r[y - 1], i = r[y], k = r[y + 1];
            // A vertical step of 10 between the middle and right columns gives r1 = -40, r2 = 0,
            // r3 = -30, r4 = 30; the sum is 3400 and the result 58. Each response stays within
            // 1020 either way, so the sum of squares fits 32 bits.
            const int r1 = (a + 2 * b + d) - (h + 2 * i + k);
            const int r2 = (a + 2 * e + h) - (d + 2 * g + k);
            const int r3 = 2 * a + b + e - g - i - 2 * k;
            const int r4 = -b - 2 * d + e - g + 2 * h + i;
            const int32_t sum = r1 * r1 + r2 * r2 + r3 * r3 + r4 * r4;
            // The cap is tested first because 65536 is already one past the table's last index.
            out[y] = sum >= 65536 ? uint8_t(255) : root[sum];
        }
    }
}

}  // namespace

AssessmentPlanes& AllocAssessmentPlanes(int width, int height) {
    // Replaces any earlier set, so references and pointers to that one become invalid.
    g_planes = std::make_unique<AssessmentPlanes>();
    g_planes->width = width;
    g_planes->height = height;
    g_planes->grey.Reset(width, height);
    g_planes->edge.Reset(width, height);
    g_planes->stretched.Reset(width, height);
    g_planes->colour.Reset(width, height);
    return *g_planes;
}

// The sizes are ignored. Pointers obtained earlier dangle afterwards; a second call does nothing.
void FreeAssessmentPlanes(int, int) {
    g_planes.reset();
}

// Null before the first allocation and after a free, so callers must check.
AssessmentPlanes* CurrentAssessmentPlanes() {
    return g_planes.get();
}

// Multiplies each channel by stretched / grey of the same pixel, drops the fraction and caps at
// 255. With grey 100 and stretched 150, a channel of 81 gives 121 and one of 200 gives 255.
void ScaleColourByStretch(int width, int height, const ColourPlane& source, const GreyPlane& grey,
                          const GreyPlane& stretched, ColourPlane& destination) {
#if LDBL_MANT_DIG != 64
    // No x87 extended format here: the same roundings in integers, the ratio remembered per
    // grey value as below.
    ExtendedRatio ratios[256];
    int stretchedOf[256];
    // No byte equals -1, so the first pixel of each grey value computes its ratio before it is
    // used.
    std::fill(std::begin(stretchedOf), std::end(stretchedOf), -1);
    for (int x = 0; x < width; ++x)
        for (int y = 0; y < height; ++y) {
            const uint8_t g = grey(x, y);
            const uint8_t st = stretched(x, y);
            if (stretchedOf[g] != st) {
                stretchedOf[g] = st;
                ratios[g] = MakeExtendedRatio(st, g);
            }
            const Rgb p = source(x, y);
            destination(x, y) = {ScaleByExtendedRatio(p.red, ratios[g]),
                                 ScaleByExtendedRatio(p.green, ratios[g]),
                                 ScaleByExtendedRatio(p.blue, ratios[g])};
        }
    return;
#endif
    auto scale = [](uint8_t channel, long double ratio) -> uint8_t {
        const long double p = channel * ratio;
        if (p > 255.0L) return 255;
        // uint8_t(p), the integer part of 0 <= p <= 255, without the truncating conversion (on
        // x87 it switches the rounding mode twice per call): an integer rounded in whatever mode
        // is in force, lowered by one when it came out above p.
        const long r = std::lrint(p);
        // For p = 121.5 lrint may give 122, which is above p and is lowered to 121; for 121.4 it
        // gives 121 and stays.
        return uint8_t(r - (static_cast<long double>(r) > p));
    };
    // The ratio depends only on the (stretched, grey) pair; remember the last one per grey value,
    // and each channel's result under it (value + 1; 0 not worked out yet).
    long double ratioFor[256];
    int stretchedFor[256];
    std::fill(std::begin(stretchedFor), std::end(stretchedFor), -1);
    std::vector<uint16_t> scaled(256 * 256, 0);
    for (int x = 0; x < width; ++x) {
        for (int y = 0; y < height; ++y) {
            const uint8_t g = grey(x, y);
            const uint8_t st = stretched(x, y);
            // Each grey value owns 256 consecutive entries, one per channel value.
            uint16_t* memo = scaled.data() + 256 * g;
            if (stretchedFor[g] != st) {
                stretchedFor[g] = st;
                // Grey 0 would divide by zero; ratio 0 turns such a pixel black.
                ratioFor[g] = g == 0 ? 0.0L : (long double)st / (long double)g;
                // Results worked out under the previous ratio are wrong for the new one and must
                // be forgotten.
                std::fill(memo, memo + 256, uint16_t(0));
            }
            const long double ratio = ratioFor[g];
            auto channel = [&](uint8_t c) {
                if (!memo[c]) memo[c] = uint16_t(1 + scale(c, ratio));
                return uint8_t(memo[c] - 1);
            };
            const Rgb p = source(x, y);
            destination(x, y) = {channel(p.red), channel(p.green), channel(p.blue)};
        }
    }
}

void EdgeMagnitude(int width, int height, const GreyPlane& source, GreyPlane& destination) {
    EdgeOperator(width, height, source, destination);
}

void ColourEdgeMagnitude(int width, int height, const ColourPlane& source, GreyPlane& destination) {
    if (width < 1 || height < 1) return;
    GreyPlane mean(width, height);
    for (int x = 0; x < width; ++x)
        for (int y = 0; y < height; ++y)
            mean(x, y) = uint8_t(ChannelMean(source(x, y)));
    EdgeOperator(width, height, mean, destination);
}

// Works in place. Walks up from an eighth of the height to the first row with little edge, takes
// the background colour just below it, and fades the rows above into that colour. False means only
// that the sizes were unusable; true also covers an image left unchanged.
bool BlendTopBand(int width, int height, ColourPlane& colour, const GreyPlane& edge) {
    if (width < 1 || height < 1) return false;
    if (colour.width() != width || colour.height() != height || edge.width() != width ||
        edge.height() != height)
        return false;

    const int startRow = height / 8;
    int flatRow = startRow;
    for (int y = startRow; y >= 0; --y) {
        int32_t sum = 0;
        for (int x = 0; x < width; ++x)
            sum += edge(x, y);
        // The mean is truncated, so a row counts as flat while its edge sum is below 10 * width.
        if (sum / width < 10) {
            flatRow = y;
            break;
        }
    }
    // No flat row was found below the very top, so there is no band to blend and the colours stay
    // as they are.
    if (flatRow == 0) return true;

    // Per-channel mode of the sample row's middle columns; the lowest value wins a tie.
    const int sampleRow = std::min(flatRow + 3, height - 1);
    int32_t counts[3][256] = {};
    // Leaves out a tenth at each side: for width 120, columns 12 to 107 are counted.
    for (int x = width / 10; x < 9 * width / 10; ++x) {
        const Rgb p = colour(x, sampleRow);
        ++counts[0][p.red];
        ++counts[1][p.green];
        ++counts[2][p.blue];
    }
    int background[3] = {0, 0, 0};
    for (int c = 0; c < 3; ++c)
        for (int v = 1; v < 256; ++v)
            if (counts[c][v] > counts[c][background[c]]) background[c] = v;

    // The background's share is 1 / (y + 1), so it fades downwards: row 0 becomes the background
    // itself, while in row 9 a pixel of 100 over a background of 200 becomes (900 + 200) / 10 =
    // 110.
    for (int y = std::min(flatRow + 6, height - 1); y >= 0; --y) {
        for (int x = 0; x < width; ++x) {
            Rgb& p = colour(x, y);
            p.red = uint8_t((p.red * y + background[0]) / (y + 1));
            p.green = uint8_t((p.green * y + background[1]) / (y + 1));
            p.blue = uint8_t((p.blue * y + background[2]) / (y + 1));
        }
    }
    return true;
}

// Crops the facial image from column 14, row 22 and reduces it to channel means. The region is
// resized when its size differs, so a caller may pass an empty plane.
void ExtractFaceRegion(const Rgb* facial, GreyPlane& region) {
    if (region.width() != kFaceRegionWidth || region.height() != kFaceRegionHeight)
        region.Reset(kFaceRegionWidth, kFaceRegionHeight);
    for (int i = 0; i < kFaceRegionWidth; ++i)
        for (int j = 0; j < kFaceRegionHeight; ++j)
            region(i, j) = uint8_t(ChannelMean(FacialAt(facial, 14 + i, 22 + j)));
}

// The return value reports the stages alone: a failed exposure or contrast check lowers the score
// but does not turn the result false. Each call overwrites the shared region buffer.
bool ComputeFaceScore(const Rgb* facial, int32_t& score) {
    GreyPlane& region = FaceRegionBuffer();
    ExtractFaceRegion(facial, region);

    GreyPlane patch(kFacePatchSide, kFacePatchSide);
    for (int i = 0; i < kFacePatchSide; ++i)
        for (int j = 0; j < kFacePatchSide; ++j)
            patch(i, j) = region(16 + i, 43 + j);
    // Stretched in place before any scoring, so the limits in the two checks below apply to
    // stretched values, not to the photo's own.
    StretchContrast(kFacePatchSide, kFacePatchSide, nullptr, patch, patch);

    int32_t s = 0;
    const bool allPassed = FaceStageScore(kFacePatchSide, kFacePatchSide, patch, s);
    if (!CheckExposure(kFacePatchSide, kFacePatchSide, patch)) s -= kFacePenalty;
    if (!CheckEyeContrast(kFacePatchSide, kFacePatchSide, patch)) s -= kFacePenalty;
    score = s;
    return allPassed;
}

// Splits the patch at its mean m and averages the brighter and darker pixels separately. Pixels
// equal to m belong to neither side, and an empty side falls back to m, so a uniform patch has
// bright = dark = m.
bool CheckExposure(int width, int height, const GreyPlane& patch) {
    const int32_t count = width * height;
    if (count < 1) return true;
    int32_t sum = 0;
    for (int x = 0; x < width; ++x)
        for (int y = 0; y < height; ++y)
            sum += patch(x, y);
    const int32_t m = sum / count;

    int32_t brightSum = 0, brightCount = 0, darkSum = 0, darkCount = 0;
    for (int x = 0; x < width; ++x) {
        for (int y = 0; y < height; ++y) {
            const int v = patch(x, y);
            if (v > m) {
                brightSum += v;
                ++brightCount;
            } else if (v < m) {
                darkSum += v;
                ++darkCount;
            }
        }
    }
    const int32_t bright = brightCount ? brightSum / brightCount : m;
    const int32_t dark = darkCount ? darkSum / darkCount : m;
    // Fails a patch whose mean lies far above the midpoint of its two halves: bright 230, dark 90
    // and m 195 give 195 - 160 = 35.
    if (bright > 220 && dark > 85 && m - (bright + dark) / 2 > 30) return false;
    // Fails a patch that is dark on both sides, such as bright 130 with dark 30.
    if (bright < 135 && dark < 35) return false;
    return true;
}

// The sizes are ignored and the windows are fixed, so the patch must be at least 55 wide and 19
// high.
bool CheckEyeContrast(int, int, const GreyPlane& patch) {
    struct Window {
        int x0, x1;
    };
    // Both ends are inclusive: each window is 12 x 8 pixels, so count ends at 192 and the division
    // below is always defined.
    constexpr Window windows[2] = {{7, 18}, {43, 54}};
    constexpr int y0 = 11, y1 = 18;
    int largest[2] = {0, 0};
    int smallest[2] = {255, 255};
    int32_t sum = 0, count = 0;
    for (int w = 0; w < 2; ++w) {
        for (int x = windows[w].x0; x <= windows[w].x1; ++x) {
            for (int y = y0; y <= y1; ++y) {
                const int v = patch(x, y);
                largest[w] = std::max(largest[w], v);
                smallest[w] = std::min(smallest[w], v);
                sum += v;
                ++count;
            }
        }
    }
    const int32_t mean = sum / count;
    // Catches very dark windows that the range test would let through: values from 2 to 38 span
    // 36, yet the largest stays under 40.
    if (mean < 20 && (largest[0] < 40 || largest[1] < 40)) return false;
    // Both windows must span at least 32 levels; one good window does not make up for a flat one.
    return largest[0] - smallest[0] >= 32 && largest[1] - smallest[1] >= 32;
}

}  // namespace kestrova
