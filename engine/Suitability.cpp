// The suitability checks. Means are truncating integer divisions over the stated pixel counts;
// every region lies inside the 120 x 160 layout.
#include "engine/Suitability.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace kestrova {

namespace {

// Sum of E over the inclusive rectangle x0..x1, y0..y1.
int32_t SumRect(const GreyPlane& plane, int x0, int x1, int y0, int y1) {
    int32_t sum = 0;
    for (int x = x0; x <= x1; ++x) {
        // Even the whole 120 x 160 plane sums to at most 4,896,000, so int32_t cannot overflow; an
        // empty range gives 0.
        const uint8_t* column = plane.column(x);
        for (int y = y0; y <= y1; ++y)
            sum += column[y];
    }
    return sum;
}

int32_t RowSum(const GreyPlane& plane, int x0, int x1, int y) {
    int32_t sum = 0;
    for (int x = x0; x <= x1; ++x)
        sum += plane(x, y);
    return sum;
}

// One side's cheek contour walk. inner is the column nearest the face centre, outer the one
// nearest the edge; step is -1 for the left side (walking outward is leftward) and +1 for the
// right.
int ContourColumn(const GreyPlane& G, const GreyPlane& E, int inner, int outer, int step,
                  int bandTop, int bandBottom) {
    // Each side has 25 columns: 42 down to 18 on the left, 78 up to 102 on the right. They are
    // walked twice, first for the average and peak edge, then to stop at a column judged against
    // them.
    const int columns = (outer - inner) * step + 1;
    // Hands visit each column's mean E over the band and the row just below it. The band starts at
    // rows 96..104 and climbs one row after each column divisible by 3, reaching 88..96 at the
    // outer column. A visit that returns true ends the walk; -1 means none did.
    auto walk = [&](auto&& visit) {
        int top = bandTop, bottom = bandBottom;
        for (int x = inner;; x += step) {
            const int32_t m = SumRect(E, x, x, top, bottom) / (bottom - top + 1);
            const int below = bottom + 1;
            if (visit(x, m, below)) return x;
            if (x % 3 == 0) {
                --top;
                --bottom;
            }
            if (x == outer) return -1;
        }
    };

    int32_t sum = 0, peak = 0;
    walk([&](int, int32_t m, int) {
        sum += m;
        peak = std::max(peak, m);
        return false;
    });
    const int32_t avg = sum / columns;
    // An average of 40 puts the limit at 90. An average of 110 would put it at 247 and is held to
    // 230.
    const int32_t strongLimit = std::min<int32_t>(9 * avg / 4, 230);

    // Weighted points between inner and outer, so one formula serves both directions: gate is
    // column 28 on the left and 91 on the right, peakLimit 36 and 84, nearLimit 26 and 94.
    const int gate = (3 * inner + 4 * outer) / 7;
    const int peakLimit = (outer + 3 * inner) / 4;
    const int nearLimit = (inner + 2 * outer) / 3;
    // "Outward of" a column means nearer the edge than it.
    auto outwardOf = [&](int x, int limit) { return step < 0 ? x < limit : x > limit; };
    auto inwardOf = [&](int x, int limit) { return step < 0 ? x > limit : x < limit; };

    const int stop = walk([&](int x, int32_t m, int below) {
        // Inward of the gate, a column whose grey just below the band differs by less than 4 from
        // its left neighbour cannot stop the walk, however strong its edge.
        if (inwardOf(x, gate) && std::abs(int(G(x, below)) - int(G(x - 1, below))) < 4)
            return false;
        // The demand eases outward: past a quarter of the way a column must equal the peak, past
        // two thirds 6/7 of it will do (60 for a peak of 70). A column above strongLimit stops the
        // walk wherever the gate lets it.
        return (outwardOf(x, peakLimit) && m >= peak) ||
               (outwardOf(x, nearLimit) && m >= 6 * peak / 7) || m > strongLimit;
    });
    // Without a contour the outer column stands in, so the caller still gets a column in range.
    return stop < 0 ? outer : stop;
}

}  // namespace

