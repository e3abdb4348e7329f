// Block-matching comparison of two facial images' grey face regions (90 x 120, from
// ExtractFaceRegion). Blocks of the new region are searched in the reference region within one
// pixel, so the comparison is not symmetric. Raw similarity: at most 10000, the more alike the
// higher; it can fall below 0 (down to -320).
#pragma once

#include <cstdint>

#include "engine/Plane.h"

namespace kestrova {

// Raw similarity of newRegion (the facial image to check) against refRegion (the reference).
int32_t CompareFacialImages(const GreyPlane& newRegion, const GreyPlane& refRegion);

// False when a 10-pixel border strip has more than 700 equal neighbour pairs (painted flat).
bool CheckFlatBorders(int width, int height, const GreyPlane& region);
// False when more than 10 of the top 40 rows are flat (horizontal neighbour differences below 90).
bool CheckFlatTopRows(int width, int height, const GreyPlane& region);
// RemoveThinHighlights, then StretchLocalContrast. destination is resized to width x height.
void PrepareForMatching(int width, int height, GreyPlane& destination, const GreyPlane& region);
// Smooths one-pixel bright streaks of the eye band (rows 25..43); unchanged when the test area
// (columns 10..79, rows 35..49) holds only values below 10 or above 245. destination must not be
// source; it is resized to width x height.
void RemoveThinHighlights(int width, int height, GreyPlane& destination, const GreyPlane& source);
// 7 x 7 min-max stretch: (v - mn) * 255 / (mx - mn + 1), or mn on a flat window. destination must
// not be source; it is resized to width x height.
void StretchLocalContrast(int width, int height, GreyPlane& destination, const GreyPlane& source);
// Raw similarity of the prepared planes; quality says both regions passed the flatness tests.
int32_t MatchBlocks(bool quality, const GreyPlane& a, const GreyPlane& b);

// The verification value of a raw similarity: 3 * floor(sqrt(raw)) capped at 100 when raw > 1,
// otherwise raw itself.
int32_t VerificationValue(int32_t raw);

// The verification value of two facial images (120 x 160 cells, column first): probe against
// reference.
int32_t VerifyFacialImages(const Rgb* probe, const Rgb* reference);

}  // namespace kestrova
