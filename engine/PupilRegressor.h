// The precise pupils: a cascade of regression trees over pixel-intensity differences that moves a
// seed eye pair onto the eye centres. The seed fixes position, scale and roll: the photo is warped
// into a small upright patch where the seed eyes lie at fixed places, the trees walk a mean shape
// (both eye centres, and the nose tip and mouth corners learned with them) onto the face in that
// patch, and the eye centres are mapped back to the photo.
//
// Integer arithmetic throughout (positions in 1/256 of a patch pixel), so that every build of the
// engine places the same pupils.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/Engine.h"
#include "engine/Plane.h"

namespace kestrova {

// The patch the trees read: side kPupilPatchSide, the seed eyes at (kPupilPatchCentre -+
// kPupilPatchEyeDistance / 2, kPupilPatchEyeRow) in the first stage's frame.
constexpr int kPupilPatchSide = 80;
constexpr int kPupilPatchCentre = 40;
constexpr int kPupilPatchEyeRow = 28;
constexpr int kPupilPatchEyeDistance = 32;
constexpr int kPupilFixedOne = 256;  // positions and moves in 1/256 of a patch pixel

// Where a stage's patch puts the seed eyes: a later stage may look closer (a larger eye distance,
// the eyes higher in the patch), the patch's side and centre column staying as they are.
struct PupilFrame {
    int eyeDistance = kPupilPatchEyeDistance;
    int eyeRow = kPupilPatchEyeRow;
    bool IsFirst() const {
        return eyeDistance == kPupilPatchEyeDistance && eyeRow == kPupilPatchEyeRow;
    }
};

struct PupilSplit {
    uint16_t first = 0;  // feature indices of the level
    uint16_t second = 0;
    int16_t threshold = 0;  // go left when value[first] - value[second] > threshold
};

struct PupilTree {
    std::vector<PupilSplit> splits;  // 2^depth - 1, breadth first
    std::vector<int16_t> leaves;     // 2^depth leaves of parts x 2 moves each
    // Or, in a model read in place, both empty and the same splits (first, second, threshold) and
    // moves where the model block holds them (little-endian 16-bit values): reading a model then
    // allocates nothing a tree, and a photo touches only the nodes and the one leaf its walk
    // reaches.
    const uint8_t* splitBytes = nullptr;
    const uint8_t* leafBytes = nullptr;
};

struct PupilFeature {
    uint8_t anchor = 0;  // the part it hangs from
    int16_t dx = 0;      // offset from the part in the mean shape's frame
    int16_t dy = 0;
};

struct PupilLevel {
    std::vector<PupilFeature> features;
    std::vector<PupilTree> trees;
};

struct PupilModel {
    int parts = 0;
    int leftEye = 0;  // the parts that are the eye centres (left of the picture first)
    int rightEye = 1;
    int depth = 0;
    // The model's own frame is the patch enlarged 2^shift times by pixel repetition (so that
    // training targets finer than a patch pixel can be given as whole pixels): model pixel X reads
    // patch pixel X >> shift, and model position U is patch position (U + 1/2) / 2^shift - 1/2.
    int shift = 0;
    PupilFrame frame;
    std::vector<int32_t> meanShape;  // parts x 2, x then y
    std::vector<PupilLevel> levels;
    // Later stages, each walked over a patch warped anew from the pair the stage before placed:
    // with the frame set by a close pair, their trees learn the last pixel of the placement.
    std::vector<PupilModel> later;
    bool empty() const { return levels.empty(); }
};

// Reads a model block (format "KPUP", version 1, little endian: tag, version, parts, left and
// right eye part, tree depth, shift, levels, mean shape, then per level its features and trees;
// version 2 has the frame's eye distance and eye row after the shift, version 1 the first frame),
// and the later stages' blocks that follow it, each a whole block of the same format (at most
// kMaxPupilStages in all). False, leaving model empty, for anything malformed: a wrong tag or
// version, counts out of range, a feature or part index past its table, bytes missing, or bytes
// left over that are not a whole block.
bool ReadPupilModel(const uint8_t* bytes, std::size_t size, PupilModel& model);
// The same, checked the same way, but every tree's leaves are left in the block (leafBytes): the
// block must stay unchanged for as long as the model is used (the model embedded in the program).
// The leaves are most of a model's bytes, and a photo's walk reads one of them a tree.
bool ReadPupilModelInPlace(const uint8_t* bytes, std::size_t size, PupilModel& model);
// Bytes that stay as they are for the life of the process (the model embedded in the program):
// the next StartEngine whose pupil slot is those very bytes, at the same address and of the same
// size, reads the model in place (ReadPupilModelInPlace) instead of copying it. Null withdraws the
// offer.
void OfferLastingPupilModel(const uint8_t* bytes, int32_t size);
// The move k of leaf `leaf` of tree t (0 <= k < parts x 2).
inline int32_t PupilLeafMove(const PupilTree& t, std::size_t leaf, int parts, int k) {
    const std::size_t at = leaf * 2 * std::size_t(parts) + std::size_t(k);
    if (!t.leafBytes) return t.leaves[at];
    return int16_t(uint16_t(t.leafBytes[2 * at] | t.leafBytes[2 * at + 1] << 8));
}
// The split at node `node` of tree t.
inline PupilSplit PupilSplitAt(const PupilTree& t, std::size_t node) {
    if (!t.splitBytes) return t.splits[node];
    const uint8_t* p = t.splitBytes + 6 * node;
    return {uint16_t(p[0] | p[1] << 8), uint16_t(p[2] | p[3] << 8),
            int16_t(uint16_t(p[4] | p[5] << 8))};
}
std::vector<uint8_t> WritePupilModel(const PupilModel& model);

// The patch of the seed pair (lx, ly), (rx, ry) in working pixels: bilinear samples of the grey
// working image (its border repeated outside), several per pixel when the seed eyes lie more than
// a patch eye distance apart. False, leaving patch as it was, when the seed eyes coincide.
bool WarpPupilPatch(int workingWidth, int workingHeight, const GreyPlane& grey, int lx, int ly,
                    int rx, int ry, GreyPlane& patch, const PupilFrame& frame = {});

constexpr int kMaxPupilStages = 4;

// Walks the model's mean shape over the patch: every part's position in 1/256 model pixels (parts x
// 2, x then y).
void RunPupilCascade(const PupilModel& model, const GreyPlane& patch, std::vector<int32_t>& shape);
// A position of the model's frame (1/256 model pixels) in 1/256 patch pixels.
int32_t ModelToPatch(const PupilModel& model, int32_t v);

// A point of the patch (1/256 patch pixels) in working pixels, rounded, for the seed pair.
EnginePoint PatchToWorking(int32_t u, int32_t v, int lx, int ly, int rx, int ry,
                           const PupilFrame& frame = {});
// A working pixel's place in the patch of the seed pair, in 1/256 patch pixels.
void WorkingToPatch(double x, double y, int lx, int ly, int rx, int ry, double& u, double& v,
                    const PupilFrame& frame = {});

// The precise eye pair from a seed pair, in working pixels: true with the new pair in (left,
// right), false (the pair untouched) without a model, for coinciding seed eyes, or when the trees
// put the eyes somewhere no face has them (crossed, or closer than a third or farther than twice
// the seed distance). A later stage that finds no pair so leaves the pair of the stage before;
// firstStageOnly walks the first stage alone.
bool PlacePrecisePupils(const PupilModel& model, int workingWidth, int workingHeight,
                        const GreyPlane& grey, EnginePoint& left, EnginePoint& right,
                        bool firstStageOnly = false);

}  // namespace kestrova
