// Verification: flatness tests, highlight removal, local contrast and 6 x 6 block matching over
// the face regions.
#include "engine/Verification.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/Assessment.h"

namespace kestrova {

namespace {
constexpr int kBlock = 6;
constexpr int32_t kBlockCap = 1080;  // 36 pixels x 30

// Corner positions left out of the block grid.
bool BlockLeftOut(int bx, int by) {
    // The cut widens towards the bottom corners. It drops 22 of the 15 x 20 grid positions and
    // leaves 278 blocks.
    if ((bx == 0 || bx == 84) && (by == 0 || by >= 84)) return true;
    if ((bx == 6 || bx == 78) && by >= 102) return true;
    if ((bx == 12 || bx == 72) && by == 114) return true;
    return false;
}
}  // namespace

bool CheckFlatBorders(int width, int height, const GreyPlane& r) {
    // Counts equal neighbours along each border in its ten outermost lines. The limit is the same
    // for all sides although the number of pairs differs: a 90 x 120 plane has 1190 on the left
    // and 890 at the top.
    constexpr int32_t kMaxEqual = 700;
    int32_t a = 0, b = 0, c = 0, d = 0;
    for (int i = 0; i < 10; ++i) {
        for (int y = 0; y + 1 < height; ++y) {
            a += r(i, y) == r(i, y + 1);
            b += r(width - 1 - i, y) == r(width - 1 - i, y + 1);
        }
        for (int x = 0; x + 1 < width; ++x) {
            c += r(x, i) == r(x + 1, i);
            d += r(x, height - 1 - i) == r(x + 1, height - 1 - i);
        }
    }
    return a <= kMaxEqual && b <= kMaxEqual && c <= kMaxEqual && d <= kMaxEqual;
}

bool CheckFlatTopRows(int width, int, const GreyPlane& r) {
    int flat = 0;
    for (int y = 0; y < 40; ++y) {
        int32_t s = 0;
        for (int x = 0; x + 1 < width; ++x)
            s += std::abs(int(r(x, y)) - int(r(x + 1, y)));
        // At width 90 a row has 89 steps, so a flat row changes by about one grey level per step
        // at most on average.
        if (s < 90) ++flat;
    }
    return flat <= 10;
}

void RemoveThinHighlights(int width, int height, GreyPlane& dst, const GreyPlane& src) {
    // The copy is the result wherever nothing is replaced, including both early returns. dst must
    // be a different plane from src, because the tests below need the unmodified neighbours.
    dst = src;
    if (dst.width() != width || dst.height() != height) return;
    // An area holding only near-black and near-white pixels is left as it is.
    bool anyMid = false;
    for (int x = 10; x <= 79 && !anyMid; ++x)
        for (int y = 35; y <= 49; ++y)
            if (src(x, y) >= 10 && src(x, y) <= 245) {
                anyMid = true;
                break;
            }
    if (!anyMid) return;

    for (int x = 1; x <= width - 2; ++x) {
        for (int y = 25; y <= 43; ++y) {
            if (src(x, y) < 144) continue;
            auto across = [&](int row) {
                return int(src(x - 1, row)) + src(x, row) + src(x + 1, row);
            };
            auto down = [&](int col) {
                return int(src(col, y - 1)) + src(col, y) + src(col, y + 1);
            };
            const int c = across(y);
            // A bright line one row thick: grey 160 between rows of 100 gives 480 against 300 on
            // both sides, so the three pixels become 100.
            if (across(y - 1) < c - 30 && across(y + 1) < c - 30)
                for (int i = x - 1; i <= x + 1; ++i)
                    dst(i, y) = uint8_t((int(src(i, y - 1)) + src(i, y + 1)) / 2);
            const int g = down(x);
            // The same test for a vertical line. If both fire, the centre pixel keeps this later
            // value.
            if (down(x - 1) < g - 30 && down(x + 1) < g - 30)
                for (int j = y - 1; j <= y + 1; ++j)
                    dst(x, j) = uint8_t((int(src(x - 1, j)) + src(x + 1, j)) / 2);
        }
    }
}

void StretchLocalContrast(int width, int height, GreyPlane& dst, const GreyPlane& src) {
    if (dst.width() != width || dst.height() != height) dst.Reset(width, height);
    if (width < 1 || height < 1) return;
    // The 7 x 7 window's extremes, taken across the columns first and then down the rows.
    GreyPlane rowMin(width, height), rowMax(width, height);
    // Splitting the window into two passes reads at most 7 + 7 values per pixel instead of 49. At
    // the borders the window is clipped.
    for (int x = 0; x < width; ++x) {
        const int x0 = std::max(0, x - 3), x1 = std::min(width - 1, x + 3);
        for (int y = 0; y < height; ++y) {
            int mn = 255, mx = 0;
            for (int i = x0; i <= x1; ++i) {
                mn = std::min<int>(mn, src(i, y));
                mx = std::max<int>(mx, src(i, y));
            }
            rowMin(x, y) = uint8_t(mn);
            rowMax(x, y) = uint8_t(mx);
        }
    }
    for (int x = 0; x < width; ++x) {
        const uint8_t* cmin = rowMin.column(x);
        const uint8_t* cmax = rowMax.column(x);
        for (int y = 0; y < height; ++y) {
            const int y0 = std::max(0, y - 3), y1 = std::min(height - 1, y + 3);
            int mn = 255, mx = 0;
            for (int j = y0; j <= y1; ++j) {
                mn = std::min<int>(mn, cmin[j]);
                mx = std::max<int>(mx, cmax[j]);
            }
            // A uniform window keeps its grey, as there is no range to stretch. Otherwise, with
            // extremes 50 and 150, grey 100 becomes 50 * 255 / 101 = 126 and grey 150 becomes 252.
            dst(x, y) = mn == mx ? uint8_t(mn) : uint8_t((src(x, y) - mn) * 255 / (mx - mn + 1));
        }
    }
}

void PrepareForMatching(int width, int height, GreyPlane& destination, const GreyPlane& region) {
    GreyPlane smoothed;
    // Highlights go first: a thin bright line left in place would set the maximum of every window
    // it touches and compress the contrast around it.
    RemoveThinHighlights(width, height, smoothed, region);
    StretchLocalContrast(width, height, destination, smoothed);
}

int32_t MatchBlocks(bool quality, const GreyPlane& a, const GreyPlane& b) {
    int64_t sumAll = 0, sumCentral = 0;
    int32_t nAll = 0, nCentral = 0;
    for (int bx = 0; bx <= 84; bx += kBlock) {
        for (int by = 0; by <= 114; by += kBlock) {
            if (BlockLeftOut(bx, by)) continue;
            int32_t best = -1;
            for (int dx = -1; dx <= 1; ++dx) {
                for (int dy = -1; dy <= 1; ++dy) {
                    const int sx = bx + dx, sy = by + dy;
                    // At bx = 84 only dx = -1 remains and at by = 114 only dy = -1. Every block
                    // still has a position to try, so best is never left at -1.
                    if (sx < 0 || sx > 83 || sy < 0 || sy > 113) continue;
                    int32_t sad = 0;
                    for (int m = 0; m < kBlock; ++m) {
                        const uint8_t* ca = a.column(bx + m) + by;
                        const uint8_t* cb = b.column(sx + m) + sy;
                        for (int n = 0; n < kBlock; ++n)
                            sad += std::abs(int(ca[n]) - int(cb[n]));
                    }
                    if (best < 0 || sad < best) best = sad;
                }
            }
            // The cap keeps one badly matching block, such as a covered spot, from outweighing the
            // rest.
            const int32_t d = std::min(best, kBlockCap);
            sumAll += d;
            ++nAll;
            if (bx >= 12 && bx <= 72 && by >= 36 && by <= 96) {
                sumCentral += d;
                ++nCentral;
            }
        }
    }
    // Scales the mean block cost to 0..10000: a mean of 270 is a quarter of the cap and scores
    // 10000 - 2500 = 7500.
    const int32_t allScore = int32_t(10000 - ((sumAll * 1000 / nAll) * 10) / kBlockCap);
    const int32_t centralLoss = int32_t(((sumCentral * 1000 / nCentral) * 10) / kBlockCap);
    const int32_t centralScore = 10000 - centralLoss;
    // Always 320 below centralScore, so it turns negative when the central blocks match worst.
    const int32_t f = 9680 - centralLoss;
    int32_t result;
    if (quality) {
        if (centralScore < 1420)
            result = centralScore < 600 && allScore > 1420 ? f : allScore;
        else
            result = std::max(allScore, f);
    } else {
        // Halving makes a step at the limit: a centralScore of 1420 gives 1100, while 1400 gives
        // 1080 / 2 = 540.
        result = centralScore < 1420 ? f / 2 : f;
    }
    return std::min(result, int32_t(10000));
}

int32_t CompareFacialImages(const GreyPlane& newRegion, const GreyPlane& refRegion) {
    const int w = kFaceRegionWidth, h = kFaceRegionHeight;
    // Judged on the raw regions, because the contrast stretch would alter the flat runs these
    // tests count. One failing region is enough to clear quality for the pair.
    bool quality = CheckFlatBorders(w, h, newRegion) && CheckFlatBorders(w, h, refRegion);
    if (quality) quality = CheckFlatTopRows(w, h, newRegion) && CheckFlatTopRows(w, h, refRegion);
    GreyPlane preparedNew, preparedRef;
    PrepareForMatching(w, h, preparedNew, newRegion);
    PrepareForMatching(w, h, preparedRef, refRegion);
    // Blocks of the first plane stay fixed and are searched for in the second, so swapping the
    // arguments can change the score.
    return MatchBlocks(quality, preparedNew, preparedRef);
}

int32_t VerificationValue(int32_t raw) {
    // Passes zero and negative scores through, which also keeps them away from the square root.
    if (raw <= 1) return raw;
    // The root is truncated before tripling, so values move in steps of 3: raw 1155 gives 33 * 3 =
    // 99, and from 1156 on the result is capped at 100.
    const int32_t value = 3 * int32_t(std::sqrt(double(raw)));
    return value > 100 ? 100 : value;
}

int32_t VerifyFacialImages(const Rgb* probe, const Rgb* reference) {
    GreyPlane probeRegion, referenceRegion;
    ExtractFaceRegion(probe, probeRegion);
    ExtractFaceRegion(reference, referenceRegion);
    return VerificationValue(CompareFacialImages(probeRegion, referenceRegion));
}

}  // namespace kestrova
