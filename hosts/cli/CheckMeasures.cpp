// The limits written here are the checks' own (engine/Suitability.cpp); the tests hold the JSON's
// verdicts to the checks' verdicts.
#include "hosts/cli/CheckMeasures.h"

#include <png.h>

#include <cstdio>
#include <string>

#include "dialogs/CheckRegions.h"
#include "hosts/cli/Cli.h"

namespace kestrova::cli {

namespace {

constexpr int H = 160;  // rows of the facial image

std::string Bool(bool b) {
    return b ? "true" : "false";
}

// Gives the two raw counts, not their quotient, although the limits printed beside them are
// shares: 30 busy of 100 is a share of 0.3, just within busy_above_share_at_most.
std::string Count(const PixelCount& c) {
    std::string text = "{\"busy\":";
    text += std::to_string(c.busy);
    text += ",\"of\":";
    text += std::to_string(c.total);
    text += '}';
    return text;
}

}  // namespace

// Each "passed" is copied from m and not worked out from the limits printed next to it. A limit
// that changes in the checks must therefore be changed in these literals as well, or the JSON
// would contradict its own verdict.
std::string ChecksJson(const SuitabilityMeasures& m) {
    std::string j = "{\"framing\":{\"passed\":" + Bool(m.framing);
    j += ",\"head_top\":" + std::to_string(m.headTop) + ",\"head_top_at_most\":32";
    j += ",\"content_bottom\":" + std::to_string(m.contentBottom) +
         ",\"content_bottom_at_least\":137";
    // Empty rows above the head plus those below the content, where H - 1 = 159 is the last row. A
    // head top of 20 and a content bottom of 145 give 20 + 14 = 34, within 40.
    j += ",\"margins\":" + std::to_string(m.headTop + (H - 1 - m.contentBottom)) +
         ",\"margins_at_most\":40}";

    j += ",\"background\":{\"passed\":" + Bool(m.background);
    j += ",\"corner_edge_sums\":[";
    for (int k = 0; k < 4; ++k) {
        if (k) j += ',';
        j += std::to_string(m.cornerSums[k]);
    }
    j += "],\"corner_edge_sum_below\":16000,\"quiet_corners\":" + Bool(m.quietCorners);
    // With quiet corners the head band keys are written as null and not left out, so a reader
    // finds the same keys in either case.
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
    // Two limits with a gap between them: an offset of 9 neither meets the passing one nor exceeds
    // the failing one.
    j += ",\"contour_offset_passes_at_most\":7,\"contour_offset_fails_above\":10";
    j += ",\"settled_by_cheeks\":" + Bool(m.settledByCheeks) + "}";

    j += ",\"crown\":{\"passed\":" + Bool(m.crown);
    j += ",\"strip_mean\":" + std::to_string(m.stripMean) +
         ",\"strip_colour\":" + std::to_string(m.stripColour) +
         ",\"strip_dark\":" + std::to_string(m.stripDark) +
         ",\"strip_bright\":" + std::to_string(m.stripBright);
    j +=
        ",\"texture_route\":" + Bool(m.textureRoute) + ",\"texture_found\":" + Bool(m.textureFound);
    // The last literal closes two objects, "crown" and the whole.
    j += ",\"crown_to_left\":" + std::to_string(m.crownToLeft) +
         ",\"crown_to_right\":" + std::to_string(m.crownToRight) +
         ",\"colour_distance_at_most\":48}}";
    return j;
}

std::vector<uint8_t> ExplainPng(const Rgb* facial, const SuitabilityMeasures& m) {
    CheckPicture pic = DrawCheckRegions(facial, m, kExplainScale);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(pic.width);
    image.height = png_uint_32(pic.height);
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // libpng's simplified writer is called twice: with no buffer it only reports the size needed,
    // then it encodes into a buffer of that size. A row stride of 0 means that the rows of pic.rgb
    // follow one another without padding.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, pic.rgb.data(), 0, nullptr))
        return {};
    std::vector<uint8_t> png(size);
    if (!png_image_write_to_memory(&image, png.data(), &size, 0, pic.rgb.data(), 0, nullptr))
        return {};
    // The second call sets size to the bytes really written, so anything beyond them is cut off.
    png.resize(size);
    return png;
}

}  // namespace kestrova::cli
