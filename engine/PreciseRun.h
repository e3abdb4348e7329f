// The precise mode's steps of the facial image run (MakeFacialImageCore drives them).
#pragma once

namespace kestrova {

// After the described search and eye finding: the second chances while the run has no face (or
// only a lenient run's fallback pair). True when the face came from the turned photo, whose face
// results were then already kept and placed (KeepFaceResults); false otherwise.
bool RunSecondChances();

// The capacity applied to the face results (SelectBestFace for one), and with precise the pupil
// model's eye centres for the current face result, which is normalized again from them; a
// lenient run's fallback pair keeps eye finding's place.
void KeepFaceResults(bool precise);

}  // namespace kestrova