void CrownRegionColour(const ColourPlane& colour, const GreyPlane& E, int x0, int x1ExclusiveEnd,
                       int y0, int y1ExclusiveEnd, int32_t out[3]) {
    int32_t sum[3] = {0, 0, 0};
    int32_t count = 0;
    for (int x = x0; x < x1ExclusiveEnd; ++x) {
        for (int y = y0; y < y1ExclusiveEnd; ++y) {
            const Rgb p = colour(x, y);
            sum[0] += p.red;
            sum[1] += p.green;
            sum[2] += p.blue;
            ++count;
        }
    }
    for (int c = 0; c < 3; ++c)
        out[c] = count ? sum[c] / count : 0;
    // The largest of the three means is compared with red alone: with means 120, 90 and 80, a
    // pixel of red 130 is left out below whatever its green and blue.
    const int32_t largest = std::max({out[0], out[1], out[2]});

    int32_t refined[3] = {0, 0, 0};
    int32_t refinedCount = 0;
    for (int x = x0; x < x1ExclusiveEnd; ++x) {
        for (int y = y0; y < y1ExclusiveEnd; ++y) {
            const Rgb p = colour(x, y);
            if (E(x, y) < 32 || p.red > largest) continue;
            refined[0] += p.red;
            refined[1] += p.green;
            refined[2] += p.blue;
            ++refinedCount;
        }
    }
    // If no pixel qualifies, the plain means of the first pass stay in out.
    if (refinedCount > 0)
        for (int c = 0; c < 3; ++c)
            out[c] = refined[c] / refinedCount;
}

namespace {

int32_t ColourDistance(const int32_t a[3], const int32_t b[3]) {
    return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
}

}  // namespace

int FramingHeadTop(int W, int H, const GreyPlane& E) {
    const int x0 = W / 4, x1 = 3 * W / 4;
    for (int y = 0; y <= H / 3; ++y)
        if (RowSum(E, x0, x1, y) / (x1 - x0 + 1) > 6) return y;
    return H / 3;
}

int FramingContentBottom(int W, int H, const GreyPlane& E) {
    const int x0 = W / 5, x1 = 4 * W / 5;
    // Searching upward makes the first hit the lowest row with content. Over these 73 columns a
    // row needs an E sum of at least 365.
    for (int y = H - 1; y >= 2 * H / 3; --y)
        if (RowSum(E, x0, x1, y) / (x1 - x0 + 1) > 4) return y;
    return 2 * H / 3;
}

bool CheckFraming(int W, int H, const GreyPlane& E) {
    const int top = FramingHeadTop(W, H, E);
    const int bottom = FramingContentBottom(W, H, E);
    // The joint limit can fail what the single ones accept: top 30 and bottom 140 both pass, but
    // 30 + 19 = 49 margin rows exceed 40.
    return top <= H / 5 && bottom >= 6 * H / 7 && top + (H - 1 - bottom) <= H / 4;
}

bool CheckQuietCorners(int W, int H, const GreyPlane& E) {
    constexpr int32_t kBusy = 16000;
    // The top strips hold 400 pixels and the edge strips 530 under the same limit, so the edge
    // strips must be quieter on average. The strips overlap in the corners, where pixels count
    // twice.
    const int32_t sums[4] = {
        SumRect(E, 0, W / 3 - 1, 0, H / 16 - 1),
        SumRect(E, W - W / 3, W - 1, 0, H / 16 - 1),
        SumRect(E, 0, W / 12 - 1, 0, H / 3 - 1),
        SumRect(E, W - W / 12, W - 1, 0, H / 3 - 1),
    };
    return std::all_of(std::begin(sums), std::end(sums), [](int32_t s) { return s < kBusy; });
}

int HeadBandRow(int W, int H, const GreyPlane& E, const GreyPlane& G) {
    const int x0 = 2 * W / 5, x1End = 3 * W / 5;
    int32_t best = 0;
    int limit = H / 5;
    // Window sums that never fall would carry the walk past the last row; it ends there.
    for (int y0 = H / 10; y0 < limit && y0 + 3 < H; ++y0) {
        int32_t sum = 0;
        for (int x = x0; x < x1End; ++x)
            for (int y = y0; y <= y0 + 3; ++y)
                if (G(x, y) >= 32 && E(x, y) > 32) sum += E(x, y);
        // limit is both the loop's end and the result. Each window that does not fall moves it to
        // y0 + 2, which admits exactly one more window; a lower sum leaves it alone and the loop
        // runs out. Equal sums count as not falling, so an edgeless plane ends at 158.
        if (sum >= best) {
            best = sum;
            limit = y0 + 2;
        }
    }
    return limit;
}

