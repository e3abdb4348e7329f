// The working planes of one determination run and the operations that make them, the grey face
// region of a facial image, and the face score with its exposure and eye-contrast penalties.
//
// Every plane is [x][y] (column, row from the top). Facial images are 120 x 160 cells of red,
// green, blue, column first (cell (x, y) at x * 160 + y), as a facial store holds them. Integer
// arithmetic with truncating division throughout, except the colour correction ratio.
#pragma once

#include <cstdint>

#include "engine/Plane.h"

namespace kestrova {

constexpr int kAssessWidth = 120;
constexpr int kAssessHeight = 160;
constexpr int kFaceRegionWidth = 90;
constexpr int kFaceRegionHeight = 120;
constexpr int kFacePatchSide = 62;
// A face score runs from kFaceScoreMin to kFaceScoreMax.
constexpr int32_t kFaceScoreMax = 10000;
constexpr int32_t kFaceScoreMin = -5000;
// What each failed penalty test takes off the face score.
constexpr int32_t kFacePenalty = 2500;

// The working record of one determination run.
struct AssessmentPlanes {
    int32_t width = 0;
    int32_t height = 0;
    GreyPlane grey;       // channel mean of the facial image as handed to the run
    GreyPlane stretched;  // grey after the min-max stretch
    ColourPlane colour;   // the brightness-corrected colour image
    GreyPlane edge;       // edge magnitude: first of stretched, later of the corrected image
};

// Creates the engine's current record with every plane width x height and zero. Replaces a record
// left from an earlier run. Returns it.
AssessmentPlanes& AllocAssessmentPlanes(int width, int height);
// Releases every plane and the record; harmless when there is none.
void FreeAssessmentPlanes(int width, int height);
// The current record, or null outside a run.
AssessmentPlanes* CurrentAssessmentPlanes();

// destination(x, y) = source(x, y) scaled per channel by stretched / grey (long double ratio, 0
// where grey is 0), saturating at 255, truncating otherwise. All planes width x height;
// destination may be source.
void ScaleColourByStretch(int width, int height, const ColourPlane& source, const GreyPlane& grey,
                          const GreyPlane& stretched, ColourPlane& destination);

// Four-direction 3 x 3 edge magnitude, floor(sqrt(R1^2 + R2^2 + R3^2 + R4^2)) capped at 255; the
// one-pixel border is 0. Destination must not be source.
void EdgeMagnitude(int width, int height, const GreyPlane& source, GreyPlane& destination);
// The same operator on the channel mean of each pixel.
void ColourEdgeMagnitude(int width, int height, const ColourPlane& source, GreyPlane& destination);

// Blends the rows above the first flat row (mean edge below 10, searched from row height / 8
// upward; row height / 8 when none) toward the background colour sampled three rows below it, row
// 0 taking the background colour entirely. Unchanged when row 0 is the flat row. False only for a
// size below 1 or planes of another size.
bool BlendTopBand(int width, int height, ColourPlane& colour, const GreyPlane& edge);

// region(i, j) = channel mean of facial (14 + i, 22 + j), i 0..89, j 0..119. region is resized to
// 90 x 120 when it has another size.
void ExtractFaceRegion(const Rgb* facial, GreyPlane& region);

// The face score of a facial image: the classifier's share of stages passed on the stretched 62 x
// 62 patch at facial columns 30..91, rows 65..126, less kFacePenalty for each failed test below.
// score: kFaceScoreMin..kFaceScoreMax. Returns the classifier's all-stages-passed flag.
bool ComputeFaceScore(const Rgb* facial, int32_t& score);

// Exposure of a stretched patch: fails for a washed-out (bright > 220, dark > 85, mean more than
// 30 above the midpoint) or a dark (bright < 135 and dark < 35) patch.
bool CheckExposure(int width, int height, const GreyPlane& patch);
// Both eye windows of a 62 x 62 patch (columns 7..18 and 43..54, rows 11..18) need a range of at
// least 32; a very dark pair of windows (mean below 20, a window's largest value below 40) fails.
bool CheckEyeContrast(int width, int height, const GreyPlane& patch);

}  // namespace kestrova
