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

// Averages the grey sums of the first width x height positions into destination.
void AverageGrey(int width, int height, GreyPlane& destination) {
    EngineState& en = EngineData();
    if (destination.width() != width || destination.height() != height)
        destination.Reset(width, height);
    for (int x = 0; x < width; ++x)
        for (int y = 0; y < height; ++y) {
            int32_t n = en.greyCount(x, y), s = en.greySum(x, y);
            destination(x, y) = uint8_t(n > 1 ? DivRoundHalfDown(s, n) : s);
        }
}

void ClearGrey(int width, int height) {
    EngineState& en = EngineData();
    EnsureGreyScratch(width, height);
    for (int x = 0; x < width; ++x)
        for (int y = 0; y < height; ++y)
            en.greySum(x, y) = en.greyCount(x, y) = 0;
}

// Per-row terms of the rotated frame, 10000 x a x (j - half) / g for j in 0..count-1: the same for
// every column, so they are computed once per warp. Small warps keep them on the stack.
class RowTerms {
  public:
    RowTerms(int count, int64_t a, int64_t half, int64_t g) {
        if (count > kInline) heap_.resize(std::size_t(count));
        values_ = count > kInline ? heap_.data() : inline_;
        for (int j = 0; j < count; ++j)
            values_[j] = 10000 * a * (j - half) / g;
    }
    int64_t operator[](int j) const { return values_[j]; }

  private:
    static constexpr int kInline = 640;
    int64_t inline_[kInline];
    std::vector<int64_t> heap_;
    int64_t* values_;
};

// Every sample position is a quotient t x S / div (truncated) of one of a few thousand values t
// (a row term plus a column term): the quotients of the whole range of t are tabled, so that
// each sample looks its position up instead of dividing. A range too long to table divides.
class ScaledQuotients {
  public:
    ScaledQuotients(const RowTerms& rows, int rowCount, const std::vector<int64_t>& columns,
                    int64_t S, int64_t div)
        : S_(S), div_(div) {
        if (rowCount < 1 || columns.empty()) return;
        int64_t rowLow = rows[0], rowHigh = rows[0];
        for (int j = 1; j < rowCount; ++j) {
            rowLow = std::min(rowLow, rows[j]);
            rowHigh = std::max(rowHigh, rows[j]);
        }
        const auto [columnLow, columnHigh] = std::minmax_element(columns.begin(), columns.end());
        low_ = rowLow + *columnLow;
        const int64_t high = rowHigh + *columnHigh;
        if (high - low_ >= kMaxTabled) return;
        table_.resize(std::size_t(high - low_ + 1));
        for (int64_t t = low_; t <= high; ++t)
            table_[std::size_t(t - low_)] = t * S / div;
    }
    int64_t operator()(int64_t t) const {
        return table_.empty() ? t * S_ / div_ : table_[std::size_t(t - low_)];
    }

  private:
    static constexpr int64_t kMaxTabled = int64_t(1) << 16;
    int64_t S_, div_, low_ = 0;
    std::vector<int64_t> table_;
};

// The column terms 10000 dx (i - half) / g and 10000 dy (i - half) / g of n sample columns.
void ColumnTerms(const EyeFrame& fr, int n, int half, std::vector<int64_t>& a,
                 std::vector<int64_t>& b) {
    a.resize(std::size_t(n));
    b.resize(std::size_t(n));
    for (int i = 0; i < n; ++i) {
        a[std::size_t(i)] = 10000 * fr.dx * (i - half) / fr.g;
        b[std::size_t(i)] = 10000 * fr.dy * (i - half) / fr.g;
    }
}