PixelCount BusyAboveHead(int W, const GreyPlane& G, const GreyPlane& E, int T) {
    PixelCount c;
    for (int x = 1; x <= W - 2; ++x) {
        for (int y = 0; y < T; ++y) {
            // Dark pixels count in total though they cannot be busy, so a dark area lowers the
            // busy share.
            ++c.total;
            if (G(x, y) >= 32 && E(x, y) > 128) ++c.busy;
        }
    }
    return c;
}

PixelCount BusySideStrip(int H, const GreyPlane& G, const GreyPlane& E, int T, int xa, int xb) {
    // With T at 40 or beyond this upper range is empty and just rows 80..119 count. Unlike the
    // lower range, it has no grey test.
    const int end = std::min(T + 10, H / 4);
    PixelCount c;
    for (int x = xa; x <= xb; ++x) {
        for (int y = T; y < end; ++y) {
            ++c.total;
            if (E(x, y) > 128) ++c.busy;
        }
        for (int y = H / 2; y < 3 * H / 4; ++y) {
            ++c.total;
            if (G(x, y) >= 32 && E(x, y) > 128) ++c.busy;
        }
    }
    return c;
}

bool CheckBackground(int W, int H, const GreyPlane& E, const GreyPlane& G) {
    if (CheckQuietCorners(W, H, E)) return true;
    const int T = HeadBandRow(W, H, E, G);
    const PixelCount above = BusyAboveHead(W, G, E, T);
    // The limit is about 30% busy here and 37.5% in a side strip. With T = 18 there are 2124
    // pixels above: 637 busy ones give 2123 and pass, 638 give 2126 and fail.
    if (above.busy * 10 / 3 > above.total) return false;
    auto quiet = [](const PixelCount& c) { return c.busy * 8 / 3 <= c.total; };
    return quiet(BusySideStrip(H, G, E, T, 1, W / 12 - 1)) &&
           quiet(BusySideStrip(H, G, E, T, W - W / 12, W - 2));
}

int32_t LightingBrightMean(const GreyPlane& G, int x0, int x1End, int H) {
    int32_t sum = 0, count = 0;
    for (int x = x0; x < x1End; ++x)
        for (int y = H / 4; y < 3 * H / 4; ++y) {
            sum += G(x, y);
            ++count;
        }
    // The column range must not be empty. Averaging again from this mean upward keeps dark parts
    // out: values 10, 10, 100 and 200 have mean 80 but bright mean 150.
    const int32_t m = sum / count;
    int32_t brightSum = 0, brightCount = 0;
    for (int x = x0; x < x1End; ++x)
        for (int y = H / 4; y < 3 * H / 4; ++y)
            if (G(x, y) >= m) {
                brightSum += G(x, y);
                ++brightCount;
            }
    return brightSum / brightCount;  // the largest value is always at or above the mean
}

bool CheckLightingBalance(int W, int H, const GreyPlane& G) {
    const int32_t right = LightingBrightMean(G, 2 * W / 3, W - 1, H);
    const int32_t left = LightingBrightMean(G, 0, W / 3, H);
    // Both conditions are needed: 215 against 120 fails, while 205 against 100 passes because
    // neither side is above 210.
    return !((right > 210 || left > 210) && std::abs(right - left) > 92);
}

int MeasureContourSymmetry(int W, int H, const GreyPlane& G, const GreyPlane& E, int* leftColumn,
                           int* rightColumn) {
    const int bandTop = 12 * H / 20, bandBottom = 13 * H / 20;
    const int xL = ContourColumn(G, E, 7 * W / 20, 3 * W / 20, -1, bandTop, bandBottom);
    const int xR = ContourColumn(G, E, 13 * W / 20, 17 * W / 20, +1, bandTop, bandBottom);
    if (leftColumn) *leftColumn = xL;
    if (rightColumn) *rightColumn = xR;
    // xR is mirrored before comparing: xL = 30 and xR = 92 give |30 - 27| = 3. Two walks that find
    // no contour give 18 and 102, so d = 1.
    const int d = std::abs(xL - (W - 1 - xR));
    if (d > 10) return -1;
    if (d <= W / 16) return 1;
    return 0;
}

