// The face-score patches of the lenient run, made by the engine itself: what Determination's face
// score reads of the facial image that the lenient run makes from each candidate.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/Plane.h"

namespace kestrova::trainer {

struct CandidatePatch {
    ColourPlane facial;          // the facial image made from the candidate's pair
    std::vector<uint8_t> patch;  // 62 x 62, row-major: the face score's stretched face region
    int32_t score = 0;           // Determination's face score of the facial image (-50..100)
    bool agrees = false;         // the patch's own stage score and tests give that score
};

// The 62 x 62 patch that the face score reads of a facial image once Determination has processed
// it (in place, as Determination does; here on a copy).
CandidatePatch FaceScorePatch(const ColourPlane& facial);

// Runs the lenient facial image run on the engine's working image, then the engine's own eye
// finding on each of its candidates alone (the pair that passes, or its best pair, as the lenient
// run takes for the candidate it ends on), and gives each candidate's facial image and patch. The
// working image, the candidates and the face result are left as the run left them. Call it on a
// fresh intake: the run tidies the colour working image.
std::vector<CandidatePatch> LenientCandidatePatches();

}  // namespace kestrova::trainer
