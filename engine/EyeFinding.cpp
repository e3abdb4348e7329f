// Eye finding on the face candidates, the texture test of eye patches, pupil refinement and the
// choice of one face result.
//
// The dark-spot and refinement searches slide blocks over a small area; both work on a summed-area
// table of that area (built for the call), so large photos cost the area, not area x block size,
// and give exactly the block sums of the direct loop.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <vector>

#include "engine/EngineState.h"
#include "engine/EyeFinding.h"

namespace kestrova {

namespace {

// Summed-area table over the rectangle x0..x1, y0..y1 of a plane of values given by a function.
class AreaSums {
  public:
    // The table has one more column and row than the area, and those at index 0 stay zero, so
    // entry (i, j) is the sum of the first i columns by j rows and needs no edge test.
    template <typename ValueAt>
    AreaSums(int x0, int x1, int y0, int y1, ValueAt value)
        : x0_(x0), y0_(y0), w_(x1 - x0 + 1), h_(y1 - y0 + 1) {
        sums_.assign(std::size_t(w_ + 1) * std::size_t(h_ + 1), 0);
        for (int i = 0; i < w_; ++i)
            for (int j = 0; j < h_; ++j)
                at(i + 1, j + 1) = value(x0 + i, y0 + j) + at(i, j + 1) + at(i + 1, j) - at(i, j);
    }
    // Sum over the block of bw x bh elements starting at (x, y), which must lie inside the area.
    int64_t Block(int x, int y, int bw, int bh) const {
        // With every value 1, a 2 x 3 block at offset (1, 1) gives 12 - 4 - 3 + 1 = 6: the last
        // term restores the corner that both strips took away.
        int i = x - x0_, j = y - y0_;
        return at(i + bw, j + bh) - at(i, j + bh) - at(i + bw, j) + at(i, j);
    }

