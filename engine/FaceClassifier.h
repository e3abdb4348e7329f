// The face classifier: a boosted cascade of rectangle features evaluated on a summed-area table.
// This header holds the classifier records, the reader of the model-slot bytes (and a writer for
// tests and the trainer), the summed-area table, rectangle means, the window and whole-plane
// evaluations and the five-rectangle pre-filter that guards the cascade during the face search.
//
// Model bytes (all integers little-endian, signed):
//   offset 0: int32 stage count, then the stages one after another; each stage is an int32 feature
//   count n, n features of 36 bytes and an int32 stage ratio in per mille (8 + 36 n bytes).
//   A feature: byte 0 rectangle count r (1..4); bytes 1..16 four rectangles of 4 signed bytes
//   x0, x1, y0, y1 (inclusive, in 24ths of the window); bytes 17..20 four signed weights; bytes
//   21..23 padding; 24..27 threshold; 28..31 vote (subtracted from the stage sum when the feature
//   fires); 32..35 running total (the stage's sum of -vote / 1000 up to this feature; only the last
//   feature's is read).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/Plane.h"

namespace kestrova {

constexpr int kClassifierWindow = 24;      // the window side the rectangles are given in
constexpr std::size_t kFeatureBytes = 36;  // one feature in the model bytes
constexpr int kMaxRectanglesPerFeature = 4;

struct ClassifierRect {
    int8_t x0 = 0;  // inclusive bounds, 0..23
    int8_t x1 = 0;
    int8_t y0 = 0;
    int8_t y1 = 0;
};

struct ClassifierFeature {
    uint8_t rectCount = 0;  // 1..4; rectangles at and beyond it are ignored
    ClassifierRect rects[kMaxRectanglesPerFeature];
    int8_t weights[kMaxRectanglesPerFeature] = {0, 0, 0, 0};
    int32_t threshold = 0;
    int32_t vote = 0;          // subtracted from the stage sum when the feature fires
    int32_t runningTotal = 0;  // the stage's sum of -vote / 1000 up to this feature
};

struct ClassifierStage {
    std::vector<ClassifierFeature> features;  // at least one
    int32_t ratio = 0;                        // per mille of the stage's whole weight
    // Derived by PrepareStageBounds: reach[k] and drop[k] are the most that the votes of
    // features k and after can still raise and lower the stage sum, so that a window's stage
    // ends as soon as its outcome is settled. Empty: every feature is walked.
    std::vector<int64_t> reach, drop;
};

struct FaceClassifier {
    std::vector<ClassifierStage> stages;  // at least one once read
    int stageCount() const { return int(stages.size()); }
};

// ---- Model bytes --------------------------------------------------------------------------
// Reads a classifier from model-slot bytes.
// Requires: bytes points to size readable bytes (may be null when size is 0).
// Ensures: on true, out holds every stage in file order and the bytes were consumed exactly.
// Fails (false, out unchanged) when the bytes are malformed: shorter or longer than the stages
// they announce, a stage count or feature count below 1, a rectangle count outside 1..4, or a used
// rectangle whose bounds are outside 0..23 or reversed.
bool ReadFaceClassifier(const uint8_t* bytes, std::size_t size, FaceClassifier& out);
// The model bytes of a classifier (the inverse of ReadFaceClassifier); unused rectangles and the
// padding are written as zero.
std::vector<uint8_t> WriteFaceClassifier(const FaceClassifier& classifier);

// The classifier the engine evaluates (read at engine start, or at this first call when the
// engine took build-time tables for it); empty before the start.
const FaceClassifier& GetFaceClassifier();
// Replaces the engine's classifier (tests and tools that train or compare models). The engine must
// have been started; the classifier must have at least one stage.
void SetFaceClassifier(const FaceClassifier& classifier);
// Fills every stage's reach and drop tables. ReadFaceClassifier and SetFaceClassifier call it;
// the outcome of every evaluation is the same with or without the tables.
void PrepareStageBounds(FaceClassifier& classifier);

// ---- Summed-area table --------------------------------------------------------------------
// integral(x, y) = sum of plane(x', y') over x' <= x and y' <= y. The integral plane is re-sized
// to width x height when it has another size; a plane smaller than that leaves it untouched.
// 32-bit sums: planes up to 8,421,504 elements.
void IntegralImage(int width, int height, const GreyPlane& plane, Int32Plane& integral);
// Mean over the inclusive rectangle x0..x1, y0..y1: (sum / columns) / rows, two truncating
// divisions in that order. Requires 0 <= x0 and 0 <= y0 and x1, y1 inside the plane; an empty
// rectangle (x1 < x0 or y1 < y0) gives 0.
int32_t RectMean(int x0, int x1, int y0, int y1, const Int32Plane& integral);

// ---- Evaluation ---------------------------------------------------------------------------
// Whether one feature fires in the window whose top-left is (x0, y0) at scale s (window side x
// 1000 / 24): the weighted sum of its rectangle means is below its threshold.
bool FeatureFires(const ClassifierFeature& feature, int x0, int y0, int32_t s,
                  const Int32Plane& integral);
// The stage sum of one stage in that window (64-bit: the votes of a stage may exceed 32 bits)
// and whether it reaches last running total x stage ratio.
int64_t StageSum(const ClassifierStage& stage, int x0, int y0, int32_t s,
                 const Int32Plane& integral);
bool StagePasses(const ClassifierStage& stage, int64_t sum);

// Evaluates the square window x0..x1, y0..y1 (inclusive; only its width sets the scale) stage by
// stage, stopping at the first failed stage. progress (out) = index of the last stage evaluated x
// 10000 / stage count (9800 for 50 stages when every stage passes). True when every stage passes.
// Requires the window inside the integral plane and a classifier with at least one stage.
bool EvaluateWindow(const FaceClassifier& classifier, int x0, int x1, int y0, int y1,
                    const Int32Plane& integral, int32_t& progress);
// The same with the engine's classifier.
bool EvaluateWindow(int x0, int x1, int y0, int y1, const Int32Plane& integral, int32_t& progress);
// Every stage on the whole square plane of side width (height must equal it), without stopping:
// score (out) = passed stages x 10000 / stage count, 0 to 10000. True when no stage failed. Uses a
// fresh integral plane for the call. False with score 0 for a plane that is not square or smaller
// than width x height, or a classifier without stages. (The engine's variant is in Engine.h.)
bool FaceStageScore(const FaceClassifier& classifier, int width, int height, const GreyPlane& plane,
                    int32_t& score);

// ---- Pre-filter ---------------------------------------------------------------------------
// The five-rectangle test of a window at (x, y) with side s: with t6 = s/6, t3 = s/3, t2 = s/2,
// the means of a (x+t6..x+t3-1, y+t6..y+t3-1), b (x+t6..x+t3-1, y+t3..y+t2-1),
// c (x+2t3..x+5t6-1, y+t6..y+t3-1), d (x+2t3..x+5t6-1, y+t3..y+t2-1) and
// e (x+5s/12..x+7s/12-1, y+t3..y+t2-1). Passes when a < b, c < d, a < d, c < b, a < e and c < e
// (both eye areas darker than the three areas below them). Requires the window inside the plane.
bool PreFilterPasses(int x, int y, int s, const Int32Plane& integral);

}  // namespace kestrova
