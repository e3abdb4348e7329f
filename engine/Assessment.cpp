// Assessment planes, the colour correction, the edge operator, the top-band blend, the face region
// and the face score. The face score writes the engine's face region buffer (sized here when the
// engine has not allocated it).
#include "engine/Assessment.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "engine/Engine.h"

namespace kestrova {

namespace {

std::unique_ptr<AssessmentPlanes> g_planes;

int ChannelMean(const Rgb& p) {
    return (int(p.red) + int(p.green) + int(p.blue)) / 3;
}

const Rgb& FacialAt(const Rgb* facial, int x, int y) {
    return facial[x * kAssessHeight + y];
}

// Weights K[k][dx + 1][dy + 1] of the four directional operators.
constexpr int kEdgeKernels[4][3][3] = {
    {{1, 2, 1}, {0, 0, 0}, {-1, -2, -1}},
    {{1, 0, -1}, {2, 0, -2}, {1, 0, -1}},
    {{2, 1, 0}, {1, 0, -1}, {0, -1, -2}},
    {{0, -1, -2}, {1, 0, -1}, {2, 1, 0}},
};

template <typename ValueAt>
void EdgeOperator(int width, int height, ValueAt value, GreyPlane& destination) {
    if (width < 1 || height < 1) return;
    if (destination.width() != width || destination.height() != height)
        destination.Reset(width, height);
    for (int x = 0; x < width; ++x) {
        destination(x, 0) = 0;
        destination(x, height - 1) = 0;
    }
    for (int y = 0; y < height; ++y) {
        destination(0, y) = 0;
        destination(width - 1, y) = 0;
    }
    for (int x = 1; x + 1 < width; ++x) {
        for (int y = 1; y + 1 < height; ++y) {
            int v[3][3];
            for (int dx = -1; dx <= 1; ++dx)
                for (int dy = -1; dy <= 1; ++dy)
                    v[dx + 1][dy + 1] = value(x + dx, y + dy);
            int32_t sum = 0;
            for (const auto& k : kEdgeKernels) {
                int32_t r = 0;
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j)
                        r += k[i][j] * v[i][j];
                sum += r * r;  // at most 4 * 1020^2, well inside SqrtMilli's range
            }
            const int32_t magnitude = SqrtMilli(sum) / 1000;
            destination(x, y) = uint8_t(magnitude > 255 ? 255 : magnitude);
        }
    }
}

}  // namespace

AssessmentPlanes& AllocAssessmentPlanes(int width, int height) {
    g_planes = std::make_unique<AssessmentPlanes>();
    g_planes->width = width;
    g_planes->height = height;
    g_planes->grey.Reset(width, height);
    g_planes->edge.Reset(width, height);
    g_planes->stretched.Reset(width, height);
    g_planes->colour.Reset(width, height);
    return *g_planes;
}

void FreeAssessmentPlanes(int, int) {
    g_planes.reset();
}

AssessmentPlanes* CurrentAssessmentPlanes() {
    return g_planes.get();
}

void ScaleColourByStretch(int width, int height, const ColourPlane& source, const GreyPlane& grey,
                          const GreyPlane& stretched, ColourPlane& destination) {
    auto scale = [](uint8_t channel, long double ratio) -> uint8_t {
        const long double p = channel * ratio;
        return p > 255.0L ? uint8_t(255) : uint8_t(p);
    };
    for (int x = 0; x < width; ++x) {
        for (int y = 0; y < height; ++y) {
            const uint8_t g = grey(x, y);
            const long double ratio = g == 0 ? 0.0L : (long double)stretched(x, y) / (long double)g;
            const Rgb p = source(x, y);
            destination(x, y) = {scale(p.red, ratio), scale(p.green, ratio), scale(p.blue, ratio)};
        }
    }
}

void EdgeMagnitude(int width, int height, const GreyPlane& source, GreyPlane& destination) {
    EdgeOperator(
        width, height, [&](int x, int y) { return int(source(x, y)); }, destination);
}

void ColourEdgeMagnitude(int width, int height, const ColourPlane& source, GreyPlane& destination) {
    EdgeOperator(
        width, height, [&](int x, int y) { return ChannelMean(source(x, y)); }, destination);
}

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
        if (sum / width < 10) {
            flatRow = y;
            break;
        }
    }
    if (flatRow == 0) return true;

    // Per-channel mode of the sample row's middle columns; the lowest value wins a tie.
    const int sampleRow = std::min(flatRow + 3, height - 1);
    int32_t counts[3][256] = {};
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

void ExtractFaceRegion(const Rgb* facial, GreyPlane& region) {
    if (region.width() != kFaceRegionWidth || region.height() != kFaceRegionHeight)
        region.Reset(kFaceRegionWidth, kFaceRegionHeight);
    for (int i = 0; i < kFaceRegionWidth; ++i)
        for (int j = 0; j < kFaceRegionHeight; ++j)
            region(i, j) = uint8_t(ChannelMean(FacialAt(facial, 14 + i, 22 + j)));
}

bool ComputeFaceScore(const Rgb* facial, int32_t& score) {
    GreyPlane& region = FaceRegionBuffer();
    ExtractFaceRegion(facial, region);

    GreyPlane patch(kFacePatchSide, kFacePatchSide);
    for (int i = 0; i < kFacePatchSide; ++i)
        for (int j = 0; j < kFacePatchSide; ++j)
            patch(i, j) = region(16 + i, 43 + j);
    StretchContrast(kFacePatchSide, kFacePatchSide, nullptr, patch, patch);

    int32_t s = 0;
    const bool allPassed = FaceStageScore(kFacePatchSide, kFacePatchSide, patch, s);
    if (!CheckExposure(kFacePatchSide, kFacePatchSide, patch)) s -= kFacePenalty;
    if (!CheckEyeContrast(kFacePatchSide, kFacePatchSide, patch)) s -= kFacePenalty;
    score = s;
    return allPassed;
}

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
    if (bright > 220 && dark > 85 && m - (bright + dark) / 2 > 30) return false;
    if (bright < 135 && dark < 35) return false;
    return true;
}

bool CheckEyeContrast(int, int, const GreyPlane& patch) {
    struct Window {
        int x0, x1;
    };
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
    if (mean < 20 && (largest[0] < 40 || largest[1] < 40)) return false;
    return largest[0] - smallest[0] >= 32 && largest[1] - smallest[1] >= 32;
}

}  // namespace kestrova
