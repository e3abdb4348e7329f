// The face search: a reduced grey copy of the photo (the detection image, at most 320 x 240),
// windows of growing size slid over it, the pre-filter and the classifier cascade on each, face
// candidates merged from overlapping detections, a near-miss list of the windows that got furthest,
// and two more passes on the detection image turned by +10 and -10 degrees when the upright pass
// finds nothing. Candidate bounds are in pixels of the image searched; eye finding maps them back.
#pragma once

#include <cstdint>

#include "engine/Plane.h"

namespace kestrova {

constexpr int kMaxFaceCandidates = 12;
constexpr int kMaxNearMisses = 12;
constexpr int32_t kScaleUnit = 100000;
constexpr int kDetectionMaxWidth = 320;
constexpr int kDetectionMaxHeight = 240;

// The photo reduced for face search. The sums are 64-bit and the counts 32-bit so that any photo
// up to the kit's pixel limit reduces without overflow.
struct DetectionImage {
    int32_t width = 0;
    int32_t height = 0;
    GreyPlane image;                  // the reduced grey photo
    Plane<int64_t> sum;               // accumulator for reduction and rotation
    Int32Plane count;                 // sample counter for reduction and rotation
    GreyPlane rotated;                // the detection image turned by 10 degrees
    Int32Plane integral;              // summed-area table of the plane being searched
    int32_t scaleRatio = kScaleUnit;  // detection pixels per working pixel x 100000
    int32_t scaleUnit = kScaleUnit;   // always 100000
};

struct FaceCandidate {
    int32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;  // the merged window, inclusive
    int32_t rotationPass = 0;                // 0 upright, 1 turned by +10, 2 turned by -10 degrees
    int32_t mergedCount = 0;
    int32_t sumX0 = 0, sumX1 = 0, sumY0 = 0, sumY1 = 0;
    bool fallback = false;  // made from a near miss
};

struct NearMiss {
    int32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    int32_t progress = -10000;  // 0 to 10000; -10000 in an empty slot
    int32_t rotationPass = 0;
};

// Sorted by progress, highest first.
struct NearMissList {
    NearMiss entries[kMaxNearMisses];
    int count = 0;
    bool fallbackUsed = false;
};

// Parameters of the current facial image run (set by MakeFacialImageCore) and the pass searched.
struct FaceSearchRun {
    int capacity = 1;       // the most face results kept
    int startSizeCode = 1;  // 0, 1, 2: first window side 48, 36, 24
    bool lenient = false;   // finer scan step and a result even from a pair that failed the tests
    int rotationPass = 0;
};

// ---- Engine state of the search -----------------------------------------------------------
DetectionImage& GetDetectionImage();
FaceCandidate* FaceCandidates();  // the table of kMaxFaceCandidates
int FaceCandidateCount();
void SetFaceCandidateCount(int count);
// Count 0; every record's fallback flag false, merged count and sums 0.
void ClearFaceCandidates();
NearMissList& GetNearMissList();
// Entry count 0, every progress -10000, fallback-used flag false.
void ClearNearMissList();
FaceSearchRun& GetFaceSearchRun();

// ---- Operations ---------------------------------------------------------------------------
// Detection size and scale ratio r for a w x h photo: up to 320 x 240 kept as it is
// (r = 100000); narrower than 4:3 gives height 240, otherwise width 320. 64-bit throughout.
// Requires w, h >= 1.
struct DetectionSize {
    int32_t width = 0;
    int32_t height = 0;
    int32_t ratio = kScaleUnit;
};
DetectionSize ComputeDetectionSize(int64_t w, int64_t h);
// The same within maxWidth x maxHeight (4:3) instead of 320 x 240, for the precise mode's
// second search on a larger detection image.
DetectionSize ComputeDetectionSize(int64_t w, int64_t h, int maxWidth, int maxHeight);
// Reduces the grey working image into the detection image (re-created when its size differs;
// copy, block means, or sums of mapped pixels) and stores the scale ratio; returns it. Without a
// working image the detection image is left as it is and 100000 is returned.
int32_t BuildDetectionImage(int maxWidth = kDetectionMaxWidth, int maxHeight = kDetectionMaxHeight);
// Turns the W x H detection image by 10 degrees (sign +1: clockwise as seen, y downward; -1 the
// other way) about its centre into rotated (re-sized to W x H when needed); positions no sample
// reached are 0. Uses the detection image's sum and count planes.
void RotateDetectionImage(int sign, int W, int H, const GreyPlane& detection, GreyPlane& rotated);
// Undoes that turn for one point about (cx, cy), each coordinate rounded half down.
void RotatePointBack(int sign, int& x, int& y, int cx, int cy);
// Slides windows of growing side (from the run's start size code) over the W x H integral plane of
// the image searched (IntegralImage's); passing windows become candidates, windows past 30% of the
// stages are offered to the near-miss list. True when the candidate count grew.
bool ScanForFaces(int W, int H, const Int32Plane& integral);
// Merges the window into every close candidate of the same fallback value, or appends it when no
// candidate is close. Returns the candidate count. Requires fewer than 12 candidates to append.
int AddFaceCandidate(int rotationPass, int x0, int x1, int y0, int y1, bool fallback);
// Offers a window to the near-miss list: it goes in front of the first entry whose progress is not
// greater than its own; a full list drops its last entry.
void OfferNearMiss(int x0, int x1, int y0, int y1, int32_t progress, int rotationPass);
// The whole search: detection image, upright pass, the two turned passes while nothing is found,
// then the near misses as fallback candidates. Expects an emptied candidate table.
void RunFaceSearch(int maxWidth = kDetectionMaxWidth, int maxHeight = kDetectionMaxHeight);

}  // namespace kestrova
