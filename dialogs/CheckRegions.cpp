// The regions are the checks' own (engine/Suitability.cpp), in facial-image rows and columns.
#include "dialogs/CheckRegions.h"

#include <string>

namespace kestrova {

namespace {

constexpr int W = 120, H = 160;

// A picture being drawn: RGB, top row first.
struct Picture {
    explicit Picture(int scale)
        : scale_(scale),
          width(W * scale),
          height(H * scale),
          rgb(size_t(width) * size_t(height) * 3) {}
    int scale_;
    int width, height;
    std::vector<uint8_t> rgb;
    void Set(int x, int y, Rgb c) {
        if (x < 0 || y < 0 || x >= width || y >= height) return;
        uint8_t* p = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
        p[0] = c.red;
        p[1] = c.green;
        p[2] = c.blue;
    }
    // The outline of facial-image columns x0..x1 and rows y0..y1 (inclusive), 2 pixels wide;
    // dashed when dashed.
    void Frame(int x0, int x1, int y0, int y1, Rgb c, bool dashed = false) {
        const int left = x0 * scale_, right = (x1 + 1) * scale_ - 1;
        const int top = y0 * scale_, bottom = (y1 + 1) * scale_ - 1;
        for (int t = 0; t < 2; ++t) {
            for (int x = left; x <= right; ++x)
                if (!dashed || (x / 6) % 2 == 0) {
                    Set(x, top + t, c);
                    Set(x, bottom - t, c);
                }
            for (int y = top; y <= bottom; ++y)
                if (!dashed || (y / 6) % 2 == 0) {
                    Set(left + t, y, c);
                    Set(right - t, y, c);
                }
        }
    }
    // A horizontal line across columns x0..x1 at the top of row y.
    void Row(int x0, int x1, int y, Rgb c, bool dashed = false) {
        for (int x = x0 * scale_; x < (x1 + 1) * scale_; ++x)
            if (!dashed || (x / 6) % 2 == 0)
                for (int t = 0; t < 2; ++t)
                    Set(x, y * scale_ + t, c);
    }
    void Column(int x, int y0, int y1, Rgb c) {
        for (int y = y0 * scale_; y < (y1 + 1) * scale_; ++y)
            for (int t = 0; t < 2; ++t)
                Set(x * scale_ + t, y, c);
    }
};

constexpr Rgb kPassed{0, 200, 60};
constexpr Rgb kFailed{230, 30, 30};
constexpr Rgb kLimit{255, 220, 0};

Rgb Verdict(bool passed) {
    return passed ? kPassed : kFailed;
}

}  // namespace

CheckPicture DrawCheckRegions(const Rgb* facial, const SuitabilityMeasures& m, int scale) {
    if (scale < 1) scale = 1;
    Picture pic(scale);
    for (int y = 0; y < pic.height; ++y)
        for (int x = 0; x < pic.width; ++x) {
            // Dimmed, so that the outlines stand out.
            const Rgb c = facial[size_t(x / scale) * H + size_t(y / scale)];
            pic.Set(x, y,
                    Rgb{uint8_t(c.red * 3 / 4), uint8_t(c.green * 3 / 4), uint8_t(c.blue * 3 / 4)});
        }
    // Framing: the rows found (solid) and their limits (dashed yellow).
    pic.Row(W / 4, 3 * W / 4, 32, kLimit, true);
    pic.Row(W / 5, 4 * W / 5, 137, kLimit, true);
    pic.Row(W / 4, 3 * W / 4, m.headTop, Verdict(m.framing));
    pic.Row(W / 5, 4 * W / 5, m.contentBottom, Verdict(m.framing));
    // Background: the corner strips, and the areas above the head and beside it.
    const Rgb bg = Verdict(m.background);
    pic.Frame(0, W / 3 - 1, 0, H / 16 - 1, bg);
    pic.Frame(W - W / 3, W - 1, 0, H / 16 - 1, bg);
    pic.Frame(0, W / 12 - 1, 0, H / 3 - 1, bg);
    pic.Frame(W - W / 12, W - 1, 0, H / 3 - 1, bg);
    if (!m.quietCorners && m.headBandRow > 0) pic.Frame(1, W - 2, 0, m.headBandRow - 1, bg, true);
    // Symmetry: the lighting ranges and the cheek contour columns.
    const Rgb sym = Verdict(m.symmetry);
    pic.Frame(0, W / 3 - 1, H / 4, 3 * H / 4 - 1, sym, true);
    pic.Frame(2 * W / 3, W - 2, H / 4, 3 * H / 4 - 1, sym, true);
    pic.Column(m.contourLeft, 80, 112, sym);
    pic.Column(m.contourRight, 80, 112, sym);
    // Crown: the centre strip and the three colour regions.
    const Rgb cr = Verdict(m.crown);
    pic.Frame(55, 64, 20, 59, cr);
    pic.Frame(W / 2 - W / 10, W / 2 + W / 10 - 1, H / 5 - H / 20, H / 5 + H / 20 - 1, cr, true);
    pic.Frame(W / 6 - W / 20, W / 6 + W / 20 - 1, H / 2 - H / 20, H / 2 + H / 20 - 1, cr, true);
    pic.Frame(5 * W / 6 - W / 20, 5 * W / 6 + W / 20 - 1, H / 2 - H / 20, H / 2 + H / 20 - 1, cr,
              true);

    return {pic.width, pic.height, std::move(pic.rgb)};
}

std::vector<std::string> DescribeChecks(const SuitabilityMeasures& m) {
    auto verdict = [](bool passed) { return std::string(passed ? "통과" : "실패"); };
    auto n = [](int64_t v) { return std::to_string(v); };
    std::vector<std::string> lines;
    lines.push_back("프레임 (framing): " + verdict(m.framing) + " - head_top " + n(m.headTop) +
                    " (at most 32), content_bottom " + n(m.contentBottom) +
                    " (at least 137), margins " + n(m.headTop + (H - 1 - m.contentBottom)) +
                    " (at most 40)");
    std::string background = "배경 (background): " + verdict(m.background) +
                             " - corner edge sums " + n(m.cornerSums[0]) + " " +
                             n(m.cornerSums[1]) + " " + n(m.cornerSums[2]) + " " +
                             n(m.cornerSums[3]) + " (each below 16000)";
    if (!m.quietCorners)
        background += "; strong edges above the head " + n(m.above.busy) + " of " +
                      n(m.above.total) + " (at most 30 %), beside it " + n(m.leftStrip.busy) +
                      " of " + n(m.leftStrip.total) + " and " + n(m.rightStrip.busy) + " of " +
                      n(m.rightStrip.total) + " (at most 37.5 %)";
    lines.push_back(background);
    lines.push_back("대칭 (symmetry): " + verdict(m.symmetry) + " - bright left " +
                    n(m.brightLeft) + ", right " + n(m.brightRight) +
                    " (fails when one is above 210 and they differ by more than 92); contour "
                    "offset " +
                    n(m.contourOffset) + " (at most 7 passes, above 10 fails" +
                    (m.settledByCheeks ? "; settled by the cheeks)" : ")"));
    lines.push_back(
        "정수리 (crown): " + verdict(m.crown) + " - strip mean " + n(m.stripMean) + ", colour " +
        n(m.stripColour) + ", dark " + n(m.stripDark) + ", bright " + n(m.stripBright) +
        (m.textureRoute ? (m.textureFound ? "; hair texture found" : "; no hair texture found")
                        : "; too bright or coloured for the hair texture") +
        "; crown colour " + n(m.crownToLeft) + " and " + n(m.crownToRight) +
        " from the sides (at most 48)");
    return lines;
}

}  // namespace kestrova
