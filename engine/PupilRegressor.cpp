#include "engine/PupilRegressor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kestrova {

namespace {

constexpr char kTag[4] = {'K', 'P', 'U', 'P'};
constexpr uint32_t kVersion = 1;       // the first frame
constexpr uint32_t kFrameVersion = 2;  // a frame of its own
constexpr int kMaxParts = 32;
constexpr int kMaxDepth = 8;
constexpr int kMaxLevels = 64;
constexpr int kMaxFeatures = 4096;
constexpr int kMaxTrees = 4096;

class Reader {
  public:
    Reader(const uint8_t* p, std::size_t n) : p_(p), n_(n) {}
    bool U32(uint32_t& v) {
        if (n_ - at_ < 4 || at_ > n_) return false;
        v = uint32_t(p_[at_]) | uint32_t(p_[at_ + 1]) << 8 | uint32_t(p_[at_ + 2]) << 16 |
            uint32_t(p_[at_ + 3]) << 24;
        at_ += 4;
        return true;
    }
    bool I32(int32_t& v) {
        uint32_t u;
        if (!U32(u)) return false;
        v = int32_t(u);
        return true;
    }
    bool U16(uint16_t& v) {
        if (n_ - at_ < 2 || at_ > n_) return false;
        v = uint16_t(p_[at_] | p_[at_ + 1] << 8);
        at_ += 2;
        return true;
    }
    bool I16(int16_t& v) {
        uint16_t u;
        if (!U16(u)) return false;
        v = int16_t(u);
        return true;
    }
    bool Bytes(void* out, std::size_t k) {
        if (n_ - at_ < k || at_ > n_) return false;
        std::memcpy(out, p_ + at_, k);
        at_ += k;
        return true;
    }
    bool AtEnd() const { return at_ == n_; }
    // The next k bytes where they lie, skipped; null when fewer are left.
    const uint8_t* Take(std::size_t k) {
        if (n_ - at_ < k || at_ > n_) return nullptr;
        const uint8_t* p = p_ + at_;
        at_ += k;
        return p;
    }

