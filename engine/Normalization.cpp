// Eye-based normalization: the square face patches, the grey and colour facial images, the face
// box, the background tidying of the photo's upper part, and the face result table.
//
// Every warp shares one geometry: the eye line sets a rotated, uniformly scaled frame; each output
// pixel is sampled on a regular sub-grid and each sample takes the nearest working-image pixel. The
// products (10000 x dx x (j - 2H) and the like) are computed in 64 bits, so eye distances of any
// photo the kit can hold give the intended result rather than a wrapped one.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

#include "engine/EngineState.h"

namespace kestrova {

namespace {

struct EyeFrame {
    int64_t dx = 0, dy = 0, g = 0;
};

EyeFrame Frame(int c, int d, int e, int f) {
    EyeFrame fr;
    fr.dx = int64_t(e) - c;
    fr.dy = int64_t(f) - d;
    // Eyes inside any photo give squares far below 2^62; positions far outside (up to the int
    // range) would not, and get the distance in floating point instead of an overflow.
    const double n = double(fr.dx) * double(fr.dx) + double(fr.dy) * double(fr.dy);
    fr.g = n < 4.0e18 ? SqrtMilli64(fr.dx * fr.dx + fr.dy * fr.dy) : int64_t(1000.0 * std::sqrt(n));
    return fr;
}

int Grey(const Rgb& c) {
    return (c.red + c.green + c.blue) / 3;
}

// trunc(k m / div) for k = first, first + 1, ... (count of them), div > 0: the quotient and
// remainder of |k| |m| / div are stepped from one k to the next rather than divided out for each.
void TruncatedMultiples(int64_t m, int64_t div, int64_t first, int count, int64_t* out) {
    if (count < 1) return;
    const int64_t am = m < 0 ? -m : m, stepQ = am / div, stepR = am % div;
    const int64_t u = first < 0 ? -first : first;
    int64_t q = u * am / div, r = u * am % div;
    for (int n = 0; n < count; ++n) {
        const int64_t k = first + n;
        out[n] = (k < 0) != (m < 0) ? -q : q;
        if (k < 0) {  // |k + 1| = |k| - 1
            q -= stepQ, r -= stepR;
            if (r < 0) r += div, --q;
        } else {
            q += stepQ, r += stepR;
            if (r >= div) r -= div, ++q;
        }
    }
}

// Marks a position outside the usable part of the image; the sum of two marks, or of a mark and
// any plane offset, stays negative.
constexpr int64_t kOutside = INT64_MIN / 2;

// Every sample position of one axis is t S / div + origin (truncated) for t a row term plus a
// column term. The sample reads the plane offset position x stride, or kOutside where the
// position lies beyond [first, last].
struct AxisMap {
    int64_t S, div, origin, first, last, stride;
    int64_t Offset(int64_t position) const {
        return position >= first && position <= last ? position * stride : kOutside;
    }
};

// Offsets of the whole range of t tabled: a sample looks its offset up instead of dividing.
class TabledAxis {
  public:
    TabledAxis(const AxisMap& a, int64_t low, int64_t high) {
        table_.resize(std::size_t(high - low + 1));
        TruncatedMultiples(a.S, a.div, low, int(table_.size()), table_.data());
        for (int64_t& v : table_)
            v = a.Offset(v + a.origin);
    }
    // Looks offsets up by t - low, which the row terms carry already. Held by value in the
    // sampling loops: the pointer then stays in a register across their byte stores, which the
    // compiler must otherwise assume may overwrite it.
    struct View {
        const int64_t* table;
        int64_t operator()(int64_t shifted) const { return table[shifted]; }
    };
    View view() const { return View{table_.data()}; }
    // Positions grow with t and the usable ones form an interval: when both ends of the table are
    // usable, so is every sample.
    bool AllUsable() const { return table_.front() >= 0 && table_.back() >= 0; }

  private:
    std::vector<int64_t> table_;
};

// A range of t too long to table: each sample divides.
class DividedAxis {
  public:
    explicit DividedAxis(const AxisMap& a) : a_(a) {}
    int64_t operator()(int64_t t) const { return a_.Offset(t * a_.S / a_.div + a_.origin); }

