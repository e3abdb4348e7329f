// The precise mode of the facial image run, beyond the described search and eye finding (which it
// never changes): second chances for a photo where they give no face, and the pupil model's eye
// centres for the face kept.
//
// Second chances, in this order, each only while there is still no face (or only the lenient
// run's fallback pair, which stands where none of them finds one):
// 1. a candidate window without an accepted pair: the pupil model places the eyes from the
//    window, and the pair is judged as eye finding judges its pairs (the pair patch passes every
//    stage, the eye patch passes the texture test);
// 2. still no face: the search on a detection image up to 640 x 480, for faces too small for the
//    320 x 240 one (the candidates of the usual search, if any, lay on none of them);
// 3. nothing upright: the search on the photo turned by 90, 270 and 180 degrees (phone photos that
//    lost their EXIF orientation); the face found is normalized upright from the turned photo;
// 4. the search on the grey photo with its lighting flattened (a face half in hard side light,
//    where the shadowed half hides the eye line from the cascade); its pairs must also hold on the
//    photo as it is;
// 5. the search on the grey photo turned by 20 degrees either way: with the search's own
//    +-10 degree passes, heads tilted by 10 to 30 degrees;
// 6. the search on the photo inside a flat border, for a face near an edge or one that fills the
//    frame.
// The last three search a stand-in of the photo; the face results are moved back into the photo
// as held and their facial images made from it.
#include "engine/PreciseRun.h"

#include <algorithm>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "engine/EngineState.h"
#include "engine/EyeFinding.h"

