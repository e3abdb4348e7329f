// The engine's module-wide record, shared by the engine's own sources. Other layers reach this
// state only through the functions of engine/Engine.h, engine/FaceSearch.h and
// engine/FaceClassifier.h.
#pragma once

#include <cstdint>

#include "engine/CompiledCascade.h"
#include "engine/Engine.h"
#include "engine/FaceClassifier.h"
#include "engine/FaceSearch.h"
#include "engine/Plane.h"
#include "engine/PupilRegressor.h"

namespace kestrova {

struct EngineState {
    bool started = false;

    WorkingImage working;  // width 0 until the first intake
    // WorkingImageVersion: raised by everything that writes the working images (an engine source
    // that writes them directly calls WorkingImageChanged).
    uint64_t workingVersion = 1;
    // What TidyBackground wrote into the working colour image since the last intake, while
    // nothing else wrote the working images (then version equals workingVersion): every column's
    // rows from 0 to a bound, so that a host handing over the same picture again can take back
    // those rows instead of the whole photo (RetakeTidiedFromRows).
    struct TidyRecord {
        uint64_t intakeVersion = 0;     // the version the intake gave
        uint64_t version = 0;           // the version after the last recorded write
        int32_t width = 0, height = 0;  // the working images'
        // The picture's size and factor (0 after an intake of a buffer, which is not retaken).
        int32_t pictureWidth = 0, pictureHeight = 0, factor = 0;
        int32_t leftEnd = 0;     // columns [0, leftEnd): rows [0, height / 2)
        int32_t rightStart = 0;  // columns [rightStart, width): rows [0, height / 2)
        int32_t topRows = 0;     // every column: rows [0, topRows)
        bool edges = false;      // row 0, and columns 0 and width - 1: rows [0, 2 height / 3)
    } tidied;
    DetectionImage detection;

    FaceResult faces[kMaxFaceResults];
    int faceCount = 0;
    FacialImageRunRecord lastRun;

    FaceCandidate candidates[kMaxFaceCandidates];
    int candidateCount = 0;
    NearMissList nearMisses;
    FaceSearchRun run;

    // Read on first use (GetFaceClassifier) from classifierBytes when the cascade came compiled:
    // the engine's own evaluations walk only the cascade.
    FaceClassifier classifier;
    const uint8_t* classifierBytes = nullptr;
    std::size_t classifierSize = 0;
    CompiledCascade cascade;  // the classifier as the engine's own evaluations walk it
    GreyPlane faceMask;       // 25 x 25

    // Scratch planes, allocated at start so that no photo allocates them.
    GreyPlane eyePatch;    // 25 x 25
    GreyPlane pairPatch;   // 24 x 24
    GreyPlane faceRegion;  // 90 x 120

    // The precise mode: the pupil model (model slot 2; empty when the slot is), the larger
    // detection image of its second search, and FindEyes's word that its only face result is the
    // lenient run's fallback pair.
    PupilModel pupils;
    DetectionImage largeDetection;
    bool lenientFallbackOnly = false;
};

EngineState& EngineData();
inline void WorkingImageChanged() {
    ++EngineData().workingVersion;
}
// (Re-)creates every plane of the detection image at width x height, zeroed, with the unit scale.
void CreateDetectionImage(DetectionImage& d, int width, int height);

// 1000 x sqrt(n) for any n >= 0, in 64 bits; equals SqrtMilli where both apply.
int64_t SqrtMilli64(int64_t n);

// Integer quotient raised by one when twice the remainder exceeds the divisor (rounded half
// down), or reaches it (rounded half up). Divisor > 0.
inline int64_t DivRoundHalfDown(int64_t n, int64_t d) {
    int64_t q = n / d, r = n % d;
    return 2 * r > d ? q + 1 : q;
}
inline int64_t DivRoundHalfUp(int64_t n, int64_t d) {
    int64_t q = n / d, r = n % d;
    return 2 * r >= d ? q + 1 : q;
}

// The exact quotient n / d of a sum of 8-bit samples over its count, for 0 <= n <= 255 d and
// 1 <= d < 2^24, as n x MeanReciprocal(d) >> 56: the product's error term n (magic d - 2^56) /
// 2^56 stays below 1 / d, so it never reaches the next integer, and the product fits 64 bits.
constexpr int kMeanShift = 56;
constexpr uint64_t kMeanMaxCount = uint64_t(1) << 24;
inline uint64_t MeanReciprocal(uint64_t d) {
    return (uint64_t(1) << kMeanShift) / d + 1;
}
inline uint32_t MeanBy(uint64_t n, uint64_t reciprocal) {
    return uint32_t((n * reciprocal) >> kMeanShift);
}

}  // namespace kestrova