  private:
    AxisMap a_;
};

// The rotated frame's terms of one warp with a sub-grid of `sub` x `sub` samples an output pixel:
// row terms 10000 a (j - rowHalf) / g (a = d - f for x, dx for y) and column terms
// 10000 b (i - columnHalf) / g (b = dx for x, dy for y).
struct WarpTerms {
    std::vector<int64_t> xRow, yRow, xColumn, yColumn;
    WarpTerms(const EyeFrame& fr, int64_t dyEyes, int rows, int64_t rowHalf, int columns,
              int64_t columnHalf)
        : xRow(std::size_t(rows)),
          yRow(std::size_t(rows)),
          xColumn(std::size_t(columns)),
          yColumn(std::size_t(columns)) {
        TruncatedMultiples(10000 * dyEyes, fr.g, -rowHalf, rows, xRow.data());
        TruncatedMultiples(10000 * fr.dx, fr.g, -rowHalf, rows, yRow.data());
        TruncatedMultiples(10000 * fr.dx, fr.g, -columnHalf, columns, xColumn.data());
        TruncatedMultiples(10000 * fr.dy, fr.g, -columnHalf, columns, yColumn.data());
    }
};

// The smallest and largest t = row term + column term (the terms are monotonic, but the ends are
// not assumed).
void TermRange(const std::vector<int64_t>& rows, const std::vector<int64_t>& columns, int64_t& low,
               int64_t& high) {
    const auto [rl, rh] = std::minmax_element(rows.begin(), rows.end());
    const auto [cl, ch] = std::minmax_element(columns.begin(), columns.end());
    low = *rl + *cl;
    high = *rh + *ch;
}

constexpr int64_t kMaxTabled = int64_t(1) << 16;

// Calls run(xAxis, yAxis, xRow, yRow, allUsable) with both axes tabled when both ranges are short
// enough (the row terms then come shifted by the tables' low ends), else both divided; allUsable
// (a std::true_type) says that no sample falls outside.
template <typename Run>
void WithAxes(const WarpTerms& terms, const AxisMap& xMap, const AxisMap& yMap, Run run) {
    if (terms.xRow.empty() || terms.xColumn.empty()) return;
    int64_t xLow, xHigh, yLow, yHigh;
    TermRange(terms.xRow, terms.xColumn, xLow, xHigh);
    TermRange(terms.yRow, terms.yColumn, yLow, yHigh);
    auto shifted = [](const std::vector<int64_t>& row, int64_t low) {
        std::vector<int64_t> out(row.size());
        for (std::size_t k = 0; k < row.size(); ++k)
            out[k] = row[k] - low;
        return out;
    };
    if (xHigh - xLow < kMaxTabled && yHigh - yLow < kMaxTabled) {
        const TabledAxis x(xMap, xLow, xHigh), y(yMap, yLow, yHigh);
        const std::vector<int64_t> xRow = shifted(terms.xRow, xLow),
                                   yRow = shifted(terms.yRow, yLow);
        if (x.AllUsable() && y.AllUsable())
            run(x.view(), y.view(), xRow.data(), yRow.data(), std::true_type{});
        else
            run(x.view(), y.view(), xRow.data(), yRow.data(), std::false_type{});
    } else {
        run(DividedAxis(xMap), DividedAxis(yMap), terms.xRow.data(), terms.yRow.data(),
            std::false_type{});
    }
}

// The rounded-half-down mean of count <= 16 grey samples: (2 s + n - 1) / 2n, which equals
// DivRoundHalfDown(s, n) for s >= 0; a full sub-grid of 16 needs no division.
inline uint8_t GreyMean(uint32_t s, uint32_t n) {
    if (n == 16) return uint8_t((2 * s + 15) >> 5);
    if (n <= 1) return uint8_t(s);
    return uint8_t((2 * s + n - 1) / (2 * n));
}

// The rotated-frame sampling shared by the patch and the grey facial image: sub-sample (i, j) of
// a grid of 4 width x 4 height lands at ((t S / 10) / (4 width) + X0, (u S / 10) / (4 width) + Y0).
// Two truncating divisions by positive numbers equal one division by their product, which is
// what the axes compute. Each output pixel is the mean of its samples inside the working image.
void SampleGrey(int ww, int wh, const GreyPlane& grey, int width, int height, const EyeFrame& fr,
                int64_t S, int64_t X0, int64_t Y0, int c, int d, int e, int f,
                GreyPlane& destination) {
    (void)c;
    (void)e;
    const int64_t div = 10 * 4 * int64_t(width);
    const WarpTerms terms(fr, int64_t(d) - f, 4 * height, 2 * int64_t(height), 4 * width,
                          2 * int64_t(width));
    const AxisMap xMap{S, div, X0, 0, int64_t(ww) - 1, grey.height()};
    const AxisMap yMap{S, div, Y0, 0, int64_t(wh) - 1, 1};
    if (destination.width() != width || destination.height() != height)
        destination.Reset(width, height);
    const uint8_t* const pixels = grey.data();
    const int64_t* const xColumn = terms.xColumn.data();
    const int64_t* const yColumn = terms.yColumn.data();
    // The loop keeps what it reads in locals: its byte stores could alias anything in memory.
    WithAxes(terms, xMap, yMap,
             [&destination, pixels, xColumn, yColumn, width, height](
                 const auto xAt, const auto yAt, const int64_t* const xRow,
                 const int64_t* const yRow, auto allUsable) {
                 for (int x = 0; x < width; ++x) {
                     int64_t xc[4], yc[4];
                     for (int i = 0; i < 4; ++i)
                         xc[i] = xColumn[4 * x + i], yc[i] = yColumn[4 * x + i];
                     uint8_t* const out = destination.column(x);
                     for (int row = 0; row < height; ++row) {
                         uint32_t sum = 0, count = 0;
                         for (int j = 4 * row; j < 4 * row + 4; ++j) {
                             const int64_t xr = xRow[j], yr = yRow[j];
                             for (int i = 0; i < 4; ++i) {
                                 const int64_t at = xAt(xr + xc[i]) + yAt(yr + yc[i]);
                                 if constexpr (decltype(allUsable)::value)
                                     sum += pixels[at];
                                 else if (at >= 0)
                                     sum += pixels[at], ++count;
                             }
                         }
                         out[row] = GreyMean(sum, decltype(allUsable)::value ? 16 : count);
                     }
                 }
             });
}

bool Differs(const Rgb& a, const Rgb& b, int limit) {
    return std::abs(a.red - b.red) > limit || std::abs(a.green - b.green) > limit ||
           std::abs(a.blue - b.blue) > limit;
}

// Mean colour of the pixels of one line (a row or a column) of the image.
struct LineMean {
    Rgb mean;
    int64_t count = 0;
};

template <typename PixelAt>
LineMean MeanOf(int n, PixelAt at, const Rgb* around, int within) {
    int64_t r = 0, g = 0, b = 0, k = 0;
    for (int i = 0; i < n; ++i) {
        const Rgb& p = at(i);
        if (around && Differs(p, *around, within)) continue;
        r += p.red;
        g += p.green;
        b += p.blue;
        ++k;
    }
    LineMean m;
    m.count = k;
    if (k > 0) m.mean = Rgb{uint8_t(r / k), uint8_t(g / k), uint8_t(b / k)};
    return m;
}

// The row 0 and column steps of TidyBackground: pixels of the line that stray from the mean of its
// matching pixels are replaced by that mean, when enough pixels match.
template <typename PixelAt>
void EvenLine(int n, int minMatching, int firstReplaced, int endReplaced, int limit, PixelAt at) {
    if (n < 1) return;
    LineMean all = MeanOf(n, at, nullptr, 0);
    LineMean matching = MeanOf(n, at, &all.mean, 20);
    if (matching.count <= minMatching) return;
    for (int i = firstReplaced; i < endReplaced && i < n; ++i)
        if (Differs(at(i), matching.mean, limit)) at(i) = matching.mean;
}

// The margin walks of TidyBackground compare each column's greys on the rows H/10, H/10 + step,
// ... below H/2 with the column step away and with the row below. A walk moves one column at a
// time, so the greys of the last step + 1 columns are kept rather than read again.
class WalkColumns {
  public:
    WalkColumns(const ColourPlane& colour, int H, int step)
        : colour_(colour), H_(H), step_(step), first_(H / 10) {
        for (int y = first_; y < H / 2; y += step)
            ++rows_, below_ += y + step < H;
        slots_ = step + 1;
        greys_.resize(std::size_t(slots_) * std::size_t(rows_ + 1));
        tags_.assign(std::size_t(slots_), -1);
    }
    // The flatness test of column a against column `other` (-1: no such column).
    bool Flat(int a, int other) {
        const int* g = Of(a);
        const int* h = other >= 0 ? Of(other) : nullptr;
        // Row k has a row below it while first + (k + 1) step < H: the first `below` rows do.
        int64_t T = 0, n = 0;
        if (h) {
            for (int k = 0; k < rows_; ++k)
                T += std::abs(g[k] - h[k]);
            n += rows_;
        }
        for (int k = 0; k < below_; ++k)
            T += std::abs(g[k] - g[k + 1]);
        n += below_;
        return n == 0 || 2 * T / n < 1;
    }