// The rotated-frame sampling shared by the patch and the grey facial image: sub-sample (i, j) of
// a grid of 4 width x 4 height lands at ((t S / 10) / (4 width) + X0, (u S / 10) / (4 width) + Y0).
// Two truncating divisions by positive numbers equal one division by their product, which is
// what the loop computes.
void SampleGrey(int ww, int wh, const GreyPlane& grey, int width, int height, const EyeFrame& fr,
                int64_t S, int64_t X0, int64_t Y0, int c, int d, int e, int f) {
    (void)c;
    (void)e;
    EngineState& en = EngineData();
    const int64_t div = 10 * 4 * int64_t(width);
    const RowTerms tRow(4 * height, int64_t(d) - f, 2 * int64_t(height), fr.g);
    const RowTerms uRow(4 * height, fr.dx, 2 * int64_t(height), fr.g);
    std::vector<int64_t> columnA, columnB;
    ColumnTerms(fr, 4 * width, 2 * width, columnA, columnB);
    const ScaledQuotients xOf(tRow, 4 * height, columnA, S, div);
    const ScaledQuotients yOf(uRow, 4 * height, columnB, S, div);
    for (int i = 0; i < 4 * width; ++i) {
        const int64_t A = columnA[std::size_t(i)], B = columnB[std::size_t(i)];
        int32_t* sum = en.greySum.column(i / 4);
        int32_t* count = en.greyCount.column(i / 4);
        // The four samples of an output row are added up before they go to its sums.
        for (int row = 0; row < height; ++row) {
            int32_t rowSum = 0, rowCount = 0;
            for (int j = 4 * row; j < 4 * row + 4; ++j) {
                const int64_t x = xOf(tRow[j] + A) + X0;  // (tRow[j] + A) S / div + X0
                const int64_t y = yOf(uRow[j] + B) + Y0;
                if (x >= 0 && x < ww && y >= 0 && y < wh) {
                    rowSum += grey(int(x), int(y));
                    rowCount += 1;
                }
            }
            sum[row] += rowSum;
            count[row] += rowCount;
        }
    }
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

}  // namespace

void WarpFacePatch(int workingWidth, int workingHeight, const GreyPlane& grey, int n,
                   GreyPlane& destination, int c, int d, int e, int f) {
    if (n < 1) return;
    ClearGrey(n, n);
    EyeFrame fr = Frame(c, d, e, f);
    if (fr.g < 1) return;
    int64_t S = DivRoundHalfUp(2 * fr.g, 1000);
    int64_t X0 = (int64_t(c) + e + d - f) / 2;
    int64_t Y0 = (int64_t(d) + f + e - c) / 2;
    SampleGrey(workingWidth, workingHeight, grey, n, n, fr, S, X0, Y0, c, d, e, f);
    AverageGrey(n, n, destination);
}