bool CheckSymmetry(int W, int H, const GreyPlane& G, const GreyPlane& E) {
    if (!CheckLightingBalance(W, H, G)) return false;
    const int r = MeasureContourSymmetry(W, H, G, E);
    if (r != 0) return r == 1;

    constexpr int kPairs = 16;
    const int y0 = 88, y1End = H - 50;
    auto left = [&](int k) { return 32 + k; };
    // The columns of a pair add up to W - 1: 32 with 87, up to 47 with 72. Rows 88..109 make 352
    // pixels a side.
    auto right = [&](int k) { return W - 33 - k; };

    int32_t sumL = 0, sumR = 0, pixels = 0;
    for (int k = 0; k < kPairs; ++k)
        for (int y = y0; y < y1End; ++y) {
            sumL += E(left(k), y);
            sumR += E(right(k), y);
            ++pixels;
        }
    const int32_t eL = sumL / pixels, eR = sumR / pixels;

    int32_t countL = 0, countR = 0, sumDE = 0, sumDG = 0, n = 0;
    for (int k = 0; k < kPairs; ++k)
        for (int y = y0; y < y1End; ++y) {
            const int a = left(k), b = right(k);
            // Each side is counted against its own mean, and dark pixels are still included at
            // this point.
            if (E(a, y) >= eL) ++countL;
            if (E(b, y) >= eR) ++countR;
            if (G(a, y) < 64 || G(b, y) < 64) continue;
            const int32_t dE = std::abs(int(E(a, y)) - int(E(b, y)));
            // Smaller differences add nothing, yet their pixels count in n and so lower avgDE.
            if (dE > 32) sumDE += dE;
            sumDG += std::abs(int(G(a, y)) - int(G(b, y)));
            ++n;
        }
    const int32_t avgDE = n > 0 ? sumDE / n : 0;
    const int32_t avgDG = n > 0 ? sumDG / n : 0;

    const int outRows = (H - 60) - y0;
    const int32_t outL = SumRect(E, 0, W / 4 - 1, y0, H - 61) / (W / 4 * outRows);
    const int32_t outR = SumRect(E, W - W / 4, W - 1, y0, H - 61) / (W / 4 * outRows);

    // A second pass is needed because avgDG must be known first. Only differences above it enter
    // avgBig; if all are equal, none does and avgBig is 0.
    int32_t sumBig = 0, countBig = 0;
    for (int k = 0; k < kPairs; ++k)
        for (int y = y0; y < y1End; ++y) {
            const int a = left(k), b = right(k);
            if (G(a, y) < 64 || G(b, y) < 64) continue;
            const int32_t dG = std::abs(int(G(a, y)) - int(G(b, y)));
            if (dG > avgDG) {
                sumBig += dG;
                ++countBig;
            }
        }
    const int32_t avgBig = countBig > 0 ? sumBig / countBig : 0;

    if (avgBig > 82 && avgDE > 58) return false;
    if (avgBig > 60 && std::abs(countL - countR) > 48) return false;
    if (avgDE > 68) return false;
    // One outer strip must be weak and the other more than twice as strong, such as 12 and 25.
    if (avgBig > 40 && ((outL < 30 && outR > 2 * outL) || (outR < 30 && outL > 2 * outR)))
        return false;
    return true;
}

bool FindCrownTexture(int W, int H, const GreyPlane& E) {
    const int x0 = W / 4, x1 = 3 * W / 4;
    const int columns = x1 - x0 + 1;
    const int topRows = H / 5 + 1;
    auto rowSum = [&](int y) { return RowSum(E, x0, x1, y); };
    auto rowMean = [&](int y) { return rowSum(y) / columns; };

    int32_t topSum = 0;
    for (int y = 0; y < topRows; ++y)
        topSum += rowMean(y);
    const int32_t avgTop = topSum / topRows;

    // j becomes the first row whose mean reaches a third of the average. The strongest row always
    // does, so the search succeeds.
    int j = topRows;
    for (int y = 0; y < topRows; ++y)
        if (rowMean(y) >= avgTop / 3) {
            j = y;
            break;
        }

    int32_t S = 0;
    for (int y = H / 4; y >= j; --y)
        S += rowMean(y);
    int k = j - 1;
    for (int y = H / 4; y >= j; --y)
        if (rowSum(y) >= S / 3) {
            k = y;
            break;
        }
    if (std::abs(k - j) <= 21) return true;

    // Spans of more than 21 rows are searched from a third of the way down: j = 6 and k = 36 give
    // rows 16..36.
    const int l = (k + 2 * j) / 3;
    for (int r = l; r <= k; ++r) {
        if (r - 6 < 0 || r + 6 >= H) continue;
        for (int c = W / 5; c <= 4 * W / 5; ++c) {
            if (c - 6 < 0 || c + 6 >= W) continue;
            const int32_t u = SumRect(E, c - 6, c + 6, r - 6, r + 6) / 169;
            if (u <= 19) continue;
            // For u = 100, bright is 120 or more and middle 21 to 79; pixels near the mean belong
            // to neither. The cap of 250 keeps bright reachable, since values above 252 are
            // skipped.
            const int32_t brightFrom = std::min<int32_t>(6 * u / 5, 250);
            const int32_t middleAbove = std::max<int32_t>(u / 5, 5);
            const int32_t middleBelow = std::max<int32_t>(4 * u / 5, 5);
            int32_t valid = 0, bright = 0, middle = 0;
            for (int x = c - 6; x <= c + 6; ++x)
                for (int y = r - 6; y <= r + 6; ++y) {
                    const int32_t v = E(x, y);
                    if (v > 252) continue;
                    ++valid;
                    if (v >= brightFrom) ++bright;
                    if (v > middleAbove && v < middleBelow) ++middle;
                }
            // Both classes together must exceed 12/17 of the valid pixels, in nearly equal
            // numbers: of 169 valid, 65 bright and 55 middle pass. One such window is enough.
            if (valid * 12 < (middle + bright) * 17 && std::abs(bright - middle) < 14) return true;
        }
    }
    return false;
}