  private:
    int64_t& at(int i, int j) {
        return sums_[std::size_t(i) * std::size_t(h_ + 1) + std::size_t(j)];
    }
    int64_t at(int i, int j) const {
        return sums_[std::size_t(i) * std::size_t(h_ + 1) + std::size_t(j)];
    }
    int x0_, y0_, w_, h_;
    std::vector<int64_t> sums_;
};

struct EyePair {
    int lx = 0, ly = 0, rx = 0, ry = 0;
};

// City-block distance of both spots from their regions' centres, by which JudgeEyePair settles
// near ties.
int64_t CentreDistance(const EyePair& p, const EyeRegion& l, const EyeRegion& r) {
    int64_t lcx = (int64_t(l.x0) + l.x1) / 2, lcy = (int64_t(l.y0) + l.y1) / 2;
    int64_t rcx = (int64_t(r.x0) + r.x1) / 2, rcy = (int64_t(r.y0) + r.y1) / 2;
    return std::abs(p.lx - lcx) + std::abs(p.rx - rcx) + std::abs(p.ly - lcy) +
           std::abs(p.ry - rcy);
}

}  // namespace

void EyeRegions(int x0, int x1, int y0, int y1, EyeRegion& left, EyeRegion& right) {
    (void)y1;  // the candidate is square: its width sets both directions
    // A candidate 100 wide at (0, 0) gives e = 10: left spans columns 10 to 40, right 59 to 89,
    // and both span rows 12 to 37.
    const int s = x1 - x0 + 1, e = s / 10;
    left.x0 = x0 + e;
    left.x1 = x0 + e + 3 * s / 10;
    right.x0 = x1 - e - 3 * s / 10;
    right.x1 = x1 - e;
    left.y0 = right.y0 = y0 + s / 8;
    left.y1 = right.y1 = y0 + s / 8 + s / 4;
}

// Finds the darkest block in each half of the region. A spot is left untouched when no block fits,
// so the caller must set both beforehand.
void FindDarkSpots(int workingWidth, int workingHeight, const GreyPlane& grey, int x0, int x1,
                   int y0, int y1, EnginePoint& upper, EnginePoint& lower) {
    const int bw = std::max((x1 - x0 + 1) / 4, 1), bh = std::max((y1 - y0 + 1) / 4, 1);
    const int h = y1 - y0 + 1;
    // Block origins stay where the whole block lies inside the image as well as the region.
    const int xFirst = std::max(x0, 0), xLast = std::min(x1 - bw, workingWidth - bw);
    if (xFirst > xLast || workingHeight < bh) return;
    auto search = [&](int yFirst, int yLast, bool laterWins, EnginePoint& spot) {
        yFirst = std::max(yFirst, 0);
        yLast = std::min(yLast, workingHeight - bh);
        if (yFirst > yLast) return;
        AreaSums sums(xFirst, xLast + bw - 1, yFirst, yLast + bh - 1,
                      [&](int x, int y) { return int64_t(grey(x, y)); });
        int64_t best = INT64_MAX;
        for (int X = xFirst; X <= xLast; ++X)
            for (int Y = yFirst; Y <= yLast; ++Y) {
                int64_t mean = sums.Block(X, Y, bw, bh) / (int64_t(bw) * bh);
                // Means are truncated, so blocks with slightly different sums can tie. The upper
                // search then keeps the last block scanned, the lower one the first.
                if (mean < best || (laterWins && mean == best)) {
                    best = mean;
                    spot = EnginePoint{X + bw / 2, Y + bh / 2};
                }
            }
    };
    // For rows 12 to 37, h is 26 and bh is 6: the upper search takes origins 12 to 24, the lower
    // one 25 to 31. With an odd h both try the middle origin.
    search(y0, y1 - h / 2, true, upper);
    search(y0 + h / 2, y1 - bh, false, lower);
}

int32_t MirrorDifference(int width, int height, const GreyPlane& plane) {
    (void)height;
    const int n = width;
    int64_t sum = 0;
    // For width 24, columns 2 to 11 are compared with columns 21 to 12, over rows 2 to 11. The row
    // limit comes from the width too, so the plane needs at least half as many rows as columns.
    for (int k = 0; k <= n / 2 - 3; ++k)
        for (int y = 2; y <= n / 2 - 1; ++y)
            sum += std::abs(int(plane(2 + k, y)) - int(plane(n - 3 - k, y)));
    return int32_t(sum);
}

void RefinePupils(int& lx, int& ly, int& rx, int& ry, int workingWidth, int workingHeight,
                  const GreyPlane& grey) {
    // The block size is fixed before either pupil moves, so refining the left one does not alter
    // the search for the right. For lx = 100 and rx = 160, c is 61 and the blocks are 10 x 7. With
    // c below 8, which includes rx left of lx, both pupils stay put.
    const int64_t c = int64_t(rx) - lx + 1;
    if (c / 6 < 1 || c / 8 < 1 || c / 6 > workingWidth || c / 8 > workingHeight) return;
    const int bw = int(c / 6), bh = int(c / 8);
    auto refine = [&](int& ex, int& ey) {
        // The ends are exclusive: with ex = 100 and bw = 10, away from the edges, origins run from
        // 90 to 99 and the new centre lands on 95 to 104.
        const int64_t xFirst64 = std::max<int64_t>(1, int64_t(ex) - bw);
        const int64_t xEnd64 = std::min<int64_t>(workingWidth - 2, int64_t(ex) + bw) - bw;
        const int64_t yFirst64 = std::max<int64_t>(1, int64_t(ey) - bh);
        const int64_t yEnd64 = std::min<int64_t>(workingHeight - 2, int64_t(ey) + bh) - bh;
        if (xFirst64 >= xEnd64 || yFirst64 >= yEnd64) return;
        const int xFirst = int(xFirst64), xEnd = int(xEnd64);
        const int yFirst = int(yFirst64), yEnd = int(yEnd64);
        // Sums of the 3 x 3 minimum over the blocks' pixels; every pixel has its neighbourhood
        // inside the image because the block origins start at 1 and end 3 before the edge.
        AreaSums sums(xFirst, xEnd - 1 + bw - 1, yFirst, yEnd - 1 + bh - 1, [&](int x, int y) {
            // The minimum drops a lone bright pixel inside a dark area, so a small glint does not
            // push the block off a pupil.
            int m = 255;
            for (int i = -1; i <= 1; ++i)
                for (int j = -1; j <= 1; ++j)
                    m = std::min(m, int(grey(x + i, y + j)));
            return int64_t(m);
        });
        int64_t best = INT64_MAX;
        int bx = ex, by = ey;
        for (int X = xFirst; X < xEnd; ++X)
            for (int Y = yFirst; Y < yEnd; ++Y) {
                int64_t v = sums.Block(X, Y, bw, bh);
                if (v < best) {
                    best = v;
                    bx = X + bw / 2;
                    by = Y + bh / 2;
                }
            }
        ex = bx;
        ey = by;
    };
    refine(lx, ly);
    refine(rx, ry);
}

// Stretches the patch in place, so the caller's plane is changed. Without a face mask the whole
// patch is stretched.
int32_t CheckEyePatch(GreyPlane& p) {
    const GreyPlane& mask = EngineData().faceMask;
    StretchContrast(25, 25, mask.empty() ? nullptr : &mask, p, p);
    // One nearly flat row among the middle 15 is enough to fail the patch.
    for (int y = 5; y <= 19; ++y) {
        int differing = 0;
        for (int x = 5; x <= 19; ++x)
            if (std::abs(int(p(x, y)) - int(p(x + 1, y))) >= 2) ++differing;
        if (differing < 2) return kEyePatchFail;
    }
    auto texture = [&](int yFirst, int yLast) {
        int64_t sum = 0;
        for (int x = 5; x <= 18; ++x)
            for (int y = yFirst; y <= yLast; ++y) {
                int v = p(x, y);
                sum += std::abs(v - p(x + 1, y)) + std::abs(v - p(x, y + 1)) +
                       std::abs(v - p(x + 1, y + 1));
            }
        return sum;
    };
    // Each sum holds 84 differences (28 pixels, three each), so 350 asks for a mean step just
    // above 4 and 290 for about 3.5.
    if (texture(12, 13) < 350) return kEyePatchFail;
    return texture(11, 12) >= 290 ? kEyePatchPass : kEyePatchFail;
}

// Keeps the best pair so far in j: a higher score wins outright, and an equal one goes to
// symmetry, then to distance. A negative bestScore counts as no pair yet.
void JudgeEyePair(PairJudgement& j, int index, int32_t score, int64_t mirror, int64_t distance) {
    auto take = [&] {
        j.bestIndex = index;
        j.bestMirror = mirror;
        j.bestDistance = distance;
    };
    if (score < j.bestScore) return;
    if (score > j.bestScore || j.bestScore < 0) {
        take();
        j.bestScore = score;
        return;
    }
    // Any tie clears unique, and a later, higher score does not set it again.
    j.unique = false;
    // With bestMirror 1000, a tied pair loses from 1250 up and wins below 600; between them the
    // one nearer the region centres wins.
    if (mirror >= 5 * j.bestMirror / 4) return;
    if (mirror < 3 * j.bestMirror / 5 || distance < j.bestDistance) take();
}

bool CandidateEyeRegions(const FaceCandidate& cand, const DetectionImage& d, int ww, int wh,
                         EyeRegion& left, EyeRegion& right) {
    EyeRegions(cand.x0, cand.x1, cand.y0, cand.y1, left, right);
    // Scaling back must come before the rotation, which turns about the centre of the working
    // image. With scaleRatio 50000, coordinate 40 becomes 81.
    if (d.scaleRatio != d.scaleUnit) {
        if (d.scaleRatio < 1) return false;  // a degenerate reduction maps nothing back
        for (EyeRegion* r : {&left, &right})
            for (int32_t* v : {&r->x0, &r->x1, &r->y0, &r->y1})
                *v = int32_t(int64_t(100000) * *v / d.scaleRatio + 1);
    }
    if (cand.rotationPass == 1 || cand.rotationPass == 2) {
        const int sign = cand.rotationPass == 1 ? +1 : -1;
        for (EyeRegion* r : {&left, &right}) {
            RotatePointBack(sign, r->x0, r->y0, ww / 2, wh / 2);
            RotatePointBack(sign, r->x1, r->y1, ww / 2, wh / 2);
            r->x0 = std::max(r->x0, 0);
            r->y0 = std::max(r->y0, 0);
            if (r->x1 >= ww) r->x1 = ww - 1;
            if (r->y1 >= wh) r->y1 = wh - 1;
        }
    }
    return true;
}

void FindEyes(int workingWidth, int workingHeight, const GreyPlane& grey) {
    EngineState& en = EngineData();
    const int ww = workingWidth, wh = workingHeight;
    const DetectionImage& d = en.detection;
    GreyPlane& pairPatch = en.pairPatch;
    GreyPlane& eyePatch = en.eyePatch;
    bool haveLenientPair = false;
    EyePair lenientPair;

    // Each candidate yields an upper and a lower spot per eye; the four pairings are scored as
    // warped patches and the best one is accepted or dropped.
    for (int k = 0; k < en.candidateCount; ++k) {
        const FaceCandidate cand = en.candidates[k];
        EyeRegion L, R;
        if (!CandidateEyeRegions(cand, d, ww, wh, L, R)) continue;
        // A spot whose search finds no block stays at its region's centre.
        EnginePoint spots[4] = {{(L.x0 + L.x1) / 2, (L.y0 + L.y1) / 2},
                                {(L.x0 + L.x1) / 2, (L.y0 + L.y1) / 2},
                                {(R.x0 + R.x1) / 2, (R.y0 + R.y1) / 2},
                                {(R.x0 + R.x1) / 2, (R.y0 + R.y1) / 2}};
        FindDarkSpots(ww, wh, grey, L.x0, L.x1, L.y0, L.y1, spots[0], spots[1]);
        FindDarkSpots(ww, wh, grey, R.x0, R.x1, R.y0, R.y1, spots[2], spots[3]);
        const EnginePoint &L0 = spots[0], &L1 = spots[1], &R0 = spots[2], &R1 = spots[3];
        const EyePair pairs[4] = {{L0.x, L0.y, R0.x, R0.y},
                                  {L1.x, L1.y, R1.x, R1.y},
                                  {L0.x, L0.y, R1.x, R1.y},
                                  {L1.x, L1.y, R0.x, R0.y}};

        PairJudgement judgement;
        for (int index = 0; index < 4; ++index) {
            const EyePair& pair = pairs[index];
            WarpFacePatch(ww, wh, grey, 24, pairPatch, pair.lx, pair.ly, pair.rx, pair.ry);
            StretchContrast(24, 24, nullptr, pairPatch, pairPatch);
            int32_t score = 0;
            FaceStageScore(24, 24, pairPatch, score);
            JudgeEyePair(judgement, index, score, MirrorDifference(24, 24, pairPatch),
                         CentreDistance(pair, L, R));
            // Overwritten for every pair and candidate, so it ends as the best pair of the last
            // candidate examined.
            if (en.run.lenient) {
                lenientPair = pairs[judgement.bestIndex];
                haveLenientPair = true;
            }
        }
        EyePair best = pairs[judgement.bestIndex];
        const int32_t B = judgement.bestScore;
        const bool unique = judgement.unique;

        bool added = false;
        // A regular candidate needs only the score, and its pupils are refined only after a tie. A
        // fallback candidate must also pass the texture test, and is then always refined.
        if (!cand.fallback && B >= 10000) {
            if (!unique) RefinePupils(best.lx, best.ly, best.rx, best.ry, ww, wh, grey);
            AddFaceResult(best.lx, best.ly, best.rx, best.ry);
            added = true;
        } else {
            WarpFacePatch(ww, wh, grey, 25, eyePatch, best.lx, best.ly, best.rx, best.ry);
            if (CheckEyePatch(eyePatch) == kEyePatchPass && B >= 10000) {
                RefinePupils(best.lx, best.ly, best.rx, best.ry, ww, wh, grey);
                AddFaceResult(best.lx, best.ly, best.rx, best.ry);
                added = true;
            }
        }
        // Stops at 12 results, or at the first one when the candidates came from the near misses.
        if (added && (en.faceCount > 11 || (en.nearMisses.fallbackUsed && en.faceCount > 0))) break;
    }

    en.lenientFallbackOnly = false;
    // Results present before this call also count, so they suppress the lenient pair.
    if (en.run.lenient && en.faceCount == 0 && haveLenientPair) {
        AddFaceResult(lenientPair.lx, lenientPair.ly, lenientPair.rx, lenientPair.ry);
        en.lenientFallbackOnly = true;
    }
}

// Moves the first face whose eye patch passes into slot 0. If none passes, the face already there
// stays.
void SelectBestFace() {
    EngineState& en = EngineData();
    GreyPlane& p = en.eyePatch;
    if (p.width() != 25 || p.height() != 25) p.Reset(25, 25);
    int chosen = 0;
    for (int k = 0; k < en.faceCount; ++k) {
        const GreyPlane& g = en.faces[k].greyFacial;
        // Halves columns 0 to 49 and rows 20 to 69 of the grey facial image to 25 x 25, each
        // element the mean of 2 x 2 pixels.
        for (int x = 0; x < 25; ++x)
            for (int y = 0; y < 25; ++y)
                p(x, y) = uint8_t((g(2 * x, 2 * y + 21) + g(2 * x + 1, 2 * y + 21) +
                                   g(2 * x, 2 * y + 20) + g(2 * x + 1, 2 * y + 20)) /
                                  4);
        if (CheckEyePatch(p) == kEyePatchPass) {
            chosen = k;
            break;
        }
    }
    if (chosen != 0) {
        FaceResult& to = en.faces[0];
        const FaceResult& from = en.faces[chosen];
        for (int c = 0; c < 4; ++c)
            to.box[c] = from.box[c];
        to.leftEye = from.leftEye;
        to.rightEye = from.rightEye;
        to.greyFacial = from.greyFacial;
        to.colourFacial = from.colourFacial;
    }
    // Later slots keep their contents but no longer count; a count of 0 stays 0.
    en.faceCount = std::min(en.faceCount, 1);
}

}  // namespace kestrova