void MakeGreyFacialImage(int workingWidth, int workingHeight, const GreyPlane& grey, int width,
                         int height, GreyPlane& destination, int c, int d, int e, int f) {
    if (width < 1 || height < 1) return;
    EyeFrame fr = Frame(c, d, e, f);
    if (fr.g < 1) return;
    int64_t S = DivRoundHalfUp(14 * fr.g / 5, 1000);
    int64_t X0 = (int64_t(c) + e) / 2 + (int64_t(d) - f) / 10;
    int64_t Y0 = (int64_t(d) + f) / 2 + (int64_t(e) - c) / 10;
    ClearGrey(width, height);
    SampleGrey(workingWidth, workingHeight, grey, width, height, fr, S, X0, Y0, c, d, e, f);
    AverageGrey(width, height, destination);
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

    EngineState& en = EngineData();
    EnsureColourScratch(width, height);
    for (int x = 0; x < width; ++x)
        for (int y = 0; y < height; ++y) {
            en.colourSum(x, y) = ColourSum{};
            en.colourCount(x, y) = 0;
        }

    EyeFrame fr = Frame(c, d, e, f);
    if (fr.g < 1) return;
    int64_t Sx = DivRoundHalfUp(56 * fr.g, 15000);
    int64_t Sy = DivRoundHalfUp(15 * fr.g, 3000);
    int64_t X0 = (int64_t(c) + e) / 2, Y0 = (int64_t(d) + f) / 2;
    const RowTerms tRow(2 * height, int64_t(d) - f, height, fr.g);
    const RowTerms uRow(2 * height, fr.dx, height, fr.g);
    const int64_t xDiv = 10 * 2 * int64_t(width), yDiv = 10 * 2 * int64_t(height);
    std::vector<int64_t> columnA, columnB;
    ColumnTerms(fr, 2 * width, width, columnA, columnB);
    const ScaledQuotients xOf(tRow, 2 * height, columnA, Sx, xDiv);
    const ScaledQuotients yOf(uRow, 2 * height, columnB, Sy, yDiv);
    for (int i = 0; i < 2 * width; ++i) {
        const int64_t A = columnA[std::size_t(i)], B = columnB[std::size_t(i)];
        ColourSum* sums = en.colourSum.column(i / 2);
        int32_t* counts = en.colourCount.column(i / 2);
        // The two samples of an output row are added up before they go to its sums.
        for (int row = 0; row < height; ++row) {
            int32_t red = 0, green = 0, blue = 0;
            for (int j = 2 * row; j < 2 * row + 2; ++j) {
                const int64_t x = xOf(tRow[j] + A) + X0;  // (tRow[j] + A) Sx / xDiv + X0
                const int64_t y = yOf(uRow[j] + B) + Y0;  // (uRow[j] + B) Sy / yDiv + Y0
                const bool usable = x >= 5 && x <= ww - 6 && y >= 9 && y <= wh - 3;
                const Rgb& p = usable ? colour(int(x), int(y)) : background;
                red += p.red;
                green += p.green;
                blue += p.blue;
            }
            sums[row].red += red;
            sums[row].green += green;
            sums[row].blue += blue;
            counts[row] += 2;
        }
    }
    if (destination.width() != width || destination.height() != height)
        destination.Reset(width, height);
    for (int x = 0; x < width; ++x)
        for (int y = 0; y < height; ++y) {
            const ColourSum& cs = en.colourSum(x, y);
            int32_t k = en.colourCount(x, y);
            destination(x, y) =
                Rgb{uint8_t(DivRoundHalfDown(cs.red, k)), uint8_t(DivRoundHalfDown(cs.green, k)),
                    uint8_t(DivRoundHalfDown(cs.blue, k))};
        }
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
    while (a > 0) {
        int64_t T = 0, n = 0;
        for (int y = H / 10; y < H / 2; y += step) {
            if (a + step < W) T += std::abs(v(a, y) - v(a + step, y)), ++n;
            if (y + step < H) T += std::abs(v(a, y) - v(a, y + step)), ++n;
        }
        if (n == 0 || 2 * T / n < 1) break;
        if (a - 1 > 0)
            --a;
        else
            break;
    }
    if (recorded) record.leftEnd = std::max(record.leftEnd, a);
    for (int x = a - 1; x >= 0; --x)
        for (int y = 0; y < H / 2; ++y)
            colour(x, y) = colour(x + 1, y);

    // Right margin: walk right from 7W/8.
    a = 7 * W / 8;
    int last = a;
    while (a < W - 1) {
        last = a;
        int64_t T = 0, n = 0;
        for (int y = H / 10; y < H / 2; y += step) {
            if (a - step >= 0) T += std::abs(v(a, y) - v(a - step, y)), ++n;
            if (y + step < H) T += std::abs(v(a, y) - v(a, y + step)), ++n;
        }
        if (n == 0 || 2 * T / n < 1) break;
        ++a;
    }
    if (recorded) record.rightStart = std::min(record.rightStart, last + 1);
    for (int x = last + 1; x < W; ++x)
        for (int y = 0; y < H / 2; ++y)
            colour(x, y) = colour(x - 1, y);

    // Top: walk up from H/8 to the first flat row, then paint the rows above with the modal colour
    // of the three rows from there.
    int b = H / 8;
    while (b > 0) {
        int64_t T = 0, n = 0;
        for (int x = W / 10; x < 9 * W / 10; x += step)
            if (x + step < W) T += std::abs(v(x, b) - v(x + step, b)), ++n;
        if (n == 0 || 3 * T / n < 1) break;
        if (b - 1 > 0)
            --b;
        else
            break;
    }
    {
        int64_t hist[3][256] = {};
        for (int y = b; y <= b + 2 && y < H; ++y)
            for (int x = 0; x < W; ++x) {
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
        for (int y = 0; y <= b + 1 && y < H; ++y)
            for (int x = 0; x < W; ++x)
                colour(x, y) = modal;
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
