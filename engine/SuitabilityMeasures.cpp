// The planes are built as the determination run builds them, then each check is run for its
// verdict and its intermediate values are computed again beside it.
#include "engine/SuitabilityMeasures.h"

#include <algorithm>
#include <cstdlib>

#include "engine/Assessment.h"
#include "engine/Engine.h"
#include "engine/Suitability.h"

namespace kestrova {

namespace {

// Repeats the helper in Suitability.cpp, whose unnamed namespace keeps it from being called here.
int32_t SumRect(const GreyPlane& E, int x0, int x1, int y0, int y1) {
    int32_t sum = 0;
    for (int x = x0; x <= x1; ++x)
        for (int y = y0; y <= y1; ++y)
            sum += E(x, y);
    return sum;
}

}  // namespace

void MeasureSuitability(const Rgb* facial, SuitabilityMeasures& out) {
    out = {};
    constexpr int W = kAssessWidth, H = kAssessHeight;
    GreyPlane grey(W, H), stretched(W, H), edge(W, H);
    ColourPlane colour(W, H), image(W, H);
    for (int x = 0; x < W; ++x)
        for (int y = 0; y < H; ++y) {
            const Rgb c = facial[x * H + y];
            image(x, y) = c;
            // The channels are widened to int before adding, and the mean truncates: 100, 100 and
            // 101 give 100.
            grey(x, y) = uint8_t((int(c.red) + int(c.green) + int(c.blue)) / 3);
        }
    StretchContrast(W, H, nullptr, stretched, grey);
    ScaleColourByStretch(W, H, image, grey, stretched, colour);
    // From here the two colour planes part: the blend is given image, while colour keeps the
    // corrected pixels for the crown measures.
    image = colour;
    EdgeMagnitude(W, H, stretched, edge);
    BlendTopBand(W, H, image, edge);
    // edge serves twice, first as the stretched plane's edges handed to the blend, then for the
    // blended image. The checks must run after this call.
    ColourEdgeMagnitude(W, H, image, edge);
    const GreyPlane& G = grey;
    const GreyPlane& E = edge;

    out.framing = CheckFraming(W, H, E);
    out.headTop = FramingHeadTop(W, H, E);
    out.contentBottom = FramingContentBottom(W, H, E);

    out.background = CheckBackground(W, H, E, G);
    // These rectangles must match those in CheckQuietCorners, which returns only its verdict; a
    // change there has to be repeated here.
    out.cornerSums[0] = SumRect(E, 0, W / 3 - 1, 0, H / 16 - 1);
    out.cornerSums[1] = SumRect(E, W - W / 3, W - 1, 0, H / 16 - 1);
    out.cornerSums[2] = SumRect(E, 0, W / 12 - 1, 0, H / 3 - 1);
    out.cornerSums[3] = SumRect(E, W - W / 12, W - 1, 0, H / 3 - 1);
    out.quietCorners = CheckQuietCorners(W, H, E);
    // The band row and the counts are taken even when quiet corners let CheckBackground return
    // without them.
    out.headBandRow = HeadBandRow(W, H, E, G);
    const int T = out.headBandRow;
    out.above = BusyAboveHead(W, G, E, T);
    out.leftStrip = BusySideStrip(H, G, E, T, 1, W / 12 - 1);
    out.rightStrip = BusySideStrip(H, G, E, T, W - W / 12, W - 2);

    out.symmetry = CheckSymmetry(W, H, G, E);
    out.brightRight = LightingBrightMean(G, 2 * W / 3, W - 1, H);
    out.brightLeft = LightingBrightMean(G, 0, W / 3, H);
    out.lightingBalanced = CheckLightingBalance(W, H, G);
    // CheckSymmetry skips the contour when the lighting is unbalanced, but it is measured here
    // regardless. That is why settledByCheeks also asks for the balance.
    const int contour = MeasureContourSymmetry(W, H, G, E, &out.contourLeft, &out.contourRight);
    out.contourOffset = std::abs(out.contourLeft - (W - 1 - out.contourRight));
    out.settledByCheeks = out.lightingBalanced && contour == 0;

    out.crown = CheckCrown(W, H, colour, G, E);
    const CrownStrip crownStrip = MeasureCrownStrip(colour, G);
    out.stripMean = crownStrip.mean;
    out.stripColour = crownStrip.colour;
    out.stripDark = crownStrip.dark;
    out.stripBright = crownStrip.bright;
    out.textureRoute = crownStrip.TextureRoute();
    // Stays false without the texture route, since CheckCrown does not search then either. The
    // distances below are filled in even when the texture has already decided.
    out.textureFound = out.textureRoute && FindCrownTexture(W, H, E);
    CrownSideDistances(W, H, colour, E, out.crownToLeft, out.crownToRight);
}

}  // namespace kestrova