  private:
    const int* Of(int x) {
        const std::size_t slot = std::size_t(x % slots_);
        int* g = greys_.data() + slot * std::size_t(rows_ + 1);
        if (tags_[slot] != x) {
            tags_[slot] = x;
            for (int k = 0; k <= rows_; ++k) {
                const int y = first_ + k * step_;
                g[k] = y < H_ ? Grey(colour_(x, y)) : 0;
            }
        }
        return g;
    }

    const ColourPlane& colour_;
    int H_, step_, first_, rows_ = 0, below_ = 0, slots_ = 1;
    std::vector<int> greys_;
    std::vector<int> tags_;
};

}  // namespace

void WarpFacePatch(int workingWidth, int workingHeight, const GreyPlane& grey, int n,
                   GreyPlane& destination, int c, int d, int e, int f) {
    if (n < 1) return;
    EyeFrame fr = Frame(c, d, e, f);
    if (fr.g < 1) return;
    int64_t S = DivRoundHalfUp(2 * fr.g, 1000);
    int64_t X0 = (int64_t(c) + e + d - f) / 2;
    int64_t Y0 = (int64_t(d) + f + e - c) / 2;
    SampleGrey(workingWidth, workingHeight, grey, n, n, fr, S, X0, Y0, c, d, e, f, destination);
}

void MakeGreyFacialImage(int workingWidth, int workingHeight, const GreyPlane& grey, int width,
                         int height, GreyPlane& destination, int c, int d, int e, int f) {
    if (width < 1 || height < 1) return;
    EyeFrame fr = Frame(c, d, e, f);
    if (fr.g < 1) return;
    int64_t S = DivRoundHalfUp(14 * fr.g / 5, 1000);
    int64_t X0 = (int64_t(c) + e) / 2 + (int64_t(d) - f) / 10;
    int64_t Y0 = (int64_t(d) + f) / 2 + (int64_t(e) - c) / 10;
    SampleGrey(workingWidth, workingHeight, grey, width, height, fr, S, X0, Y0, c, d, e, f,
               destination);
}

void MakeColourFacialImage(int workingWidth, int workingHeight, ColourPlane& colour, int width,
                           int height, ColourPlane& destination, int c, int d, int e, int f) {
    if (width < 1 || height < 1) return;
    TidyBackground(workingWidth, workingHeight, colour);

    // Background colour from the upper side bands (rows 2..n-1, the outer thirds of the columns).
    const int ww = workingWidth, wh = workingHeight;
    int n = std::max(wh / 40, 4);
    int64_t s1[3] = {0, 0, 0}, band = 0;
    auto inBand = [&](int x) { return x <= ww / 3 || x >= 2 * ww / 3; };
    for (int x = 0; x < ww; ++x) {
        if (!inBand(x)) continue;
        for (int y = 2; y <= n - 1 && y < wh; ++y) {
            const Rgb& p = colour(x, y);
            s1[0] += p.red;
            s1[1] += p.green;
            s1[2] += p.blue;
            ++band;
        }
    }
    int64_t m1[3] = {0, 0, 0}, m2[3] = {0, 0, 0}, kept = 0;
    if (band > 0) {
        for (int k = 0; k < 3; ++k)
            m1[k] = s1[k] / band;
        int64_t s2[3] = {0, 0, 0};
        for (int x = 0; x < ww; ++x) {
            if (!inBand(x)) continue;
            for (int y = 2; y <= n - 1 && y < wh; ++y) {
                const Rgb& p = colour(x, y);
                if (p.red < m1[0] && p.green < m1[1] && p.blue < m1[2]) continue;
                s2[0] += p.red;
                s2[1] += p.green;
                s2[2] += p.blue;
                ++kept;
            }
        }
        if (kept > 0)
            for (int k = 0; k < 3; ++k)
                m2[k] = s2[k] / kept;
    }
    bool useM1 = band > 2 * kept;
    if (!useM1 && (m1[0] + m1[1] + m1[2]) / 3 < 50) {
        bool close = true;
        for (int k = 0; k < 3; ++k)
            close = close && std::abs(m1[k] - m2[k]) < 30;
        useM1 = close;
    }
    const int64_t* bg = useM1 ? m1 : m2;
    Rgb background{uint8_t(bg[0]), uint8_t(bg[1]), uint8_t(bg[2])};

    EyeFrame fr = Frame(c, d, e, f);
    if (fr.g < 1) return;
    int64_t Sx = DivRoundHalfUp(56 * fr.g, 15000);
    int64_t Sy = DivRoundHalfUp(15 * fr.g, 3000);
    int64_t X0 = (int64_t(c) + e) / 2, Y0 = (int64_t(d) + f) / 2;
    // Sub-sample (i, j) of a grid of 2 width x 2 height lands at (t Sx / 20 width + X0,
    // u Sy / 20 height + Y0); a sample too close to the photo's edge takes the background colour.
    const WarpTerms terms(fr, int64_t(d) - f, 2 * height, height, 2 * width, width);
    const AxisMap xMap{Sx, 10 * 2 * int64_t(width), X0, 5, int64_t(ww) - 6, colour.height()};
    const AxisMap yMap{Sy, 10 * 2 * int64_t(height), Y0, 9, int64_t(wh) - 3, 1};
    if (destination.width() != width || destination.height() != height)
        destination.Reset(width, height);
    const Rgb* const pixels = colour.data();
    const int64_t* const xColumn = terms.xColumn.data();
    const int64_t* const yColumn = terms.yColumn.data();
    // Every output pixel has four samples: the rounded-half-down mean of four is (s + 1) / 4. The
    // loop keeps what it reads in locals: its byte stores could alias anything in memory.
    WithAxes(terms, xMap, yMap,
             [&destination, pixels, xColumn, yColumn, width, height, background](
                 const auto xAt, const auto yAt, const int64_t* const xRow,
                 const int64_t* const yRow, auto allUsable) {
                 for (int x = 0; x < width; ++x) {
                     const int64_t xc0 = xColumn[2 * x], xc1 = xColumn[2 * x + 1];
                     const int64_t yc0 = yColumn[2 * x], yc1 = yColumn[2 * x + 1];
                     Rgb* const out = destination.column(x);
                     for (int row = 0; row < height; ++row) {
                         uint32_t red = 0, green = 0, blue = 0;
                         for (int j = 2 * row; j < 2 * row + 2; ++j) {
                             const int64_t xr = xRow[j], yr = yRow[j];
                             for (const int64_t at :
                                  {xAt(xr + xc0) + yAt(yr + yc0), xAt(xr + xc1) + yAt(yr + yc1)}) {
                                 const Rgb& p = decltype(allUsable)::value || at >= 0 ? pixels[at]
                                                                                      : background;
                                 red += p.red;
                                 green += p.green;
                                 blue += p.blue;
                             }
                         }
                         out[row] = Rgb{uint8_t((red + 1) >> 2), uint8_t((green + 1) >> 2),
                                        uint8_t((blue + 1) >> 2)};
                     }
                 }
             });
}

bool TidyBackground(int workingWidth, int workingHeight, ColourPlane& colour) {
    // The plane is the working colour image whenever the engine calls. Its writes are recorded
    // for RetakeTidiedFromRows while the record still describes the working images; on any other
    // plane the record is left behind (a retake then makes a full intake).
    EngineState& en = EngineData();
    EngineState::TidyRecord& record = en.tidied;
    const bool recorded = record.version == en.workingVersion && &colour == &en.working.colour &&
                          workingWidth == record.width && workingHeight == record.height;
    WorkingImageChanged();
    if (recorded) record.version = en.workingVersion;
    const int W = workingWidth, H = workingHeight;
    if (W < 1 || H < 1) return false;
    if (recorded) record.edges = true;  // row 0 and the edge columns, at the end
    const int step = std::max(W / 240, 1);
    auto v = [&](int x, int y) { return Grey(colour(x, y)); };
    // A pair of pixels that would reach outside the image (very wide and very low photos) is not
    // compared; a column or row without any compared pair counts as flat.

    // Left margin: walk left from W/8 to the first flat column.
    int a = W / 8;
    {
        WalkColumns cols(colour, H, step);
        while (a > 0) {
            if (cols.Flat(a, a + step < W ? a + step : -1)) break;
            if (a - 1 > 0)
                --a;
            else
                break;
        }
    }
    if (recorded) record.leftEnd = std::max(record.leftEnd, a);
    // Column by column from the inside out: each copies a column already final.
    for (int x = a - 1; x >= 0; --x)
        std::memcpy(static_cast<void*>(colour.column(x)), colour.column(x + 1),
                    std::size_t(H / 2) * sizeof(Rgb));

    // Right margin: walk right from 7W/8.
    a = 7 * W / 8;
    int last = a;
    {
        WalkColumns cols(colour, H, step);
        while (a < W - 1) {
            last = a;
            if (cols.Flat(a, a - step >= 0 ? a - step : -1)) break;
            ++a;
        }
    }
    if (recorded) record.rightStart = std::min(record.rightStart, last + 1);
    for (int x = last + 1; x < W; ++x)
        std::memcpy(static_cast<void*>(colour.column(x)), colour.column(x - 1),
                    std::size_t(H / 2) * sizeof(Rgb));

    // Top: walk up from H/8 to the first flat row, then paint the rows above with the modal colour
    // of the three rows from there.
    int b = H / 8;
    while (b > 0) {
        int64_t T = 0, n = 0;
        // Each pair's right pixel is the next pair's left one.
        int left = W / 10 < 9 * W / 10 ? v(W / 10, b) : 0;
        for (int x = W / 10; x < 9 * W / 10 && x + step < W; x += step) {
            const int right = v(x + step, b);
            T += std::abs(left - right), ++n;
            left = right;
        }
        if (n == 0 || 3 * T / n < 1) break;
        if (b - 1 > 0)
            --b;
        else
            break;
    }
    {
        int64_t hist[3][256] = {};
        // Column by column: the plane holds columns, and the counts do not depend on the order.
        for (int x = 0; x < W; ++x)
            for (int y = b; y <= b + 2 && y < H; ++y) {
                const Rgb& p = colour(x, y);
                ++hist[0][p.red];
                ++hist[1][p.green];
                ++hist[2][p.blue];
            }
        uint8_t mode[3] = {0, 0, 0};
        for (int k = 0; k < 3; ++k) {
            int64_t best = -1;
            for (int value = 0; value < 256; ++value)
                if (hist[k][value] > best) best = hist[k][value], mode[k] = uint8_t(value);
        }
        Rgb modal{mode[0], mode[1], mode[2]};
        if (recorded) record.topRows = std::max(record.topRows, b + 2);
        const int rows = std::min(b + 2, H);
        std::fill_n(colour.column(0), rows, modal);
        for (int x = 1; x < W; ++x)
            std::memcpy(static_cast<void*>(colour.column(x)), colour.column(0),
                        std::size_t(rows) * sizeof(Rgb));
    }

    // Row 0, column 0 and column W - 1: pixels straying from the line's matching mean.
    EvenLine(W, W / 4, 0, W, 30, [&](int i) -> Rgb& { return colour(i, 0); });
    EvenLine(H, H / 4, 0, 2 * H / 3, 15, [&](int i) -> Rgb& { return colour(0, i); });
    EvenLine(H, H / 4, 0, 2 * H / 3, 15, [&](int i) -> Rgb& { return colour(W - 1, i); });
    return true;
}

void FaceBoxCorners(int workingWidth, int workingHeight, EnginePoint corners[4], int c, int d,
                    int e, int f) {
    EyeFrame fr = Frame(c, d, e, f);
    if (fr.g < 1) return;
    int64_t S = DivRoundHalfUp(2 * fr.g, 1000);
    int64_t h1 = -(S / 2), h2 = S - 1 - S / 2;
    int64_t X0 = (int64_t(c) + e + d - f) / 2;
    int64_t Y0 = (int64_t(d) + f + e - c) / 2;
    // 128-bit: a frame coordinate of the order of the eye distance times dx times 10000 passes
    // 64 bits for eyes some 10^7 pixels apart.
    auto ax = [&](int64_t p) { return int64_t(__int128(p) * fr.dx * 10000 / fr.g); };
    auto ay = [&](int64_t p) { return int64_t(__int128(p) * fr.dy * 10000 / fr.g); };
    const int64_t frame[4][2] = {{h1, h1}, {h2, h1}, {h2, h2}, {h1, h2}};
    int64_t x[4], y[4];
    for (int k = 0; k < 4; ++k) {
        int64_t p = frame[k][0], q = frame[k][1];
        x[k] = X0 + (ax(p) - ay(q)) / 10;
        y[k] = Y0 + (ay(p) + ax(q)) / 10;
    }
    const int64_t right = workingWidth - 1, bottom = workingHeight - 1;
    x[0] = std::max<int64_t>(x[0], 0);
    y[0] = std::max<int64_t>(y[0], 0);
    x[1] = std::min(x[1], right);
    y[1] = std::max<int64_t>(y[1], 0);
    x[2] = std::min(x[2], right);
    y[2] = std::min(y[2], bottom);
    x[3] = std::max<int64_t>(x[3], 0);
    y[3] = std::min(y[3], bottom);
    for (int k = 0; k < 4; ++k)
        corners[k] = EnginePoint{int32_t(x[k]), int32_t(y[k])};
}

void AddFaceResult(int c, int d, int e, int f) {
    EngineState& en = EngineData();
    for (int k = 0; k < en.faceCount; ++k) {
        const FaceResult& r = en.faces[k];
        const int64_t mx = (int64_t(r.leftEye.x) + r.rightEye.x) / 2;
        const int64_t my = (int64_t(r.leftEye.y) + r.rightEye.y) / 2;
        if (std::abs(mx - (int64_t(c) + e) / 2) < 10 && std::abs(my - (int64_t(d) + f) / 2) < 10)
            return;
    }
    if (en.faceCount >= kMaxFaceResults) return;
    WorkingImage& w = en.working;
    FaceResult& r = en.faces[en.faceCount];
    MakeGreyFacialImage(w.width, w.height, w.grey, kGreyFacialWidth, kGreyFacialHeight,
                        r.greyFacial, c, d, e, f);
    r.leftEye = EnginePoint{c, d};
    r.rightEye = EnginePoint{e, f};
    FaceBoxCorners(w.width, w.height, r.box, c, d, e, f);
    MakeColourFacialImage(w.width, w.height, w.colour, kFacialWidth, kFacialHeight, r.colourFacial,
                          c, d, e, f);
    ++en.faceCount;
}

}  // namespace kestrova
