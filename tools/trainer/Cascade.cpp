/*
 * Scores a 24 x 24 cell grid against a cascade of stages and moves cascades to and from a byte
 * format. Pixels take one of two routes: MakeSample reduces a window to cell sums that StageSum
 * reads, while PassedStagesWindow works straight on an image's integral. Both cut the window with
 * the same truncating integer arithmetic, so a change to one must be made in the other.
 * SerializeCascade and ReadCascade likewise share one fixed record layout, which WriteCascade puts
 * on disk.
 */
#include "tools/trainer/Cascade.h"

#include <cstdio>
#include <cstring>
#include <fstream>

namespace kestrova::trainer {

// The thresholds stay 0, so a vote fires when its weighted sum is negative, and each vote here is
// negative, so firing raises the stage sum. The bar is 737935 x 310 = 228,759,850: the second vote
// reaches it alone with 231,407,375, the first falls short with 221,240,232, and any two together
// pass.
Stage FirstStage() {
    auto weak = [](std::initializer_list<Rect> rects, std::initializer_list<int> weights,
                   int32_t vote) {
        WeakVote w;
        for (const Rect& r : rects)
            w.feature.rect[w.feature.count++] = r;
        int k = 0;
        for (int v : weights)
            w.feature.weight[k++] = int8_t(v);
        w.vote = vote;
        return w;
    };
    auto R = [](int x0, int x1, int y0, int y1) {
        return Rect{int8_t(x0), int8_t(x1), int8_t(y0), int8_t(y1)};
    };
    Stage st;
    st.weak = {
        weak({R(3, 8, 5, 5), R(9, 14, 5, 5), R(15, 20, 5, 5)}, {1, -1, 1}, -221240232),
        weak({R(5, 8, 0, 7), R(9, 12, 0, 7)}, {1, -1}, -231407375),
        weak({R(9, 22, 4, 7), R(9, 22, 8, 11)}, {1, -1}, -152012061),
        weak({R(10, 10, 5, 19), R(11, 11, 5, 19)}, {1, -1}, -133276008),
    };
    st.total = 737935;
    st.ratio = 310;
    return st;
}

int64_t StageSum(const Stage& st, const Sample& s) {
    int64_t sum = 0;
    for (const WeakVote& w : st.weak)
        if (Fires(w, s)) sum -= w.vote;
    return sum;
}

bool MakeSample(const Grey& img, int x0, int y0, int side, Sample& out, double gain, double offset,
                double tilt) {
    // A side of at least 24 gives every cell at least one pixel, so Sample::Mean never divides by
    // a zero width or height.
    if (x0 < 0 || y0 < 0 || x0 + side > img.w || y0 + side > img.h || side < 24) return false;
    // The cell size in thousandths of a pixel, truncated. Side 62 gives 2583, so the bounds run 0,
    // 2, 5, 7 and end at 61: cells differ in width and the last pixel row and column are left out.
    const int s = side * 1000 / 24;
    int bound[25];
    for (int i = 0; i <= 24; ++i)
        bound[i] = i * s / 1000;
    for (int i = 0; i <= 24; ++i)
        out.cw[i] = out.ch[i] = uint16_t(bound[i]);
    const bool plain = gain == 1.0 && offset == 0.0;
    uint8_t lut[256];
    // One rounded and clamped result per grey level, usable only while the gain is the same in
    // every column; with a tilt the value is worked out per pixel below.
    for (int v = 0; v < 256; ++v) {
        const double t = v * gain + offset;
        lut[v] = uint8_t(t < 0 ? 0 : t > 255 ? 255 : int(t + 0.5));
    }
    std::memset(out.sat, 0, sizeof(out.sat));
    for (int cy = 0; cy < 24; ++cy) {
        int32_t row = 0;
        for (int cx = 0; cx < 24; ++cx) {
            int32_t cell = 0;
            for (int y = bound[cy]; y < bound[cy + 1]; ++y)
                for (int x = bound[cx]; x < bound[cx + 1]; ++x) {
                    const uint8_t v = img.at(x0 + x, y0 + y);
                    if (tilt != 0.0) {
                        const double g = gain * SideGain(tilt, x, side);
                        const double t = v * g + offset;
                        cell += t < 0 ? 0 : t > 255 ? 255 : int(t + 0.5);
                    } else {
                        cell += plain ? v : lut[v];
                    }
                }
            row += cell;
            // The cell row's running sum plus the table entry above. Row 0 and column 0 keep the
            // zeros of the memset, so rectangles touching the top or left edge need no special
            // case.
            out.sat[(cy + 1) * 25 + cx + 1] = out.sat[cy * 25 + cx + 1] + row;
        }
    }
    return true;
}

namespace {

bool StagePasses(const Stage& st, const Sample& s) {
    return StageSum(st, s) >= st.Bar();
}

}  // namespace

// A negative limit means every stage, and a larger one is cut to the stage count. The index of the
// first failing stage is also the number passed before it; an empty cascade returns 0, which
// equals its size and so counts as passing.
int PassedStages(const Cascade& c, const Sample& s, int limit) {
    const int n = limit < 0 ? int(c.stages.size()) : std::min<int>(limit, int(c.stages.size()));
    for (int i = 0; i < n; ++i)
        if (!StagePasses(c.stages[std::size_t(i)], s)) return i;
    return n;
}

// Does not stop at a failure, since a sample may fail an early stage and pass later ones.
int FailedStages(const Cascade& c, const Sample& s) {
    int failed = 0;
    for (const Stage& st : c.stages)
        if (!StagePasses(st, s)) ++failed;
    return failed;
}

// Each rectangle is scaled to pixels as MakeSample scales its cells: at side 36, s is 1500 and
// columns 3 to 8 become x0 + 4 to x0 + 12. Bounds are not checked here, so the caller supplies a
// window inside the image.
int PassedStagesWindow(const Cascade& c, const Integral& ii, int x0, int y0, int side, int limit) {
    const int s = side * 1000 / 24;
    const int n = limit < 0 ? int(c.stages.size()) : std::min<int>(limit, int(c.stages.size()));
    for (int i = 0; i < n; ++i) {
        const Stage& st = c.stages[std::size_t(i)];
        int64_t sum = 0;
        for (const WeakVote& w : st.weak) {
            int32_t v = 0;
            for (int k = 0; k < w.feature.count; ++k) {
                const Rect& r = w.feature.rect[k];
                v += w.feature.weight[k] *
                     ii.Mean(x0 + r.x0 * s / 1000, x0 + (r.x1 + 1) * s / 1000 - 1,
                             y0 + r.y0 * s / 1000, y0 + (r.y1 + 1) * s / 1000 - 1);
            }
            if (v < w.threshold) sum -= w.vote;
        }
        // A sum equal to the bar passes, as in StagePasses.
        if (sum < st.Bar()) return i;
    }
    return n;
}

namespace {

// Low byte first; shifting the unsigned copy keeps negative values well defined. Get32 is the
// inverse.
void Put32(std::vector<uint8_t>& b, int32_t v) {
    const uint32_t u = uint32_t(v);
    for (int k = 0; k < 4; ++k)
        b.push_back(uint8_t(u >> (8 * k)));
}

int32_t Get32(const uint8_t* p) {
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                   uint32_t(p[3]) << 24);
}

}  // namespace