CrownStrip MeasureCrownStrip(const ColourPlane& colour, const GreyPlane& G) {
    constexpr int sx0 = 55, sx1 = 64, sy0 = 20, sy1 = 59;
    constexpr int32_t kStripPixels = (sx1 - sx0 + 1) * (sy1 - sy0 + 1);
    int32_t sumG = 0, sumChroma = 0;
    for (int x = sx0; x <= sx1; ++x)
        for (int y = sy0; y <= sy1; ++y) {
            sumG += G(x, y);
            if (G(x, y) > 64) {
                const Rgb p = colour(x, y);
                const int hi = std::max({p.red, p.green, p.blue});
                const int lo = std::min({p.red, p.green, p.blue});
                // A pixel of 200, 150, 100 adds 200 + 100 = 300. The divisor below counts all 400
                // strip pixels, so 200 such pixels among dark ones give 60000 / 1600 = 37.
                sumChroma += hi + (hi - lo);
            }
        }
    CrownStrip s;
    s.mean = sumG / kStripPixels;
    s.colour = sumChroma / (4 * kStripPixels);
    int32_t darkSum = 0, darkCount = 0, brightSum = 0, brightCount = 0;
    for (int x = sx0; x <= sx1; ++x)
        for (int y = sy0; y <= sy1; ++y) {
            const int32_t g = G(x, y);
            // Pixels equal to the mean join neither group, so a uniform strip reports the mean for
            // both.
            if (g < s.mean) {
                darkSum += g;
                ++darkCount;
            } else if (g > s.mean) {
                brightSum += g;
                ++brightCount;
            }
        }
    s.dark = darkCount ? darkSum / darkCount : s.mean;
    s.bright = brightCount ? brightSum / brightCount : s.mean;
    return s;
}

void CrownSideDistances(int W, int H, const ColourPlane& colour, const GreyPlane& E, int32_t& left,
                        int32_t& right) {
    int32_t crown[3], leftSide[3], rightSide[3];
    // The crown region is columns 48..71, rows 24..39. The side regions, columns 14..25 and
    // 94..105 of rows 72..87, mirror each other.
    CrownRegionColour(colour, E, W / 2 - W / 10, W / 2 + W / 10, H / 5 - H / 20, H / 5 + H / 20,
                      crown);
    CrownRegionColour(colour, E, W / 6 - W / 20, W / 6 + W / 20, H / 2 - H / 20, H / 2 + H / 20,
                      leftSide);
    CrownRegionColour(colour, E, 5 * W / 6 - W / 20, 5 * W / 6 + W / 20, H / 2 - H / 20,
                      H / 2 + H / 20, rightSide);
    left = ColourDistance(crown, leftSide);
    right = ColourDistance(crown, rightSide);
}

bool CheckCrown(int W, int H, const ColourPlane& colour, const GreyPlane& G, const GreyPlane& E) {
    // A strip or texture that does not qualify refuses nothing yet; the colour route then decides,
    // and one matching side is enough.
    if (MeasureCrownStrip(colour, G).TextureRoute() && FindCrownTexture(W, H, E)) return true;
    int32_t left = 0, right = 0;
    CrownSideDistances(W, H, colour, E, left, right);
    return left <= 48 || right <= 48;
}

}  // namespace kestrova
