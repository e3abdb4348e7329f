// Diagnostics: measures that say why a photo is weak, in terms an operator can act on (too small,
// blurred, badly lit, tilted, more than one face, grey or tinted). They are read after a
// determination run from what the engine holds, the working images, the current face result and
// the record of the last facial image run, and change nothing: no score, flag or image of the
// determination depends on them.
//
// Unlike the determination these measures are floating point: they are reported, not compared
// bit for bit. The thresholds were chosen on the train split of the face data with
// tools/diagnostics (kestrova_thresholds); its README says how.
#pragma once

#include <cstdint>

#include "engine/Engine.h"
#include "engine/Plane.h"

namespace kestrova {

// ---- Thresholds ----------------------------------------------------------------------------
// Eye distance in pixels of the photo as loaded below which a photo is too small for an ID
// photo (the common ID-photo rule; the face data's train split shows where photos fall).
constexpr double kMinEyeDistancePx = 90.0;
// Variance of the Laplacian (grey levels squared) below which the face is blurred.
constexpr double kBlurredBelowSharpness = 58.0;
// Mean grey level (0..255) of the face window below which it is under-exposed and above which
// it is over-exposed.
constexpr double kUnderExposedBelowMean = 51.0;
constexpr double kOverExposedAboveMean = 209.0;
// Share (0..1) of face-window pixels with a channel at 0 above which the face is under-exposed,
// and with a channel at 255 above which it is over-exposed.
constexpr double kUnderExposedAboveDarkShare = 0.0047;
constexpr double kOverExposedAboveBrightShare = 0.048;
// Roll of the eye line in degrees, either way, beyond which the head or the camera is tilted.
constexpr double kMaxRollDegrees = 7.3;
// Mean chroma (largest minus smallest channel, 0..255) of the photo below which it is grey.
constexpr double kGreyBelowChroma = 3.5;

// ---- The face windows ----------------------------------------------------------------------
// The part of the normalized images that holds skin, eyes, nose and mouth and little background
// or hair: 48 columns (1.5 eye distances) centred on the eyes, from about 0.35 eye distances
// above the eye line to 1.5 below it. Inclusive bounds.
struct FaceWindow {
    int x0, x1, y0, y1;
};
constexpr FaceWindow kGreyFacialWindow{21, 68, 45, 104};    // in the 90 x 120 grey facial image
constexpr FaceWindow kColourFacialWindow{36, 83, 68, 127};  // in the 120 x 160 facial image

enum class ExposureVerdict { kOk, kUnder, kOver };
const char* ToString(ExposureVerdict verdict);  // "ok", "under", "over"

struct FaceDiagnostics {
    double eyeDistancePx = 0;  // pupils' distance in pixels of the photo as loaded
    double sharpness = 0;      // variance of the Laplacian over the face window, grey levels^2
    bool blurred = false;      // sharpness below kBlurredBelowSharpness
    double exposureMean = 0;   // mean grey level of the face window, 0..255
    double clippedShare = 0;   // share of face-window pixels with a channel at 0 or 255, 0..1
    double clippedDark = 0;    // the share with a channel at 0
    double clippedBright = 0;  // the share with a channel at 255
    ExposureVerdict exposure = ExposureVerdict::kOk;
    double rollDegrees = 0;  // angle of the eye line; positive when the right eye is lower
    int facesSeen = 0;       // face results of the run before one was chosen
    double chroma = 0;       // mean largest-minus-smallest channel over the photo, 0..255
    bool grey = false;       // chroma below kGreyBelowChroma
    double castA = 0;        // mean CIELAB a* (green -, red +) of the face window
    double castB = 0;        // mean CIELAB b* (blue -, yellow +) of the face window
};

// ---- Single measures -----------------------------------------------------------------------
// Distance of two points given in working-image pixels, in pixels of the photo as loaded, which
// the intake enlarged workingPerPhoto times (1 or 2; values below 1 count as 1).
double MeasureEyeDistance(EnginePoint left, EnginePoint right, int workingPerPhoto);
// Angle of the line from the left to the right pupil against the horizontal, -180..180 degrees,
// positive when the right pupil is lower in the picture (a clockwise turn as seen).
double MeasureRoll(EnginePoint left, EnginePoint right);
// Variance of the 4-neighbour Laplacian over kGreyFacialWindow of a 90 x 120 grey facial image;
// 0 for a plane of another size.
double MeasureSharpness(const GreyPlane& greyFacial);
// Mean grey level and clipped shares over kColourFacialWindow of a 120 x 160 facial image into
// d.exposureMean, d.clippedShare, d.clippedDark and d.clippedBright, and the verdict from them
// into d.exposure. All 0 and kOk for a plane of another size.
void MeasureExposure(const ColourPlane& colourFacial, FaceDiagnostics& d);
// Mean largest-minus-smallest channel of a colour plane, sampled on a grid of at most about
// 512 x 512 points so that a large photo costs no more than a small one. 0 for an empty plane.
double MeasureChroma(const ColourPlane& colour);
// Mean CIELAB a* and b* (sRGB, D65 white) over kColourFacialWindow of a 120 x 160 facial image;
// both 0 for a plane of another size.
void MeasureColourCast(const ColourPlane& colourFacial, double& a, double& b);

// ---- All of them ---------------------------------------------------------------------------
// The measures of one face: its pupils (working-image pixels), its grey and colour facial
// images, the photo's colour working image, how many face results the run had, and how many
// times the intake enlarged the photo. The flags follow from the thresholds above.
FaceDiagnostics MeasureFaceDiagnostics(const FaceResult& face, const ColourPlane& photo,
                                       int facesSeen, int workingPerPhoto);

}  // namespace kestrova
