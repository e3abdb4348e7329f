// The face engine's interface: one engine per process, plain functions over module-wide state.
// Results are booleans, counts and out-parameters; nothing throws. Positions are in pixels of the
// working images unless said otherwise. Integer arithmetic throughout; divisions truncate toward
// zero unless a function's comment names a rounding.
//
// Every function runs on the host's one user-interface thread; the state is unlocked.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/Plane.h"

namespace kestrova {

struct EnginePoint {
    int32_t x = 0;
    int32_t y = 0;
    friend bool operator==(const EnginePoint&, const EnginePoint&) = default;
};

// The photo as the engine holds it.
struct WorkingImage {
    int32_t width = 0;
    int32_t height = 0;
    int32_t pixelBits = 0;
    GreyPlane grey;      // (red + green + blue) / 3 of every pixel
    ColourPlane colour;  // the pixels themselves
};

// One found face: the square around it, both pupils, and the two eye-normalized images.
struct FaceResult {
    EnginePoint box[4];        // top-left, top-right, bottom-right, bottom-left of the upright face
    EnginePoint leftEye;       // the pupil on the left of the picture
    EnginePoint rightEye;      // the pupil on the right of the picture
    GreyPlane greyFacial;      // 90 x 120
    ColourPlane colourFacial;  // 120 x 160
};

constexpr int kMaxFaceResults = 12;
constexpr int kFacialWidth = 120;
constexpr int kFacialHeight = 160;
constexpr int kGreyFacialWidth = 90;
constexpr int kGreyFacialHeight = 120;

// ---- Start and stop ---------------------------------------------------------------------
// The four model slots in order (size in bytes, read-only bytes); slot 1 is the face mask set,
// slot 2 the pupil model of the precise mode (optional: empty or not a model, the engine starts
// without it), slot 4 the face classifier (slot 3 is not read). True when the engine is ready; a
// start while it runs returns true and changes nothing. False, leaving the engine stopped, when
// slot 1 holds less than one 50 x 50 mask (2,500 bytes), or slot 4 is empty or not a well-formed
// classifier (ReadFaceClassifier). A start after StopEngine starts afresh.
bool StartEngine(int32_t size1, const uint8_t* bytes1, int32_t size2, const uint8_t* bytes2,
                 int32_t size3, const uint8_t* bytes3, int32_t size4, const uint8_t* bytes4);
// Releases every plane (the working images included); a stop of a stopped engine returns true.
bool StopEngine();
bool EngineStarted();

// ---- Helpers ----------------------------------------------------------------------------
// 1000 * sqrt(n), n >= 0, the fraction interpolated linearly between squares.
int32_t SqrtMilli(int32_t n);
// Min-max contrast stretch over the elements where mask (optional, may be null) is non-zero;
// masked-out elements become 0. Source and destination may be the same plane. The destination is
// re-sized to width x height when it has another size; a source or mask smaller than that leaves
// it untouched.
void StretchContrast(int width, int height, const GreyPlane* mask, GreyPlane& destination,
                     const GreyPlane& source);

// ---- Intake -----------------------------------------------------------------------------
// Buffer: height rows of width pixels, 3 bytes blue, green, red, no padding; first row is the
// bottom row unless topDown; mirror reverses each row. The working images are re-created only
// when the size or pixel bits change. False, with the working images unchanged, when buffer is
// null, the size is not positive, pixelBits is not 24, or there is no memory for new planes.
bool SetWorkingImage(int32_t width, int32_t height, int32_t pixelBits, const uint8_t* buffer,
                     bool mirror, bool topDown);
// The same intake from a picture as the image kit holds it, without a buffer in between: width x
// height pixels of 3 bytes red, green, blue, the top row first, rows strideBytes apart, each
// pixel taken factor times in both directions (working image width x factor by height x factor).
// The working images equal those SetWorkingImage makes of the picture's enlarged buffer. False,
// with the working images unchanged, when rows is null, a size or the factor is not positive,
// strideBytes is below 3 x width, the enlarged size passes 32 bits, or there is no memory.
bool SetWorkingImageFromRows(int32_t width, int32_t height, const uint8_t* rows,
                             std::size_t strideBytes, int32_t factor);
// Puts the working images back as the intake that gave intakeVersion (WorkingImageVersion right
// after it) made them, when since then only TidyBackground wrote them: its rows are taken again
// from the same picture, which the caller vouches for (the same rows as that intake). False, with
// nothing changed, when anything else wrote the working images since, or the size or factor is
// not that intake's (SetWorkingImage's intakes are never retaken); a full intake is then needed.
// Cheaper than the intake: the tidied rows are a band at the top.
bool RetakeTidiedFromRows(int32_t width, int32_t height, const uint8_t* rows,
                          std::size_t strideBytes, int32_t factor, uint64_t intakeVersion);
// The working images of the last intake (width 0 before the first).
const WorkingImage& GetWorkingImage();
// Counts as a change of the working images (see WorkingImageVersion): take it only to write.
WorkingImage& MutableWorkingImage();
// A number that changes whenever the working images may have changed: at every intake, start and
// stop, MutableWorkingImage and TidyBackground (so MakeColourFacialImage and AddFaceResult). Equal
// numbers mean the working images are as the intake that gave the number made them, so a host
// that hands over the same picture again may keep them.
uint64_t WorkingImageVersion();

// ---- Face results -----------------------------------------------------------------------
// Face result 0 is the current face result. Valid indices are below FaceResultCount().
FaceResult& GetFaceResult(int index);
int FaceResultCount();
void SetFaceResultCount(int count);

// ---- Eye-based normalization ------------------------------------------------------------
// Square grey patch of side n (24 or 25) with the eyes at (n/4, n/4) and (3n/4, n/4).
void WarpFacePatch(int workingWidth, int workingHeight, const GreyPlane& grey, int n,
                   GreyPlane& destination, int c, int d, int e, int f);
void MakeGreyFacialImage(int workingWidth, int workingHeight, const GreyPlane& grey, int width,
                         int height, GreyPlane& destination, int c, int d, int e, int f);
// Also tidies the colour working image's background (TidyBackground) first.
void MakeColourFacialImage(int workingWidth, int workingHeight, ColourPlane& colour, int width,
                           int height, ColourPlane& destination, int c, int d, int e, int f);
bool TidyBackground(int workingWidth, int workingHeight, ColourPlane& colour);
void FaceBoxCorners(int workingWidth, int workingHeight, EnginePoint corners[4], int c, int d,
                    int e, int f);
void AddFaceResult(int c, int d, int e, int f);

// ---- Face classifier --------------------------------------------------------------------
// Share of classifier stages passed on a square n x n plane, 0 to 10000, in score. True when no
// stage failed.
bool FaceStageScore(int width, int height, const GreyPlane& plane, int32_t& score);

// ---- Fixed planes -----------------------------------------------------------------------
// Allocated at engine start and kept until stop (empty before the start).
// The 25 x 25 face mask: 1 inside the face outline, 0 elsewhere.
const GreyPlane& FaceMask();
// The 90 x 120 grey face region buffer that every face score writes.
GreyPlane& FaceRegionBuffer();
// The 25 x 25 eye patch and the 24 x 24 pair patch of eye finding.
GreyPlane& EyePatch();
GreyPlane& PairPatch();

// ---- Facial image run -------------------------------------------------------------------
// Face search, eye finding, at most `capacity` results kept. True when a face result was made.
// With precise set, the precise mode runs beyond that: a second chance for a photo where that
// gives no face (PreciseRun.cpp), and the pupil model's eye centres for the current face result,
// which is normalized again from them. Without precise the run is exactly the described one.
bool MakeFacialImageCore(int capacity, int startSizeCode, bool lenient, bool precise = false);

// Which second chance of the precise mode gave the face.
enum class SecondChance {
    kNone = 0,     // eye finding accepted a pair (or the run had no face)
    kWindowPair,   // the pupil model's pair from a candidate window, judged like eye finding's
    kLargerImage,  // the search on a detection image up to 640 x 480
    kTurned,       // the search on the photo turned by 90, 270 or 180 degrees
    kRelit,        // the search on the photo with its lighting flattened
    kTilted,       // the search on the photo turned by 20 degrees either way
    kBordered,     // the search on the photo inside a flat border (a face near an edge)
};

// What the last MakeFacialImageCore saw, kept for the diagnostics: the face results it had before
// the capacity was applied (0 to 12), and the size of the working images it searched. All 0
// before the first run. A manual normalization does not change it.
struct FacialImageRunRecord {
    int faceResults = 0;
    int32_t workingWidth = 0;
    int32_t workingHeight = 0;
    // The precise mode: whether the current face result's pupils are the pupil model's (false
    // when the run was not precise, had no model, or the model's pair was refused), the second
    // chance that found the face, and the turn (0, 90, 180, 270 degrees clockwise) that set the
    // photo upright for it; the eyes and face box are in pixels of the working images as held.
    bool precisePupils = false;
    SecondChance secondChance = SecondChance::kNone;
    int turn = 0;
};

// True when the engine holds a pupil model (model slot 2), so that the precise mode can place
// pupils.
bool PupilModelLoaded();
// Replaces the pupil model (tools that measure a model file); false, keeping the old one, when
// the bytes are not a model.
bool SetPupilModel(const uint8_t* bytes, std::size_t size);
const FacialImageRunRecord& LastFacialImageRun();

}  // namespace kestrova