namespace kestrova {

namespace {

constexpr int kLargeDetectionWidth = 2 * kDetectionMaxWidth;
constexpr int kLargeDetectionHeight = 2 * kDetectionMaxHeight;

// The seed pair of a candidate: its eye regions' centres, spread to the eye distance of the window
// the classifier was trained to meet a face with (1.7 eye distances a side, where the regions'
// centres lie half a side apart).
void WindowSeed(const EyeRegion& l, const EyeRegion& r, EnginePoint& left, EnginePoint& right) {
    const int lx = (l.x0 + l.x1) / 2, ly = (l.y0 + l.y1) / 2;
    const int rx = (r.x0 + r.x1) / 2, ry = (r.y0 + r.y1) / 2;
    const int mx = (lx + rx) / 2, my = (ly + ry) / 2;
    const int hx = (rx - lx) * 59 / 200, hy = (ry - ly) * 59 / 200;
    left = {mx - hx, my - hy};
    right = {mx + hx, my + hy};
}

// Second chance 1 over the candidate table. True when it added a face result (replacing a lenient
// run's fallback pair).
bool WindowPairChance() {
    EngineState& e = EngineData();
    if (e.pupils.empty()) return false;
    const int ww = e.working.width, wh = e.working.height;
    const GreyPlane& grey = e.working.grey;
    for (int k = 0; k < e.candidateCount; ++k) {
        EyeRegion L, R;
        if (!CandidateEyeRegions(e.candidates[k], e.detection, ww, wh, L, R)) continue;
        EnginePoint left, right;
        WindowSeed(L, R, left, right);
        // A window places the eyes more coarsely than eye finding: a second walk of the trees
        // from the first one's pair. The pair is judged as the first stage places it (the later
        // stages make pairs on turned faces and non-faces pass more often); the face it makes is
        // placed by every stage afterwards, as any face is.
        if (!PlacePrecisePupils(e.pupils, ww, wh, grey, left, right, true)) continue;
        PlacePrecisePupils(e.pupils, ww, wh, grey, left, right, true);
        WarpFacePatch(ww, wh, grey, 24, e.pairPatch, left.x, left.y, right.x, right.y);
        StretchContrast(24, 24, nullptr, e.pairPatch, e.pairPatch);
        int32_t score = 0;
        if (!FaceStageScore(24, 24, e.pairPatch, score)) continue;
        WarpFacePatch(ww, wh, grey, 25, e.eyePatch, left.x, left.y, right.x, right.y);
        if (CheckEyePatch(e.eyePatch) != kEyePatchPass) continue;
        if (e.lenientFallbackOnly) e.faceCount = 0;
        e.lenientFallbackOnly = false;
        AddFaceResult(left.x, left.y, right.x, right.y);
        return true;
    }
    return false;
}

// True when the pair, placed by the pupil model's first stage (as the window pairs are judged),
// passes both of eye finding's tests: its pair patch passes every stage and its eye patch the
// texture test.
bool PairHolds(EnginePoint left, EnginePoint right) {
    EngineState& e = EngineData();
    const int ww = e.working.width, wh = e.working.height;
    const GreyPlane& grey = e.working.grey;
    PlacePrecisePupils(e.pupils, ww, wh, grey, left, right, true);
    WarpFacePatch(ww, wh, grey, 24, e.pairPatch, left.x, left.y, right.x, right.y);
    StretchContrast(24, 24, nullptr, e.pairPatch, e.pairPatch);
    int32_t score = 0;
    if (!FaceStageScore(24, 24, e.pairPatch, score)) return false;
    WarpFacePatch(ww, wh, grey, 25, e.eyePatch, left.x, left.y, right.x, right.y);
    return CheckEyePatch(e.eyePatch) == kEyePatchPass;
}

// Keeps, in their order, the face results whose pairs hold; their count.
int KeepHoldingFaces() {
    EngineState& e = EngineData();
    int kept = 0;
    for (int k = 0; k < e.faceCount; ++k)
        if (PairHolds(e.faces[k].leftEye, e.faces[k].rightEye)) {
            if (kept != k) std::swap(e.faces[kept], e.faces[k]);
            ++kept;
        }
    e.faceCount = kept;
    return kept;
}

// Search and eye finding on the working images as they are. A search that is itself a second
// chance looks where the photo's own search found nothing, so it keeps only faces of the search
// proper (no near miss, no lenient fallback pair, no window pair) whose pairs pass both tests:
// most photos that get here hold no face at all, and a window's pair on top of a second search
// gave about half of its false faces.
bool SearchOnce(int maxWidth, int maxHeight) {
    EngineState& e = EngineData();
    e.faceCount = 0;
    e.lenientFallbackOnly = false;
    ClearFaceCandidates();
    RunFaceSearch(maxWidth, maxHeight);
    if (e.candidateCount > 0 && !e.nearMisses.fallbackUsed)
        FindEyes(e.working.width, e.working.height, e.working.grey);
    if (e.lenientFallbackOnly) e.faceCount = 0;
    KeepHoldingFaces();
    e.lenientFallbackOnly = false;
    return e.faceCount > 0;
}

// Where a pixel (x, y) of the photo turned by `turn` degrees clockwise lies in the photo of
// width w and height h as held.
EnginePoint TurnBack(int turn, EnginePoint p, int w, int h) {
    switch (turn) {
        case 90:
            return {p.y, h - 1 - p.x};
        case 270:
            return {w - 1 - p.y, p.x};
        default:
            return {w - 1 - p.x, h - 1 - p.y};
    }
}

// False, with `to` empty, without memory for the turned copy.
bool TurnWorkingImage(int turn, const WorkingImage& from, WorkingImage& to) {
    const int w = from.width, h = from.height;
    const bool across = turn != 180;
    to.width = across ? h : w;
    to.height = across ? w : h;
    to.pixelBits = from.pixelBits;
    try {
        to.grey.Reset(to.width, to.height);
        to.colour.Reset(to.width, to.height);
    } catch (const std::bad_alloc&) {
        to = WorkingImage{};
        return false;
    }
    for (int x = 0; x < to.width; ++x)
        for (int y = 0; y < to.height; ++y) {
            const EnginePoint p = TurnBack(turn, {x, y}, w, h);
            to.grey(x, y) = from.grey(p.x, p.y);
            to.colour(x, y) = from.colour(p.x, p.y);
        }
    return true;
}

// The grey working image with its lighting flattened: each pixel over the mean of the box around
// it (an eighth of the shorter side out each way), so that both halves of a side-lit face come
// out at one level. The box sums run column by column, in memory for one column. False without
// memory.
constexpr int kRelitBoxDivisor = 8;
constexpr int kRelitBias = 16;  // keeps near-black regions from turning into noise

bool RelitGrey(const WorkingImage& from, GreyPlane& to) {
    const int w = from.width, h = from.height;
    const int radius = std::max(2, std::min(w, h) / kRelitBoxDivisor);
    std::vector<uint32_t> column;  // one column's box sums over y
    std::vector<uint64_t> box;     // the box sums of the current output column
    try {
        column.resize(std::size_t(h));
        box.assign(std::size_t(h), 0);
        to.Reset(w, h);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The sums over y - radius .. y + radius of column x, clipped to the image.
    auto columnSums = [&](int x) {
        const uint8_t* c = from.grey.column(x);
        uint32_t run = 0;
        for (int y = 0; y <= std::min(radius, h - 1); ++y)
            run += c[y];
        for (int y = 0; y < h; ++y) {
            column[std::size_t(y)] = run;
            if (y + radius + 1 < h) run += c[y + radius + 1];
            if (y - radius >= 0) run -= c[y - radius];
        }
    };
    for (int x = 0; x <= std::min(radius, w - 1); ++x) {
        columnSums(x);
        for (int y = 0; y < h; ++y)
            box[std::size_t(y)] += column[std::size_t(y)];
    }
    for (int x = 0; x < w; ++x) {
        const int64_t across = std::min(w - 1, x + radius) - std::max(0, x - radius) + 1;
        const uint8_t* in = from.grey.column(x);
        uint8_t* out = to.column(x);
        for (int y = 0; y < h; ++y) {
            const int64_t down = std::min(h - 1, y + radius) - std::max(0, y - radius) + 1;
            const int64_t mean = int64_t(box[std::size_t(y)]) / (across * down);
            out[y] =
                uint8_t(std::min<int64_t>(255, in[y] * (128 + kRelitBias) / (mean + kRelitBias)));
        }
        if (x + radius + 1 < w) {
            columnSums(x + radius + 1);
            for (int y = 0; y < h; ++y)
                box[std::size_t(y)] += column[std::size_t(y)];
        }
        if (x - radius >= 0) {
            columnSums(x - radius);
            for (int y = 0; y < h; ++y)
                box[std::size_t(y)] -= column[std::size_t(y)];
        }
    }
    return true;
}

// A turn of the grey photo about its centre.
struct Tilt {
    int64_t cos, sin;  // x 65536; the sine's sign gives the direction
};
constexpr Tilt kTilts[] = {{61584, 22415}, {61584, -22415}};  // 20 degrees either way

// Where a pixel (x, y) of the turned photo lies in the photo as held, in 1/65536 pixels.
void TiltSource(const Tilt& t, int64_t x, int64_t y, int w, int h, int64_t& sx, int64_t& sy) {
    const int64_t cx = int64_t(w - 1) * 32768, cy = int64_t(h - 1) * 32768;
    const int64_t dx = x * 65536 - cx, dy = y * 65536 - cy;
    sx = (dx * t.cos + dy * t.sin) / 65536 + cx;
    sy = (-dx * t.sin + dy * t.cos) / 65536 + cy;
}

// Bilinear, the edge pixels carried on past the border. False without memory.
bool TiltGrey(const Tilt& t, const WorkingImage& from, GreyPlane& to) {
    const int w = from.width, h = from.height;
    try {
        to.Reset(w, h);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int x = 0; x < w; ++x) {
        uint8_t* out = to.column(x);
        for (int y = 0; y < h; ++y) {
            int64_t sx, sy;
            TiltSource(t, x, y, w, h, sx, sy);
            sx = std::clamp<int64_t>(sx, 0, int64_t(w - 1) * 65536);
            sy = std::clamp<int64_t>(sy, 0, int64_t(h - 1) * 65536);
            const int ix = int(sx >> 16), iy = int(sy >> 16);
            const int64_t fx = sx & 65535, fy = sy & 65535;
            const int jx = std::min(ix + 1, w - 1), jy = std::min(iy + 1, h - 1);
            const int64_t top = from.grey(ix, iy) * (65536 - fx) + from.grey(jx, iy) * fx;
            const int64_t bottom = from.grey(ix, jy) * (65536 - fx) + from.grey(jx, jy) * fx;
            out[y] = uint8_t((top * (65536 - fy) + bottom * fy + (int64_t(1) << 31)) >> 32);
        }
    }
    return true;
}

// The face results' facial images and boxes made again from the working images as held (after a
// search on a stand-in grey image).
void RemakeFaceImages() {
    EngineState& e = EngineData();
    WorkingImage& w = e.working;
    for (int k = 0; k < e.faceCount; ++k) {
        FaceResult& r = e.faces[k];
        const int c = r.leftEye.x, d = r.leftEye.y, f = r.rightEye.x, g = r.rightEye.y;
        MakeGreyFacialImage(w.width, w.height, w.grey, kGreyFacialWidth, kGreyFacialHeight,
                            r.greyFacial, c, d, f, g);
        FaceBoxCorners(w.width, w.height, r.box, c, d, f, g);
        MakeColourFacialImage(w.width, w.height, w.colour, kFacialWidth, kFacialHeight,
                              r.colourFacial, c, d, f, g);
    }
}

void PlaceCurrentFace() {
    EngineState& e = EngineData();
    if (e.faceCount < 1 || e.pupils.empty()) return;
    FaceResult& r = e.faces[0];
    WorkingImage& w = e.working;
    EnginePoint left = r.leftEye, right = r.rightEye;
    if (!PlacePrecisePupils(e.pupils, w.width, w.height, w.grey, left, right)) return;
    MakeGreyFacialImage(w.width, w.height, w.grey, kGreyFacialWidth, kGreyFacialHeight,
                        r.greyFacial, left.x, left.y, right.x, right.y);
    FaceBoxCorners(w.width, w.height, r.box, left.x, left.y, right.x, right.y);
    MakeColourFacialImage(w.width, w.height, w.colour, kFacialWidth, kFacialHeight, r.colourFacial,
                          left.x, left.y, right.x, right.y);
    r.leftEye = left;
    r.rightEye = right;
    e.lastRun.precisePupils = true;
}

// Second chance 4. True when it made face results (their facial images from the photo as held).
bool RelitChance() {
    EngineState& e = EngineData();
    GreyPlane relit;
    if (!RelitGrey(e.working, relit)) return false;
    std::swap(e.working.grey, relit);
    bool found = SearchOnce(kDetectionMaxWidth, kDetectionMaxHeight);
    std::swap(e.working.grey, relit);
    if (!found) return false;
    // The pairs must hold on the photo as it is, too: the flattening also lifts the texture of
    // walls and foliage.
    if (KeepHoldingFaces() == 0) return false;
    ClearFaceCandidates();
    RemakeFaceImages();
    return true;
}

// Second chance 5. The candidates lie in the tilted image, which the engine does not keep.
bool TiltedChance() {
    EngineState& e = EngineData();
    const int w = e.working.width, h = e.working.height;
    for (const Tilt& t : kTilts) {
        GreyPlane tilted;
        if (!TiltGrey(t, e.working, tilted)) return false;
        std::swap(e.working.grey, tilted);
        const bool found = SearchOnce(kDetectionMaxWidth, kDetectionMaxHeight);
        std::swap(e.working.grey, tilted);
        if (!found) continue;
        for (int k = 0; k < e.faceCount; ++k)
            for (EnginePoint* p : {&e.faces[k].leftEye, &e.faces[k].rightEye}) {
                int64_t sx, sy;
                TiltSource(t, p->x, p->y, w, h, sx, sy);
                *p = {int32_t((sx + 32768) >> 16), int32_t((sy + 32768) >> 16)};
            }
        ClearFaceCandidates();
        RemakeFaceImages();
        return true;
    }
    return false;
}

// Second chance 6. The photo inside a flat border of its mean grey, a third of its width and
// height on each side: the scan keeps its windows a third of their side from the edges and below
// four fifths of the image, so a face near an edge, or one that fills the frame, meets no window
// in the photo itself.
// The face results are moved back into the photo as held.
bool BorderedChance() {
    EngineState& e = EngineData();
    const int w = e.working.width, h = e.working.height;
    const int bx = w / 3, by = h / 3;
    WorkingImage bordered;
    try {
        bordered.width = w + 2 * bx;
        bordered.height = h + 2 * by;
        bordered.pixelBits = e.working.pixelBits;
        bordered.grey.Reset(bordered.width, bordered.height);
        bordered.colour.Reset(bordered.width, bordered.height);
    } catch (const std::bad_alloc&) {
        return false;
    }
    uint64_t total = 0;
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y)
            total += e.working.grey(x, y);
    const uint8_t mean = uint8_t(total / (uint64_t(w) * uint64_t(h)));
    for (int x = 0; x < bordered.width; ++x)
        for (int y = 0; y < bordered.height; ++y) {
            const int sx = x - bx, sy = y - by;
            const bool inside = sx >= 0 && sy >= 0 && sx < w && sy < h;
            bordered.grey(x, y) = inside ? e.working.grey(sx, sy) : mean;
            // Only the colour facial images made during the search read it; they are made again.
            bordered.colour(x, y) =
                e.working.colour(std::clamp(sx, 0, w - 1), std::clamp(sy, 0, h - 1));
        }
    std::swap(e.working, bordered);
    const bool found = SearchOnce(kDetectionMaxWidth, kDetectionMaxHeight);
    std::swap(e.working, bordered);
    if (!found) return false;
    for (int k = 0; k < e.faceCount; ++k)
        for (EnginePoint* p : {&e.faces[k].leftEye, &e.faces[k].rightEye})
            *p = {p->x - bx, p->y - by};
    ClearFaceCandidates();
    RemakeFaceImages();
    return true;
}
}  // namespace

void KeepFaceResults(bool precise) {
    EngineState& e = EngineData();
    e.lastRun.faceResults = e.faceCount;
    if (e.run.capacity < e.faceCount) {
        if (e.run.capacity == 1) SelectBestFace();
        e.faceCount = e.run.capacity;
    }
    // The lenient run's fallback pair failed every test of a pair: the pupil model would make it
    // look like eyes to the face score (non-face photos were accepted more often than in the
    // described mode), so it stands as eye finding placed it.
    if (precise && !e.lenientFallbackOnly) PlaceCurrentFace();
}

// The lenient run's fallback pair and the search it came from, kept while the second searches
// overwrite them.
struct FallbackFace {
    FaceResult face;
    FaceCandidate candidates[kMaxFaceCandidates];
    int candidateCount = 0;
    NearMissList nearMisses;
};

bool RunSecondChances() {
    EngineState& e = EngineData();
    if (e.faceCount > 0 && !e.lenientFallbackOnly) return false;
    if (e.candidateCount > 0 && WindowPairChance()) {
        e.lastRun.secondChance = SecondChance::kWindowPair;
        return false;
    }
    // The lenient run's fallback pair (its best pair although none passed) is the weakest face of
    // all: on a photo held upside down it lies on the face turned, and the pupil model then makes
    // it look like eyes. The second searches, which keep only faces of the search proper, come
    // first; the pair stands where they find nothing.
    std::unique_ptr<FallbackFace> fallback;
    if (e.faceCount > 0) {
        try {
            fallback = std::make_unique<FallbackFace>();
        } catch (const std::bad_alloc&) {
            return false;  // the pair stands
        }
        fallback->face = e.faces[0];
        std::copy(e.candidates, e.candidates + e.candidateCount, fallback->candidates);
        fallback->candidateCount = e.candidateCount;
        fallback->nearMisses = e.nearMisses;
    }
    // Also where the usual search had candidates: in a group photo they lie on the faces large
    // enough for it, or on none.
    const DetectionSize usual = ComputeDetectionSize(e.working.width, e.working.height);
    const DetectionSize large = ComputeDetectionSize(e.working.width, e.working.height,
                                                     kLargeDetectionWidth, kLargeDetectionHeight);
    if (large.width > usual.width || large.height > usual.height) {
        std::swap(e.detection, e.largeDetection);
        const bool found = SearchOnce(kLargeDetectionWidth, kLargeDetectionHeight);
        std::swap(e.detection, e.largeDetection);
        if (found) {
            e.lastRun.secondChance = SecondChance::kLargerImage;
            return false;
        }
    }
    // The turned photo stands in for the working images while it is searched and its face kept
    // and placed, so that the facial image is made (and its background tidied) upright; only the
    // face results' points are turned back.
    for (int turn : {90, 270, 180}) {
        WorkingImage turned;
        if (!TurnWorkingImage(turn, e.working, turned)) break;  // no memory for the photo turned
        std::swap(e.working, turned);
        const bool found = SearchOnce(kDetectionMaxWidth, kDetectionMaxHeight);
        if (found) {
            e.lastRun.secondChance = SecondChance::kTurned;
            e.lastRun.turn = turn;
            KeepFaceResults(true);
        }
        std::swap(e.working, turned);
        if (!found) continue;
        for (int k = 0; k < e.faceCount; ++k) {
            FaceResult& r = e.faces[k];
            r.leftEye = TurnBack(turn, r.leftEye, e.working.width, e.working.height);
            r.rightEye = TurnBack(turn, r.rightEye, e.working.width, e.working.height);
            for (EnginePoint& c : r.box)
                c = TurnBack(turn, c, e.working.width, e.working.height);
        }
        return true;
    }
    if (RelitChance()) {
        e.lastRun.secondChance = SecondChance::kRelit;
        return false;
    }
    if (TiltedChance()) {
        e.lastRun.secondChance = SecondChance::kTilted;
        return false;
    }
    if (BorderedChance()) {
        e.lastRun.secondChance = SecondChance::kBordered;
        return false;
    }
    // Nothing anywhere. The candidates of the turned searches lie in no image the engine holds.
    e.faceCount = 0;
    ClearFaceCandidates();
    if (fallback) {
        e.faces[0] = fallback->face;
        e.faceCount = 1;
        e.lenientFallbackOnly = true;
        std::copy(fallback->candidates, fallback->candidates + fallback->candidateCount,
                  e.candidates);
        e.candidateCount = fallback->candidateCount;
        e.nearMisses = fallback->nearMisses;
    }
    return false;
}

bool PupilModelLoaded() {
    return !EngineData().pupils.empty();
}

bool SetPupilModel(const uint8_t* bytes, std::size_t size) {
    PupilModel m;
    if (!ReadPupilModel(bytes, size, m)) return false;
    EngineData().pupils = std::move(m);
    return true;
}

}  // namespace kestrova
