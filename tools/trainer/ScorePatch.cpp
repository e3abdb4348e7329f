/*
 * Reruns eye finding on one candidate at a time and cuts from each resulting facial image the
 * patch its face score reads. The full run comes first and fills the shared engine state; that
 * state is saved, overwritten for each candidate and put back at the end. Each patch is scored
 * again from its own pixels, so a caller can tell whether it matches the engine's score.
 */
#include "tools/trainer/ScorePatch.h"

#include <algorithm>

#include "engine/Assessment.h"
#include "engine/Determination.h"
#include "engine/Engine.h"
#include "engine/EngineState.h"
#include "engine/EyeFinding.h"
#include "engine/FaceSearch.h"

namespace kestrova::trainer {

CandidatePatch FaceScorePatch(const ColourPlane& facial) {
    CandidatePatch out;
    out.facial = facial;
    ColourPlane processed = facial;
    DetermineFacialImage(processed.data());
    out.score = g_nDeterminationScore;
    GreyPlane region;
    ExtractFaceRegion(processed.data(), region);
    GreyPlane patch(kFacePatchSide, kFacePatchSide);
    // The first index is the column: the patch covers region columns from 16 and rows from 43, so
    // with a side of 62 it ends at column 77 and row 104.
    for (int i = 0; i < kFacePatchSide; ++i)
        for (int j = 0; j < kFacePatchSide; ++j)
            patch(i, j) = region(16 + i, 43 + j);
    StretchContrast(kFacePatchSide, kFacePatchSide, nullptr, patch, patch);
    // The face score's own patch gives the same stage score and the same penalties.
    int32_t own = 0, mine = 0;
    ComputeFaceScore(processed.data(), own);
    FaceStageScore(kFacePatchSide, kFacePatchSide, patch, mine);
    if (!CheckExposure(kFacePatchSide, kFacePatchSide, patch)) mine -= kFacePenalty;
    if (!CheckEyeContrast(kFacePatchSide, kFacePatchSide, patch)) mine -= kFacePenalty;
    // The raw score is in hundredths and the division drops the remainder: 8650 agrees with a
    // Determination score of 86.
    out.agrees = own == mine && own / 100 == out.score;
    out.patch.resize(std::size_t(kFacePatchSide) * kFacePatchSide);
    for (int y = 0; y < kFacePatchSide; ++y)
        for (int x = 0; x < kFacePatchSide; ++x)
            out.patch[std::size_t(y) * kFacePatchSide + std::size_t(x)] = patch(x, y);
    return out;
}

std::vector<CandidatePatch> LenientCandidatePatches() {
    std::vector<CandidatePatch> out;
    EngineState& en = EngineData();
    // A facial image tidies the colour working image's background first: each candidate's is
    // made from the photo as it was before the run, as the run's own is.
    const ColourPlane before = en.working.colour;
    MakeFacialImageCore(1, 1, true);
    const int count = en.candidateCount;
    const int faces = en.faceCount;
    // The loop overwrites slot 0, so it must walk a copy or the first candidate would be lost.
    std::vector<FaceCandidate> candidates(en.candidates, en.candidates + count);
    const FaceResult result = en.faces[0];
    const ColourPlane after = en.working.colour;
    for (const FaceCandidate& c : candidates) {
        en.working.colour = before;
        en.candidates[0] = c;
        en.candidateCount = 1;
        en.faceCount = 0;
        FindEyes(en.working.width, en.working.height, en.working.grey);
        // A candidate without a face result adds nothing, so the list can be shorter than the
        // candidate count.
        if (en.faceCount > 0) out.push_back(FaceScorePatch(en.faces[0].colourFacial));
    }
    en.working.colour = after;
    std::copy(candidates.begin(), candidates.end(), en.candidates);
    en.candidateCount = count;
    en.faceCount = faces;
    en.faces[0] = result;
    return out;
}

}  // namespace kestrova::trainer