  private:
    const uint8_t* p_;
    std::size_t n_;
    std::size_t at_ = 0;
};

void PutU32(std::vector<uint8_t>& o, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        o.push_back(uint8_t(v >> (8 * i)));
}
void PutU16(std::vector<uint8_t>& o, uint16_t v) {
    o.push_back(uint8_t(v));
    o.push_back(uint8_t(v >> 8));
}

bool ReadBody(Reader& r, PupilModel& m, bool inPlace) {
    char tag[4];
    uint32_t version, parts, left, right, depth, shift, levels;
    if (!r.Bytes(tag, 4) || std::memcmp(tag, kTag, 4) != 0) return false;
    if (!r.U32(version) || (version != kVersion && version != kFrameVersion)) return false;
    if (!r.U32(parts) || !r.U32(left) || !r.U32(right) || !r.U32(depth) || !r.U32(shift))
        return false;
    if (version == kFrameVersion) {
        uint32_t eyeDistance, eyeRow;
        if (!r.U32(eyeDistance) || !r.U32(eyeRow) || eyeDistance < 8 ||
            eyeDistance > kPupilPatchSide - 8 || eyeRow >= uint32_t(kPupilPatchSide))
            return false;
        m.frame = {int(eyeDistance), int(eyeRow)};
    }
    if (!r.U32(levels)) return false;
    if (parts < 2 || parts > kMaxParts || left >= parts || right >= parts || left == right ||
        depth < 1 || depth > kMaxDepth || shift > 2 || levels < 1 || levels > kMaxLevels)
        return false;
    m.parts = int(parts);
    m.leftEye = int(left);
    m.rightEye = int(right);
    m.depth = int(depth);
    m.shift = int(shift);
    m.meanShape.resize(2 * parts);
    for (int32_t& v : m.meanShape)
        if (!r.I32(v) || std::abs(v) > 16 * kPupilPatchSide * kPupilFixedOne) return false;
    const std::size_t splitCount = (std::size_t(1) << depth) - 1;
    const std::size_t leafValues = (std::size_t(1) << depth) * 2 * parts;
    m.levels.resize(levels);
    for (PupilLevel& level : m.levels) {
        uint32_t features, trees;
        if (!r.U32(features) || features < 1 || features > kMaxFeatures) return false;
        level.features.resize(features);
        for (PupilFeature& f : level.features) {
            uint16_t anchor;
            if (!r.U16(anchor) || anchor >= parts || !r.I16(f.dx) || !r.I16(f.dy)) return false;
            f.anchor = uint8_t(anchor);
        }
        if (!r.U32(trees) || trees < 1 || trees > kMaxTrees) return false;
        level.trees.resize(trees);
        for (PupilTree& t : level.trees) {
            if (inPlace) {
                t.splitBytes = r.Take(6 * splitCount);
                if (!t.splitBytes) return false;
                for (std::size_t node = 0; node < splitCount; ++node) {
                    const PupilSplit s = PupilSplitAt(t, node);
                    if (s.first >= features || s.second >= features) return false;
                }
                // Any int16 is a move: nothing to check, so the bytes are not read here.
                t.leafBytes = r.Take(2 * leafValues);
                if (!t.leafBytes) return false;
                continue;
            }
            t.splits.resize(splitCount);
            for (PupilSplit& s : t.splits)
                if (!r.U16(s.first) || !r.U16(s.second) || !r.I16(s.threshold) ||
                    s.first >= features || s.second >= features)
                    return false;
            t.leaves.resize(leafValues);
            for (int16_t& v : t.leaves)
                if (!r.I16(v)) return false;
        }
    }
    return true;
}

// The bilinear blend of a, b (the next column) over c, d (the next row) at fractions fx, fy.
// a (256 - f) + b f is 256 a + (b - a) f, exactly: one multiply each.
inline int Blend(int a, int b, int c, int d, int fx, int fy) {
    const int top = 256 * a + (b - a) * fx, bottom = 256 * c + (d - c) * fx;
    return (256 * top + (bottom - top) * fy + 32768) >> 16;
}

// True when the pixel (x0, y0) and its right and lower neighbours lie inside, where no clamp of
// Sample applies.
inline bool Interior(int64_t x0, int64_t y0, int w, int h) {
    return x0 >= 0 && y0 >= 0 && x0 < w - 1 && y0 < h - 1;
}

// Bilinear sample at (x, y) in 1/65536 working pixels, the border repeated outside the image.
// Inside, the four pixels are two pairs of neighbours in a column; `inside` says the caller knows.
template <bool inside = false>
inline int Sample(const GreyPlane& g, int w, int h, int64_t x, int64_t y) {
    const int64_t fx64 = x >> 8, fy64 = y >> 8;  // 1/256 pixels
    int64_t x0 = fx64 >> 8, y0 = fy64 >> 8;
    int fx = int(fx64 & 255), fy = int(fy64 & 255);
    if (inside || Interior(x0, y0, w, h)) {
        const std::size_t stride = std::size_t(g.height());
        const uint8_t* p = g.data() + std::size_t(x0) * stride + std::size_t(y0);
        return Blend(p[0], p[stride], p[1], p[stride + 1], fx, fy);
    }
    if (x0 < 0) x0 = 0, fx = 0;
    if (y0 < 0) y0 = 0, fy = 0;
    if (x0 >= w - 1) x0 = w - 1, fx = 0;
    if (y0 >= h - 1) y0 = h - 1, fy = 0;
    const int x1 = int(std::min<int64_t>(x0 + 1, w - 1)),
              y1 = int(std::min<int64_t>(y0 + 1, h - 1));
    return Blend(g(int(x0), int(y0)), g(x1, int(y0)), g(int(x0), y1), g(x1, y1), fx, fy);
}

// Floor division for the fixed-point maps, so that negative positions round the same way as
// positive ones.
inline int64_t FloorDiv(int64_t n, int64_t d) {
    int64_t q = n / d;
    return (n % d != 0 && ((n < 0) != (d < 0))) ? q - 1 : q;
}

// The patch from n x n sub-samples a pixel. A sample's offset from the eye midpoint is
// (su hx - sv hy, su hy + sv hx) for odd su, sv; down a patch column sv grows by 2 from one sample
// to the next (within a pixel and across pixels), so each position is the last one stepped by
// (-2 hy, 2 hx), exactly.
template <int n, bool inside>
void WarpPatchWith(const GreyPlane& grey, int ww, int wh, int eyeRow, int64_t mx, int64_t my,
                   int64_t hx, int64_t hy, GreyPlane& patch) {
    constexpr int area = n * n;
    const int64_t sv0 = int64_t(2 * (0 - eyeRow) * n + 1 - n);
    for (int u = 0; u < kPupilPatchSide; ++u) {
        int64_t x[n], y[n];
        for (int i = 0; i < n; ++i) {
            const int64_t su = int64_t(2 * (u - kPupilPatchCentre) * n + 2 * i + 1 - n);
            x[i] = mx + su * hx - sv0 * hy;
            y[i] = my + su * hy + sv0 * hx;
        }
        uint8_t* out = patch.column(u);
        for (int v = 0; v < kPupilPatchSide; ++v) {
            int sum = 0;
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j)
                    sum += Sample<inside>(grey, ww, wh, x[i] - 2 * j * hy, y[i] + 2 * j * hx);
            for (int i = 0; i < n; ++i) {
                x[i] -= 2 * n * hy;
                y[i] += 2 * n * hx;
            }
            out[v] = uint8_t((sum + area / 2) / area);
        }
    }
}

