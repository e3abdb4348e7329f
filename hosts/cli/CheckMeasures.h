// The suitability checks explained: each check's measured values beside its limits as JSON
// (register's "checks" object), and a picture of the facial image with the regions each check
// looked at, outlined green where the check passed and red where it failed (register --explain).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/Plane.h"
#include "engine/SuitabilityMeasures.h"

namespace kestrova::cli {

// {"framing":{...},"background":{...},"symmetry":{...},"crown":{...}}; every check has "passed"
// first, then what it measured, each limit named after the rule ("head_top_at_most": 32).
std::string ChecksJson(const SuitabilityMeasures& m);

// Scale of the explanation picture: facial-image pixels to picture pixels.
constexpr int kExplainScale = 3;

// A PNG of facial (120 x 160, column first) enlarged kExplainScale times, with the regions of
// every check drawn over it. Empty when it cannot be encoded.
std::vector<uint8_t> ExplainPng(const Rgb* facial, const SuitabilityMeasures& m);

}  // namespace kestrova::cli
