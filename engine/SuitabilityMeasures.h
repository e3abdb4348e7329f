// What the four suitability checks measured on a facial image, beside the limits they hold those
// values to, for people who want to know why a photo was refused. The checks themselves
// (Suitability.h) decide; these measures repeat their arithmetic and never change a verdict.
#pragma once

#include <cstdint>

#include "engine/Plane.h"
#include "engine/Suitability.h"

namespace kestrova {

struct SuitabilityMeasures {
    // Framing: passes when headTop <= 32, contentBottom >= 137 and headTop + (159 -
    // contentBottom) <= 40 (rows of the 120 x 160 facial image).
    bool framing = false;
    int headTop = 0;
    int contentBottom = 0;

    // Background: passes when every corner strip's edge sum is below 16000 (quiet corners), or
    // else when busy * 10 / 3 <= total above the head (rows 0 up to headBandRow) and busy * 8 / 3
    // <= total in each side strip.
    bool background = false;
    int32_t cornerSums[4] = {};  // top left, top right, left edge, right edge
    bool quietCorners = false;
    int headBandRow = 0;  // meaningful only when the corners are not quiet
    PixelCount above, leftStrip, rightStrip;

    // Symmetry: fails when either side's bright mean is above 210 and they differ by more than
    // 92; then the cheek contours' columns decide (offset |d| <= 7 passes, above 10 fails), and
    // an offset of 8 to 10 is settled by the cheeks' edges.
    bool symmetry = false;
    int32_t brightLeft = 0, brightRight = 0;
    bool lightingBalanced = false;
    int contourLeft = 0, contourRight = 0;  // columns xL and xR
    int contourOffset = 0;                  // |xL - (119 - xR)|
    bool settledByCheeks = false;

    // Crown: the centre strip's mean grey, colour, dark and bright means decide whether the hair
    // texture is looked for; else (or when none is found) the crown's colour must lie within 48
    // of the colour beside the head on one side.
    bool crown = false;
    int32_t stripMean = 0, stripColour = 0, stripDark = 0, stripBright = 0;
    bool textureRoute = false;
    bool textureFound = false;
    int32_t crownToLeft = 0, crownToRight = 0;  // colour distances (sum over the channels)
};

// Requires: facial is a 120 x 160 facial image, column first, as handed to a determination run
// (before its correction). Ensures: out holds the measures the run's checks make on it, each
// check's verdict as the check gives it. Writes nothing else (no debug copy, no engine state).
void MeasureSuitability(const Rgb* facial, SuitabilityMeasures& out);

}  // namespace kestrova