// The positions are affine in (su, sv), and whole pixels are their floors, so every sample lies
// between the corner samples of the grid: when those four are interior, all are.
template <int n>
void WarpPatch(const GreyPlane& grey, int ww, int wh, int eyeRow, int64_t mx, int64_t my,
               int64_t hx, int64_t hy, GreyPlane& patch) {
    const int64_t suLow = 1 - n - 2 * kPupilPatchCentre * n;
    const int64_t suHigh = 2 * (kPupilPatchSide - 1 - kPupilPatchCentre) * n + n - 1;
    const int64_t svLow = 1 - n - 2 * eyeRow * n;
    const int64_t svHigh = 2 * (kPupilPatchSide - 1 - eyeRow) * n + n - 1;
    bool inside = true;
    for (int64_t su : {suLow, suHigh})
        for (int64_t sv : {svLow, svHigh})
            inside = inside && Interior((mx + su * hx - sv * hy) >> 16,
                                        (my + su * hy + sv * hx) >> 16, ww, wh);
    if (inside)
        WarpPatchWith<n, true>(grey, ww, wh, eyeRow, mx, my, hx, hy, patch);
    else
        WarpPatchWith<n, false>(grey, ww, wh, eyeRow, mx, my, hx, hy, patch);
}

}  // namespace

namespace {

bool Read(const uint8_t* bytes, std::size_t size, PupilModel& model, bool inPlace) {
    model = {};
    if (!bytes || size == 0) return false;
    Reader r(bytes, size);
    PupilModel m;
    if (!ReadBody(r, m, inPlace)) return false;
    while (!r.AtEnd()) {
        if (int(m.later.size()) + 1 >= kMaxPupilStages) return false;
        m.later.emplace_back();
        if (!ReadBody(r, m.later.back(), inPlace)) return false;
    }
    model = std::move(m);
    return true;
}

}  // namespace

bool ReadPupilModel(const uint8_t* bytes, std::size_t size, PupilModel& model) {
    return Read(bytes, size, model, false);
}

bool ReadPupilModelInPlace(const uint8_t* bytes, std::size_t size, PupilModel& model) {
    return Read(bytes, size, model, true);
}

namespace {

void WriteBody(const PupilModel& m, std::vector<uint8_t>& o) {
    o.insert(o.end(), kTag, kTag + 4);
    PutU32(o, m.frame.IsFirst() ? kVersion : kFrameVersion);
    PutU32(o, uint32_t(m.parts));
    PutU32(o, uint32_t(m.leftEye));
    PutU32(o, uint32_t(m.rightEye));
    PutU32(o, uint32_t(m.depth));
    PutU32(o, uint32_t(m.shift));
    if (!m.frame.IsFirst()) {
        PutU32(o, uint32_t(m.frame.eyeDistance));
        PutU32(o, uint32_t(m.frame.eyeRow));
    }
    PutU32(o, uint32_t(m.levels.size()));
    for (int32_t v : m.meanShape)
        PutU32(o, uint32_t(v));
    for (const PupilLevel& level : m.levels) {
        PutU32(o, uint32_t(level.features.size()));
        for (const PupilFeature& f : level.features) {
            PutU16(o, f.anchor);
            PutU16(o, uint16_t(f.dx));
            PutU16(o, uint16_t(f.dy));
        }
        PutU32(o, uint32_t(level.trees.size()));
        for (const PupilTree& t : level.trees) {
            if (t.splitBytes) {  // read in place: the block's own bytes
                const std::size_t splits = (std::size_t(1) << m.depth) - 1;
                o.insert(o.end(), t.splitBytes, t.splitBytes + 6 * splits);
            }
            for (const PupilSplit& s : t.splits) {
                PutU16(o, s.first);
                PutU16(o, s.second);
                PutU16(o, uint16_t(s.threshold));
            }
            if (t.leafBytes) {  // read in place: the block's own bytes
                const std::size_t values = (std::size_t(1) << m.depth) * 2 * std::size_t(m.parts);
                o.insert(o.end(), t.leafBytes, t.leafBytes + 2 * values);
                continue;
            }
            for (int16_t v : t.leaves)
                PutU16(o, uint16_t(v));
        }
    }
}

}  // namespace

