// The suitability checks shown to people: the facial image enlarged with the regions each check
// measured outlined (green where it passed, red where it failed, dashed yellow the framing
// limits), and one line per check with its measures beside its limits. Used by
// `kestrova register --explain` and the operator window's explanation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/Plane.h"
#include "engine/SuitabilityMeasures.h"

namespace kestrova {

struct CheckPicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // top row first, 3 bytes per pixel, no padding
};

// facial is 120 x 160, column first (the image the determination was handed); scale >= 1.
CheckPicture DrawCheckRegions(const Rgb* facial, const SuitabilityMeasures& m, int scale);

// One line per check, in the order framing, background, symmetry, crown: its Korean and English
// name, 통과 (passed) or 실패 (failed), and what it measured beside the limits.
std::vector<std::string> DescribeChecks(const SuitabilityMeasures& m);

}  // namespace kestrova
