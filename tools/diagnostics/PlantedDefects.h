// Defects planted on a photo, one at a time, to see whether the diagnostics flag them: blur, a
// smaller copy, brighter and darker copies, a turned copy, a second face beside the first, and a
// grey copy. Used by the threshold tool on the train split and by the tests on the val split.
#pragma once

#include <span>
#include <string>

#include "engine/Diagnostics.h"
#include "imaging/KitImage.h"

namespace kestrova::diagnostics {

enum class Defect { kNone, kBlur, kSmaller, kBrighter, kDarker, kTurned, kSecondFace, kGrey };
const char* ToString(Defect defect);  // "none", "blur", "smaller", ...
// Every defect, kNone first.
std::span<const Defect> AllDefects();

// How strong each defect is.
constexpr double kBlurSigmaPerEyeDistance = 1.0 / 16;  // about 2 pixels in the facial image
constexpr int kSmallerFactor = 4;
constexpr int kBrightnessStep = 80;
constexpr double kTurnDegrees = 12.0;

// The pupils in pixels of the photo (from the face data's annotation), which size the blur and
// place the second face.
struct EyeHint {
    double lx = 0, ly = 0, rx = 0, ry = 0;
    double Distance() const;
};

// A copy of photo with the defect planted. kNone copies it. The copy keeps the photo's size,
// except kSmaller (a quarter in each direction, block means) and kSecondFace (wider: a square
// crop of the face, 2.6 eye distances on a side, pasted to the right of the photo on a strip
// that repeats the photo's right column). kTurned turns clockwise as seen about the centre,
// bilinear, repeating the border where the turn reaches past the photo.
KitImage PlantDefect(const KitImage& photo, Defect defect, const EyeHint& eyes);
// Where the pupils of the photo's face lie in the copy that PlantDefect makes (for kSecondFace,
// those of the first face).
EyeHint PlantedEyes(const KitImage& photo, Defect defect, const EyeHint& eyes);

// The photo registered as `kestrova register` does (SilentMode on, ImageMode 0: MakeFacialImage
// then Determination), in this process; requires ModuleStartup. True when a facial image was
// made; then `out` holds its diagnostics and `pupils` (when given) the pupils of the face
// chosen, in pixels of the photo.
bool MeasurePhoto(const KitImage& photo, FaceDiagnostics& out, EyeHint* pupils = nullptr);

}  // namespace kestrova::diagnostics