std::vector<uint8_t> WritePupilModel(const PupilModel& m) {
    std::vector<uint8_t> o;
    WriteBody(m, o);
    for (const PupilModel& stage : m.later)
        WriteBody(stage, o);
    return o;
}

bool WarpPupilPatch(int ww, int wh, const GreyPlane& grey, int lx, int ly, int rx, int ry,
                    GreyPlane& patch, const PupilFrame& frame) {
    const int eyeDistance = frame.eyeDistance, eyeRow = frame.eyeRow;
    const int64_t ex = rx - lx, ey = ry - ly;
    if ((ex == 0 && ey == 0) || ww < 1 || wh < 1 || grey.width() < ww || grey.height() < wh)
        return false;
    if (patch.width() != kPupilPatchSide || patch.height() != kPupilPatchSide)
        patch.Reset(kPupilPatchSide, kPupilPatchSide);
    // Samples per patch pixel and direction: enough that a large face is averaged, not aliased.
    const int64_t d2 = ex * ex + ey * ey;
    const int64_t p2 = int64_t(eyeDistance) * eyeDistance;
    const int n = d2 > 4 * p2 ? 3 : d2 > p2 ? 2 : 1;
    // Half a sub-sample step along the eye line, (ex, ey) / (2 n D) working pixels, and across it
    // (-ey, ex) / (2 n D), in 1/65536 pixels; a sample's offset from the eye midpoint is an odd
    // number of half steps.
    const int64_t hx = ex * 65536 / (2 * n * eyeDistance);
    const int64_t hy = ey * 65536 / (2 * n * eyeDistance);
    const int64_t mx = int64_t(lx + rx) * 32768, my = int64_t(ly + ry) * 32768;
    switch (n) {
        case 1:
            WarpPatch<1>(grey, ww, wh, eyeRow, mx, my, hx, hy, patch);
            break;
        case 2:
            WarpPatch<2>(grey, ww, wh, eyeRow, mx, my, hx, hy, patch);
            break;
        default:
            WarpPatch<3>(grey, ww, wh, eyeRow, mx, my, hx, hy, patch);
    }
    return true;
}

void RunPupilCascade(const PupilModel& m, const GreyPlane& patch, std::vector<int32_t>& shape) {
    shape = m.meanShape;
    if (m.empty() || patch.width() != kPupilPatchSide || patch.height() != kPupilPatchSide) return;
    const int parts = m.parts;
    std::vector<int> values;
    // Mean shape centred once: the similarity from it to the current shape turns each feature's
    // offset with the face.
    int64_t mcx = 0, mcy = 0;
    for (int p = 0; p < parts; ++p)
        mcx += m.meanShape[2 * p], mcy += m.meanShape[2 * p + 1];
    mcx /= parts;
    mcy /= parts;
    int64_t norm = 0;
    for (int p = 0; p < parts; ++p) {
        const int64_t x = m.meanShape[2 * p] - mcx, y = m.meanShape[2 * p + 1] - mcy;
        norm += x * x + y * y;
    }
    if (norm == 0) return;
    for (const PupilLevel& level : m.levels) {
        int64_t ccx = 0, ccy = 0;
        for (int p = 0; p < parts; ++p)
            ccx += shape[2 * p], ccy += shape[2 * p + 1];
        ccx /= parts;
        ccy /= parts;
        int64_t a = 0, b = 0;
        for (int p = 0; p < parts; ++p) {
            const int64_t x = m.meanShape[2 * p] - mcx, y = m.meanShape[2 * p + 1] - mcy;
            const int64_t X = shape[2 * p] - ccx, Y = shape[2 * p + 1] - ccy;
            a += x * X + y * Y;
            b += x * Y - y * X;
        }
        values.resize(level.features.size());
        for (std::size_t i = 0; i < level.features.size(); ++i) {
            const PupilFeature& f = level.features[i];
            const int64_t px = shape[2 * f.anchor] + FloorDiv(a * f.dx - b * f.dy, norm);
            const int64_t py = shape[2 * f.anchor + 1] + FloorDiv(b * f.dx + a * f.dy, norm);
            const int64_t x = FloorDiv(px + kPupilFixedOne / 2, kPupilFixedOne) >> m.shift;
            const int64_t y = FloorDiv(py + kPupilFixedOne / 2, kPupilFixedOne) >> m.shift;
            values[i] = (x >= 0 && y >= 0 && x < kPupilPatchSide && y < kPupilPatchSide)
                            ? patch(int(x), int(y))
                            : 0;
        }
        const std::size_t splits = (std::size_t(1) << m.depth) - 1;
        for (const PupilTree& t : level.trees) {
            std::size_t node = 0;
            while (node < splits) {
                const PupilSplit s = PupilSplitAt(t, node);
                // Without a branch: which way a split goes is a coin toss to the predictor.
                node = 2 * node + 2 - std::size_t(values[s.first] - values[s.second] > s.threshold);
            }
            for (int k = 0; k < 2 * parts; ++k)
                shape[k] += PupilLeafMove(t, node - splits, parts, k);
        }
    }
}