std::vector<uint8_t> SerializeCascade(const Cascade& c) {
    std::vector<uint8_t> b;
    Put32(b, int32_t(c.stages.size()));
    for (const Stage& st : c.stages) {
        Put32(b, int32_t(st.weak.size()));
        int64_t running = 0;
        for (std::size_t i = 0; i < st.weak.size(); ++i) {
            const WeakVote& w = st.weak[i];
            b.push_back(uint8_t(w.feature.count));
            // All four slots are written whatever the count, which keeps every record at 36 bytes.
            for (int k = 0; k < 4; ++k) {
                b.push_back(uint8_t(w.feature.rect[k].x0));
                b.push_back(uint8_t(w.feature.rect[k].x1));
                b.push_back(uint8_t(w.feature.rect[k].y0));
                b.push_back(uint8_t(w.feature.rect[k].y1));
            }
            for (int k = 0; k < 4; ++k)
                b.push_back(uint8_t(w.feature.weight[k]));
            // Three zero bytes follow the 21 written so far, putting the threshold at offset 24,
            // the vote at 28 and the total at 32, where ReadCascade looks for them.
            b.push_back(0);
            b.push_back(0);
            b.push_back(0);
            Put32(b, w.threshold);
            Put32(b, w.vote);
            running += -int64_t(w.vote);
            // For FirstStage the records carry 221240, 452647, 604659 and finally st.total,
            // 737935. A trained stage's total need not match its running sum, so the last record
            // must take it from the stage.
            Put32(b, i + 1 == st.weak.size() ? st.total : int32_t(running / 1000));
        }
        Put32(b, st.ratio);
    }
    return b;
}

bool WriteCascade(const Cascade& c, const std::string& path, std::string& error) {
    const std::vector<uint8_t> bytes = SerializeCascade(c);
    const std::string tmp = path + ".part";
    {
        // The stream lives only in this block, so it is closed before the rename.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        if (!out) {
            error = "cannot write " + tmp;
            return false;
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        error = "cannot rename " + tmp + " to " + path;
        return false;
    }
    return true;
}

// Use c only when this returns true: after a later failure it holds just the stages read up to
// that point.
bool ReadCascade(const std::string& path, Cascade& c, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t pos = 0;
    auto need = [&](std::size_t n) { return pos + n <= b.size(); };
    if (!need(4)) {
        error = path + ": too short";
        return false;
    }
    const int32_t stages = Get32(&b[pos]);
    pos += 4;
    if (stages < 0 || stages > 1000) {
        error = path + ": bad stage count";
        return false;
    }
    c.stages.clear();
    for (int32_t i = 0; i < stages; ++i) {
        // Running out between stages leaves the loop; the count comparison after it reports the
        // error.
        if (!need(4)) break;
        const int32_t n = Get32(&b[pos]);
        pos += 4;
        // Checks room for all n records and the ratio at once, so the reads below need no checks
        // of their own.
        if (n < 0 || !need(std::size_t(n) * 36 + 4)) {
            error = path + ": truncated stage";
            return false;
        }
        Stage st;
        for (int32_t k = 0; k < n; ++k) {
            const uint8_t* p = &b[pos];
            WeakVote w;
            w.feature.count = int8_t(p[0]);
            for (int r = 0; r < 4; ++r) {
                w.feature.rect[r] = {int8_t(p[1 + 4 * r]), int8_t(p[2 + 4 * r]),
                                     int8_t(p[3 + 4 * r]), int8_t(p[4 + 4 * r])};
                w.feature.weight[r] = int8_t(p[17 + r]);
            }
            w.threshold = Get32(p + 24);
            w.vote = Get32(p + 28);
            // Overwritten by each record, so the last one's total remains.
            st.total = Get32(p + 32);
            st.weak.push_back(w);
            pos += 36;
        }
        st.ratio = Get32(&b[pos]);
        pos += 4;
        c.stages.push_back(std::move(st));
    }
    if (int32_t(c.stages.size()) != stages) {
        error = path + ": truncated";
        return false;
    }
    return true;
}

}  // namespace kestrova::trainer
