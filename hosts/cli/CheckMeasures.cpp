// The limits written here are the checks' own (engine/Suitability.cpp); the tests hold the JSON's
// verdicts to the checks' verdicts.
#include "hosts/cli/CheckMeasures.h"

#include <png.h>

#include <cstdio>
#include <string>

#include "hosts/cli/Cli.h"

namespace kestrova::cli {

namespace {

constexpr int W = 120, H = 160;

std::string Bool(bool b) {
    return b ? "true" : "false";
}

std::string Count(const PixelCount& c) {
    std::string text = "{\"busy\":";
    text += std::to_string(c.busy);
    text += ",\"of\":";
    text += std::to_string(c.total);
    text += '}';
    return text;
}

// A picture being drawn: RGB, top row first.
struct Picture {
    int width = W * kExplainScale, height = H * kExplainScale;
    std::vector<uint8_t> rgb = std::vector<uint8_t>(size_t(width) * size_t(height) * 3);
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
        const int left = x0 * kExplainScale, right = (x1 + 1) * kExplainScale - 1;
        const int top = y0 * kExplainScale, bottom = (y1 + 1) * kExplainScale - 1;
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
        for (int x = x0 * kExplainScale; x < (x1 + 1) * kExplainScale; ++x)
            if (!dashed || (x / 6) % 2 == 0)
                for (int t = 0; t < 2; ++t)
                    Set(x, y * kExplainScale + t, c);
    }
    void Column(int x, int y0, int y1, Rgb c) {
        for (int y = y0 * kExplainScale; y < (y1 + 1) * kExplainScale; ++y)
            for (int t = 0; t < 2; ++t)
                Set(x * kExplainScale + t, y, c);
    }
};

constexpr Rgb kPassed{0, 200, 60};
constexpr Rgb kFailed{230, 30, 30};
constexpr Rgb kLimit{255, 220, 0};

Rgb Verdict(bool passed) {
    return passed ? kPassed : kFailed;
}

}  // namespace

std::string ChecksJson(const SuitabilityMeasures& m) {
    std::string j = "{\"framing\":{\"passed\":" + Bool(m.framing);
    j += ",\"head_top\":" + std::to_string(m.headTop) + ",\"head_top_at_most\":32";
    j += ",\"content_bottom\":" + std::to_string(m.contentBottom) +
         ",\"content_bottom_at_least\":137";
    j += ",\"margins\":" + std::to_string(m.headTop + (H - 1 - m.contentBottom)) +
         ",\"margins_at_most\":40}";

    j += ",\"background\":{\"passed\":" + Bool(m.background);
    j += ",\"corner_edge_sums\":[";
    for (int k = 0; k < 4; ++k) {
        if (k) j += ',';
        j += std::to_string(m.cornerSums[k]);
    }
    j += "],\"corner_edge_sum_below\":16000,\"quiet_corners\":" + Bool(m.quietCorners);
    if (m.quietCorners) {
        j += ",\"head_band_row\":null,\"busy_above\":null,\"busy_left\":null,\"busy_right\":null";
    } else {
        j += ",\"head_band_row\":" + std::to_string(m.headBandRow);
        j += ",\"busy_above\":" + Count(m.above) + ",\"busy_left\":" + Count(m.leftStrip) +
             ",\"busy_right\":" + Count(m.rightStrip);
    }
    j += ",\"busy_above_share_at_most\":0.3,\"busy_side_share_at_most\":0.375}";

    j += ",\"symmetry\":{\"passed\":" + Bool(m.symmetry);
    j += ",\"bright_left\":" + std::to_string(m.brightLeft) +
         ",\"bright_right\":" + std::to_string(m.brightRight);
    j += ",\"bright_above\":210,\"bright_difference_at_most\":92";
    j += ",\"lighting_balanced\":" + Bool(m.lightingBalanced);
    j += ",\"contour_left\":" + std::to_string(m.contourLeft) +
         ",\"contour_right\":" + std::to_string(m.contourRight) +
         ",\"contour_offset\":" + std::to_string(m.contourOffset);
    j += ",\"contour_offset_passes_at_most\":7,\"contour_offset_fails_above\":10";
    j += ",\"settled_by_cheeks\":" + Bool(m.settledByCheeks) + "}";

    j += ",\"crown\":{\"passed\":" + Bool(m.crown);
    j += ",\"strip_mean\":" + std::to_string(m.stripMean) +
         ",\"strip_colour\":" + std::to_string(m.stripColour) +
         ",\"strip_dark\":" + std::to_string(m.stripDark) +
         ",\"strip_bright\":" + std::to_string(m.stripBright);
    j +=
        ",\"texture_route\":" + Bool(m.textureRoute) + ",\"texture_found\":" + Bool(m.textureFound);
    j += ",\"crown_to_left\":" + std::to_string(m.crownToLeft) +
         ",\"crown_to_right\":" + std::to_string(m.crownToRight) +
         ",\"colour_distance_at_most\":48}}";
    return j;
}

std::vector<uint8_t> ExplainPng(const Rgb* facial, const SuitabilityMeasures& m) {
    Picture pic;
    for (int y = 0; y < pic.height; ++y)
        for (int x = 0; x < pic.width; ++x) {
            // Dimmed, so that the outlines stand out.
            const Rgb c = facial[size_t(x / kExplainScale) * H + size_t(y / kExplainScale)];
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

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(pic.width);
    image.height = png_uint_32(pic.height);
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, pic.rgb.data(), 0, nullptr))
        return {};
    std::vector<uint8_t> png(size);
    if (!png_image_write_to_memory(&image, png.data(), &size, 0, pic.rgb.data(), 0, nullptr))
        return {};
    png.resize(size);
    return png;
}

}  // namespace kestrova::cli
