// The face search over the detection image: reduction of the photo, the 10-degree turns, the
// window scan with pre-filter and cascade, candidate merging and the near-miss list.
//
// The reduction's sums are 64-bit and its counts 32-bit, and every size product is taken in 64
// bits, so photos of any size up to the kit's pixel limit reduce to the intended detection image.
#include <algorithm>
#include <vector>

#include "engine/EngineState.h"

namespace kestrova {

namespace {

// Finds face windows in a reduced copy of the working photo and leaves them in the engine's
// candidate array. RunFaceSearch drives it: reduce, scan upright, scan two turned copies while
// there is still no candidate, and finally promote the near misses. The functions pass planes,
// candidates and near misses through EngineData(), and reduction and rotation share the same sum
// and count planes. The search clears the near misses but not the candidates, so call
// ClearFaceCandidates first for a fresh search; candidates left over would also suppress the
// turns.
constexpr int32_t kSin10 = 17365;  // sin 10 degrees x 100000
constexpr int32_t kCos10 = 98480;  // cos 10 degrees x 100000

// Any code other than 0 or 2 starts at 36. A smaller first side finds smaller faces but adds scan
// rounds with many more windows.
int FirstSide(int startSizeCode) {
    switch (startSizeCode) {
        case 0:
            return 48;
        case 2:
            return 24;
        default:
            return 36;
    }
}

}  // namespace

DetectionImage& GetDetectionImage() {
    return EngineData().detection;
}
FaceCandidate* FaceCandidates() {
    return EngineData().candidates;
}
int FaceCandidateCount() {
    return EngineData().candidateCount;
}
void SetFaceCandidateCount(int count) {
    EngineData().candidateCount = std::clamp(count, 0, kMaxFaceCandidates);
}

void ClearFaceCandidates() {
    EngineState& e = EngineData();
    e.candidateCount = 0;
    // Only the merge state is reset; the old rectangles stay in the array until AddFaceCandidate
    // overwrites them.
    for (FaceCandidate& c : e.candidates) {
        c.fallback = false;
        c.mergedCount = 0;
        c.sumX0 = c.sumX1 = c.sumY0 = c.sumY1 = 0;
    }
}

NearMissList& GetNearMissList() {
    return EngineData().nearMisses;
}

void ClearNearMissList() {
    NearMissList& list = EngineData().nearMisses;
    list.count = 0;
    // Progress is 0 or more for an evaluated window, so -10000 marks an entry as unfilled.
    for (NearMiss& m : list.entries)
        m.progress = -10000;
    list.fallbackUsed = false;
}

FaceSearchRun& GetFaceSearchRun() {
    return EngineData().run;
}

DetectionSize ComputeDetectionSize(int64_t w, int64_t h) {
    return ComputeDetectionSize(w, h, kDetectionMaxWidth, kDetectionMaxHeight);
}

DetectionSize ComputeDetectionSize(int64_t w, int64_t h, int maxWidth, int maxHeight) {
    DetectionSize out;
    if (w < 1 || h < 1) return out;
    if (w <= maxWidth && h <= maxHeight) {
        out.width = int32_t(w);
        out.height = int32_t(h);
        out.ratio = kScaleUnit;
    } else if (w * 100000 / h < 133333) {
        int64_t r = int64_t(maxHeight) * 100000 / h;
        int64_t W = w * maxHeight / h;
        if ((w - 1) * r / 100000 > W - 1) ++W;
        out.width = int32_t(W);
        out.height = maxHeight;
        out.ratio = int32_t(r);
    } else {
        int64_t r = int64_t(maxWidth) * 100000 / w;
        int64_t H = h * maxWidth / w;
        if ((h - 1) * r / 100000 > H - 1) ++H;
        out.width = maxWidth;
        out.height = int32_t(H);
        out.ratio = int32_t(r);
    }
    return out;
}

int32_t BuildDetectionImage(int maxWidth, int maxHeight) {
    EngineState& e = EngineData();
    const WorkingImage& work = e.working;
    DetectionImage& d = e.detection;
    if (work.width < 1 || work.height < 1) return kScaleUnit;
    const int64_t w = work.width, h = work.height;
    DetectionSize size = ComputeDetectionSize(w, h, maxWidth, maxHeight);
    const int W = size.width, H = size.height;
    const int64_t r = size.ratio;
    if (d.width != W || d.height != H || d.image.width() != W || d.image.height() != H)
        CreateDetectionImage(d, W, H);

    if (W == w && H == h) {
        for (int x = 0; x < W; ++x)
            std::copy(work.grey.column(x), work.grey.column(x) + H, d.image.column(x));
    } else if (w % W == 0 && h % H == 0) {
        // Block X, Y starts at (X w / W, Y h / H) = (X bw, Y bh). The block sums of one column
        // of blocks at a time, so that no plane of sums is touched (614 KB, 150 page faults on a
        // 640 x 480 photo).
        const int64_t bw = w / W, bh = h / H, area = bw * bh;
        const uint64_t reciprocal = MeanReciprocal(uint64_t(area));
        std::vector<int64_t> sums(static_cast<std::size_t>(H));
        int64_t* sum = sums.data();
        for (int X = 0; X < W; ++X) {
            std::fill(sum, sum + H, int64_t(0));
            for (int64_t x = X * bw; x < X * bw + bw; ++x) {
                const uint8_t* col = work.grey.column(int(x));
                if (bh == 2) {  // a 640 x 480 photo
                    for (int Y = 0; Y < H; ++Y)
                        sum[Y] += col[2 * Y] + col[2 * Y + 1];
                    continue;
                }
                for (int Y = 0; Y < H; ++Y) {
                    const uint8_t* p = col + Y * bh;
                    int64_t s = 0;
                    for (int64_t y = 0; y < bh; ++y)
                        s += p[y];
                    sum[Y] += s;
                }
            }
            uint8_t* out = d.image.column(X);
            for (int Y = 0; Y < H; ++Y)
                out[Y] =
                    uint8_t(uint64_t(area) < kMeanMaxCount ? MeanBy(uint64_t(sum[Y]), reciprocal)
                                                           : sum[Y] / area);
        }
    } else {
        // Every working pixel adds to (x r / 100000, y r / 100000) (the last row and column
        // taking what lies beyond). The row of y rises with y, so every detection row gathers
        // one run of working rows, the same in every column: rowStart[Y] to rowStart[Y + 1].
        // A cell's count is its column's share of working columns times its row's of rows.
        std::vector<int32_t> rowStart(std::size_t(H) + 1, 0), columnCount(std::size_t(W), 0);
        {
            int64_t Y = 0, next = 100000;  // the row changes when y r reaches next
            int64_t yr = 0;
            for (int64_t y = 0; y < h; ++y, yr += r) {
                while (yr >= next) {
                    ++Y;
                    next += 100000;
                }
                ++rowStart[std::size_t(std::min<int64_t>(Y, H - 1)) + 1];
            }
            for (int Y1 = 0; Y1 < H; ++Y1)
                rowStart[std::size_t(Y1) + 1] += rowStart[std::size_t(Y1)];
        }
        // The column of x rises with x as well: one detection column's sums are gathered at a
        // time and the column is written once its working columns are in, so that no sum plane
        // is touched.
        std::vector<int64_t> sums(std::size_t(H), 0);
        int64_t* sum = sums.data();
        auto put = [&](int X) {
            int32_t* count = d.count.column(X);
            uint8_t* out = d.image.column(X);
            for (int Y = 0; Y < H; ++Y) {
                count[Y] = int32_t(int64_t(columnCount[std::size_t(X)]) *
                                   (rowStart[std::size_t(Y) + 1] - rowStart[std::size_t(Y)]));
                const int64_t n = count[Y];
                out[Y] = uint8_t(sum[Y] / (n == 0 ? 1 : n));
                sum[Y] = 0;
            }
        };
        int done = 0;  // the detection columns written
        for (int64_t x = 0; x < w; ++x) {
            const int X = int(std::min<int64_t>(x * r / 100000, W - 1));
            while (done < X)
                put(done++);
            ++columnCount[std::size_t(X)];
            const uint8_t* col = work.grey.column(int(x));
            for (int Y = 0; Y < H; ++Y) {
                int64_t s = 0;
                for (int32_t y = rowStart[std::size_t(Y)]; y < rowStart[std::size_t(Y) + 1]; ++y)
                    s += col[y];
                sum[Y] += s;
            }
        }
        while (done < W)
            put(done++);
    }
    d.scaleRatio = int32_t(r);
    d.scaleUnit = kScaleUnit;
    return int32_t(r);
}

// Turns the image about its centre by throwing source samples forward. Each pixel is sampled at 2
// x 2 half-pixel steps, which leaves few targets empty, and each target takes the mean of what
// reached it. The engine's sum and count planes serve as scratch space, so their earlier contents
// are lost.
void RotateDetectionImage(int sign, int W, int H, const GreyPlane& detection, GreyPlane& rotated) {
    if (W < 1 || H < 1) return;
    DetectionImage& d = EngineData().detection;
    if (d.sum.width() != W || d.sum.height() != H) {
        d.sum.Reset(W, H);
        d.count.Reset(W, H);
    } else {
        d.sum.Fill(0);
        d.count.Fill(0);
    }
    if (rotated.width() != W || rotated.height() != H) rotated.Reset(W, H);
    const int64_t s = sign >= 0 ? kSin10 : -kSin10;
    const int64_t Wc = W / 2, Hc = H / 2;
    // Along a column of samples the numerators of X and Y change by -s and by cos 10: each
    // quotient is carried with its remainder instead of divided afresh. The quotients are taken
    // rounded down, not toward zero: they differ only below 0, where both are clamped to 0.
    constexpr int64_t kDivisor = 200000;
    // For n = -1, the language's division gives quotient 0 and remainder -1; the correction turns
    // them into -1 and 199999, so the remainder stays within 0..199999 as the carrying below
    // needs.
    auto floorDiv = [](int64_t n, int64_t& remainder) {
        int64_t q = n / kDivisor, r = n % kDivisor;
        if (r < 0) {
            r += kDivisor;
            --q;
        }
        remainder = r;
        return q;
    };
    for (int64_t i = 0; i < 2 * W; ++i) {
        const uint8_t* source = detection.column(int(i / 2));
        int64_t rx = 0, ry = 0;
        // The constants keep the centre fixed: 3040 is 2 * (100000 - 98480), and at i = 2 Wc, j =
        // 2 Hc the two quotients are exactly Wc and Hc.
        int64_t qx = floorDiv(kCos10 * i + 3040 * Wc + 2 * s * Hc, rx);
        int64_t qy = floorDiv(s * i - 2 * s * Wc + 3040 * Hc, ry);
        for (int64_t j = 0; j < 2 * H; ++j) {
            const int X = int(std::clamp<int64_t>(qx, 0, W - 1));
            const int Y = int(std::clamp<int64_t>(qy, 0, H - 1));
            // Samples turned out of the plane were clamped, so they add to the border pixels
            // instead of being lost.
            d.sum(X, Y) += source[j / 2];
            d.count(X, Y) += 1;
            rx -= s;  // |s| < kDivisor: the quotient moves by one at most
            if (rx < 0) {
                rx += kDivisor;
                --qx;
            } else if (rx >= kDivisor) {
                rx -= kDivisor;
                ++qx;
            }
            // The cosine is positive and below the divisor, so one upward carry is enough.
            ry += kCos10;
            if (ry >= kDivisor) {
                ry -= kDivisor;
                ++qy;
            }
        }
    }
    // Most positions got a few samples: their means divide by a tabled exact reciprocal.
    constexpr int kTabled = 64;
    // Entry 0 is never set; the n == 0 test below comes first and writes black for targets without
    // samples.
    uint64_t reciprocal[kTabled];
    for (int n = 1; n < kTabled; ++n)
        reciprocal[n] = MeanReciprocal(uint64_t(n));
    for (int X = 0; X < W; ++X)
        for (int Y = 0; Y < H; ++Y) {
            const int64_t n = d.count(X, Y), sum = d.sum(X, Y);
            rotated(X, Y) = uint8_t(n == 0        ? 0
                                    : n < kTabled ? MeanBy(uint64_t(sum), reciprocal[n])
                                                  : sum / n);
        }
}

// Undoes RotateDetectionImage when given the same sign and the centre used there. With sign +1 and
// centre (160, 120), the point (260, 120) gives 258.48 and 102.635, so it goes back to (258, 103).
void RotatePointBack(int sign, int& x, int& y, int cx, int cy) {
    const int64_t s = sign >= 0 ? kSin10 : -kSin10;
    const int64_t X = x, Y = y;
    int64_t nx = DivRoundHalfDown((Y - cy) * s + X * kCos10 + int64_t(cx) * 1520, 100000);
    int64_t ny = DivRoundHalfDown((Y - cy) * kCos10 - (X - cx) * s + int64_t(cy) * 100000, 100000);
    x = int(nx);
    y = int(ny);
}

int AddFaceCandidate(int rotationPass, int x0, int x1, int y0, int y1, bool fallback) {
    EngineState& e = EngineData();
    bool anyClose = false;
    for (int k = 0; k < e.candidateCount; ++k) {
        FaceCandidate& c = e.candidates[k];
        int64_t distance = int64_t(std::abs(c.x0 - x0)) + std::abs(c.x1 - x1) +
                           std::abs(c.y0 - y0) + std::abs(c.y1 - y1);
        // The four edge differences together must stay below the new window's side minus 1. For a
        // window of side 36 the limit is 35: a same-sized candidate shifted by 8 both ways has
        // distance 32 and merges, while a shift of 9 gives 36 and does not.
        if (distance >= int64_t(x1) - x0) continue;
        anyClose = true;
        // A close candidate of the other kind is left alone, but anyClose is already set, so the
        // window gets no entry of its own either.
        if (c.fallback != fallback) continue;
        c.sumX0 += x0;
        c.sumX1 += x1;
        c.sumY0 += y0;
        c.sumY1 += y1;
        c.mergedCount += 1;
        // The average comes from the full sums, not from the previous average, so truncation
        // errors do not build up. The loop goes on, so one window can merge into several
        // candidates.
        c.x0 = c.sumX0 / c.mergedCount;
        c.x1 = c.sumX1 / c.mergedCount;
        c.y0 = c.sumY0 / c.mergedCount;
        c.y1 = c.sumY1 / c.mergedCount;
        c.rotationPass = rotationPass;
    }
    // With a full array, merging above still works, but no new entry is made.
    if (anyClose || e.candidateCount >= kMaxFaceCandidates) return e.candidateCount;
    FaceCandidate& c = e.candidates[e.candidateCount];
    c.x0 = c.sumX0 = x0;
    c.x1 = c.sumX1 = x1;
    c.y0 = c.sumY0 = y0;
    c.y1 = c.sumY1 = y1;
    c.mergedCount = 1;
    c.rotationPass = rotationPass;
    c.fallback = fallback;
    return ++e.candidateCount;
}

void OfferNearMiss(int x0, int x1, int y0, int y1, int32_t progress, int rotationPass) {
    NearMissList& list = EngineData().nearMisses;
    int pos = 0;
    if (list.count > 0) {
        pos = -1;
        // Entries are kept with the highest progress first, and an equal newcomer goes ahead. With
        // 6000 and 4000 listed, an offer of 4000 takes the second place, while 3500 is dropped
        // even if there is room.
        for (int k = 0; k < list.count; ++k)
            if (list.entries[k].progress <= progress) {
                pos = k;
                break;
            }
        if (pos < 0) return;
    }
    // Shifts from the end so that no entry is overwritten before it is copied; in a full list the
    // last one falls out.
    for (int k = std::min(list.count, kMaxNearMisses - 1); k > pos; --k)
        list.entries[k] = list.entries[k - 1];
    list.entries[pos] = NearMiss{x0, x1, y0, y1, progress, rotationPass};
    list.count = std::min(list.count + 1, kMaxNearMisses);
}

bool ScanForFaces(int W, int H, const Int32Plane& integral) {
    EngineState& e = EngineData();
    const int before = e.candidateCount;
    int s = FirstSide(e.run.startSizeCode);
    bool ended = false;
    do {
        // The cascade and the pre-filter are set up for one side and table height, so both are
        // renewed whenever s changes.
        e.cascade.Select(s, integral.height());
        const CompiledPreFilter preFilter(s, integral.height());
        // A lenient run takes steps half as long: at s = 48 it moves by 2 pixels instead of 4.
        int step = std::max(e.run.lenient ? s / 24 : s / 12, 1);
        // A margin of a third of the side is kept at each border: for s = 48 and W = 320, x runs
        // from 16 to below 256.
        for (int x = s / 3; !ended && x < W - s / 3 - s; x += step)
            for (int y = s / 3; y < H - s / 3 - s; y += step) {
                // x, y >= s / 3 >= 8: every corner either reads lies inside the plane.
                if (!preFilter.Passes(x, y, integral)) continue;
                int32_t progress = 0;
                if (e.cascade.EvaluateWindow(x, y, integral, progress)) {
                    AddFaceCandidate(e.run.rotationPass, x, x + s - 1, y, y + s - 1, false);
                    if (e.candidateCount >= kMaxFaceCandidates) {
                        // The break leaves only the y loop; the flag stops the x loop and the
                        // growth of s.
                        ended = true;
                        break;
                    }
                }
                // Accepted windows reach this test too, but RunFaceSearch falls back on the list
                // only when there is no candidate at all.
                if (progress > 3000 && e.candidateCount < kMaxFaceCandidates)
                    OfferNearMiss(x, x + s - 1, y, y + s - 1, progress, e.run.rotationPass);
            }
        // Grows by a tenth, truncated: 36, 39, 42, 46, 50. From 24 upward each round adds at least
        // 2, so the loop ends.
        s = s * 110 / 100;
    } while (!ended && s < 4 * W / 5 && s < 4 * H / 5);
    return e.candidateCount > before;
}

void RunFaceSearch(int maxWidth, int maxHeight) {
    EngineState& e = EngineData();
    BuildDetectionImage(maxWidth, maxHeight);
    ClearNearMissList();
    DetectionImage& d = e.detection;
    const int W = d.width, H = d.height;
    if (W < 1 || H < 1 || e.cascade.stageCount() < 1) return;

    e.run.rotationPass = 0;
    IntegralImage(W, H, d.image, d.integral);
    ScanForFaces(W, H, d.integral);
    for (int pass = 1; pass <= 2 && e.candidateCount == 0; ++pass) {
        e.run.rotationPass = pass;
        RotateDetectionImage(pass == 1 ? +1 : -1, W, H, d.image, d.rotated);
        IntegralImage(W, H, d.rotated, d.integral);
        ScanForFaces(W, H, d.integral);
    }
    NearMissList& list = e.nearMisses;
    if (e.candidateCount == 0 && list.count > 0) {
        for (int k = 0; k < list.count; ++k) {
            const NearMiss& m = list.entries[k];
            AddFaceCandidate(m.rotationPass, m.x0, m.x1, m.y0, m.y1, true);
        }
        list.fallbackUsed = true;
    }
}

}  // namespace kestrova