int32_t ModelToPatch(const PupilModel& m, int32_t v) {
    const int64_t half = kPupilFixedOne / 2;
    return int32_t(FloorDiv(int64_t(v) + half, int64_t(1) << m.shift) - half);
}

EnginePoint PatchToWorking(int32_t u, int32_t v, int lx, int ly, int rx, int ry,
                           const PupilFrame& frame) {
    const int64_t ex = rx - lx, ey = ry - ly;
    // (u, v) relative to the patch's eye midpoint, in 1/256 patch pixels; one patch pixel is
    // (ex, ey) / D working pixels, so the sum is in 1/(256 D) working pixels.
    const int64_t su = int64_t(u) - kPupilPatchCentre * kPupilFixedOne;
    const int64_t sv = int64_t(v) - int64_t(frame.eyeRow) * kPupilFixedOne;
    const int64_t den = int64_t(kPupilFixedOne) * frame.eyeDistance;
    const int64_t x = int64_t(lx + rx) * den + 2 * (su * ex - sv * ey);
    const int64_t y = int64_t(ly + ry) * den + 2 * (su * ey + sv * ex);
    return {int32_t(FloorDiv(x + den, 2 * den)), int32_t(FloorDiv(y + den, 2 * den))};
}

void WorkingToPatch(double x, double y, int lx, int ly, int rx, int ry, double& u, double& v,
                    const PupilFrame& frame) {
    const double ex = rx - lx, ey = ry - ly, d2 = ex * ex + ey * ey;
    const double dx = x - (lx + rx) / 2.0, dy = y - (ly + ry) / 2.0;
    const double k = frame.eyeDistance / (d2 > 0 ? d2 : 1.0);
    u = (kPupilPatchCentre + (dx * ex + dy * ey) * k) * kPupilFixedOne;
    v = (frame.eyeRow + (dy * ex - dx * ey) * k) * kPupilFixedOne;
}

namespace {

bool PlaceStage(const PupilModel& m, int ww, int wh, const GreyPlane& grey, EnginePoint& left,
                EnginePoint& right) {
    if (m.empty()) return false;
    GreyPlane patch;
    if (!WarpPupilPatch(ww, wh, grey, left.x, left.y, right.x, right.y, patch, m.frame))
        return false;
    std::vector<int32_t> shape;
    RunPupilCascade(m, patch, shape);
    const int32_t lu = ModelToPatch(m, shape[2 * m.leftEye]);
    const int32_t lv = ModelToPatch(m, shape[2 * m.leftEye + 1]);
    const int32_t ru = ModelToPatch(m, shape[2 * m.rightEye]);
    const int32_t rv = ModelToPatch(m, shape[2 * m.rightEye + 1]);
    // In the patch the seed eyes are the frame's eye distance apart on one row: a pair that
    // crossed, shrank below a third or grew past twice that is no eye pair.
    const int64_t du = int64_t(ru) - lu, dv = int64_t(rv) - lv;
    const int64_t seed = int64_t(m.frame.eyeDistance) * kPupilFixedOne;
    if (du <= 0 || 9 * (du * du + dv * dv) < seed * seed || du * du + dv * dv > 4 * seed * seed ||
        std::abs(dv) > du)
        return false;
    const EnginePoint l = PatchToWorking(lu, lv, left.x, left.y, right.x, right.y, m.frame);
    const EnginePoint r = PatchToWorking(ru, rv, left.x, left.y, right.x, right.y, m.frame);
    if (l.x == r.x && l.y == r.y) return false;
    if (l.x < 0 || l.y < 0 || r.x < 0 || r.y < 0 || l.x >= ww || r.x >= ww || l.y >= wh ||
        r.y >= wh)
        return false;
    left = l;
    right = r;
    return true;
}

}  // namespace

bool PlacePrecisePupils(const PupilModel& m, int ww, int wh, const GreyPlane& grey,
                        EnginePoint& left, EnginePoint& right, bool firstStageOnly) {
    if (!PlaceStage(m, ww, wh, grey, left, right)) return false;
    if (firstStageOnly) return true;
    for (const PupilModel& stage : m.later)
        PlaceStage(stage, ww, wh, grey, left, right);
    return true;
}

}  // namespace kestrova
