// Eye finding: for every face candidate, two dark spots in each eye region of the full-resolution
// grey working image, four eye pairs judged by the classifier's stage score on a 24 x 24 face patch
// (mirror difference and distance to the region centres break ties), refinement of accepted pupils
// to the darkest eroded block, a texture test on a 25 x 25 patch for weak and fallback pairs, and
// the choice of one face when a run keeps only one.
#pragma once

#include <cstdint>

#include "engine/Engine.h"
#include "engine/Plane.h"

namespace kestrova {

constexpr int32_t kEyePatchPass = 10000;
constexpr int32_t kEyePatchFail = -20000;

// An eye region, inclusive bounds.
struct EyeRegion {
    int32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    friend bool operator==(const EyeRegion&, const EyeRegion&) = default;
};

// The two eye regions of a square candidate x0..x1, y0..y1: with s = x1 - x0 + 1 and e = s / 10,
// left x0+e .. x0+e+3s/10, right x1-e-3s/10 .. x1-e, both y0+s/8 .. y0+s/8+s/4.
void EyeRegions(int x0, int x1, int y0, int y1, EyeRegion& left, EyeRegion& right);

struct FaceCandidate;
struct DetectionImage;
// The eye regions of a candidate (found in the detection image d) in pixels of the working image
// of workingWidth x workingHeight: when d is reduced (scale ratio r), every bound v becomes
// 100000 v / r + 1; for a turned pass both corners of each region are turned back about the
// working image's centre and the bounds clamped to it. False when r is below 1 (nothing maps).
bool CandidateEyeRegions(const FaceCandidate& candidate, const DetectionImage& d, int workingWidth,
                         int workingHeight, EyeRegion& left, EyeRegion& right);

// The darkest block of (width/4) x (height/4) pixels in the upper half of the region (later block
// wins a tie) and in the lower half (earlier block wins); each spot is the block's centre. Only
// blocks that lie wholly inside the working image are searched; a spot without any keeps its old
// value.
void FindDarkSpots(int workingWidth, int workingHeight, const GreyPlane& grey, int x0, int x1,
                   int y0, int y1, EnginePoint& upper, EnginePoint& lower);

// Left-right difference of the upper half of an n x n plane without the two outer columns and
// rows: sum of |p[2+k][y] - p[n-3-k][y]| for k in 0..n/2-3 and y in 2..n/2-1.
int32_t MirrorDifference(int width, int height, const GreyPlane& plane);

// Moves each pupil to the centre of the block (c/6 x c/8 pixels, c = rx - lx + 1) near it with the
// lowest sum of 3 x 3 minimum grey values; the first such block wins. Nothing changes when a block
// side would be below 1; an eye whose search range is empty stays where it is.
void RefinePupils(int& lx, int& ly, int& rx, int& ry, int workingWidth, int workingHeight,
                  const GreyPlane& grey);

// The texture test of a 25 x 25 eye patch, stretched in place inside the face mask (outside it the
// patch becomes 0). 10000 when the patch passes, -20000 otherwise.
int32_t CheckEyePatch(GreyPlane& patch);

// The judgement of a candidate's eye pairs, offered one by one in their fixed order.
struct PairJudgement {
    int32_t bestScore = -10000;       // B: the best stage score so far
    int64_t bestMirror = 2000000000;  // A: the mirror difference of the best pair
    bool unique = true;               // false once two pairs tied on the score
    int bestIndex = -1;               // which offered pair is best (-1: none yet)
    int64_t bestDistance = 0;         // the best pair's distance to the region centres
};
// Offers pair `index` with its stage score, mirror difference and distance to the region centres:
// a higher score wins; on an equal score a mirror difference of 5/4 of the best's or more loses,
// one below 3/5 of it wins, and otherwise the pair nearer the region centres wins.
void JudgeEyePair(PairJudgement& judgement, int index, int32_t score, int64_t mirror,
                  int64_t distance);

// Runs the pair judgement on every face candidate in table order and appends accepted pairs as
// face results (AddFaceResult).
void FindEyes(int workingWidth, int workingHeight, const GreyPlane& grey);

// Keeps the first face result whose eye patch (2 x 2 means of its grey facial image's columns 0..49
// and rows 20..69) passes CheckEyePatch, or result 0 when none does, as the only face result.
void SelectBestFace();

}  // namespace kestrova
