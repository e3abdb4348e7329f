// The compiled cascade: steps built from the classifier once, rectangles laid out per window side
// and plane height once a stage is reached often enough to pay for it.
//
// The mean of a rectangle is (sum / columns) / rows, and for positive divisors two truncating
// divisions equal one by their product, which MeanBy takes exactly (areas stay below 2^24: no
// plane the engine builds is larger).
#include "engine/CompiledCascade.h"

#include <algorithm>

#include "engine/EngineState.h"

namespace kestrova {

namespace {

constexpr std::size_t kMaxLayouts = 48;  // more window sides than any scan uses

// Whether two features weigh the same rectangles the same way (the same v in every window).
bool SameSum(const ClassifierFeature& a, const ClassifierFeature& b) {
    if (a.rectCount != b.rectCount) return false;
    for (int k = 0; k < a.rectCount && k < kMaxRectanglesPerFeature; ++k) {
        const ClassifierRect &p = a.rects[k], &q = b.rects[k];
        if (p.x0 != q.x0 || p.x1 != q.x1 || p.y0 != q.y0 || p.y1 != q.y1) return false;
        if (a.weights[k] != b.weights[k]) return false;
    }
    return true;
}

// An order on those sums, so that equal ones become neighbours.
bool SumBefore(const ClassifierFeature& a, const ClassifierFeature& b) {
    if (a.rectCount != b.rectCount) return a.rectCount < b.rectCount;
    for (int k = 0; k < a.rectCount && k < kMaxRectanglesPerFeature; ++k) {
        const ClassifierRect &p = a.rects[k], &q = b.rects[k];
        const int pa[5] = {p.x0, p.x1, p.y0, p.y1, a.weights[k]};
        const int qa[5] = {q.x0, q.x1, q.y0, q.y1, b.weights[k]};
        for (int i = 0; i < 5; ++i)
            if (pa[i] != qa[i]) return pa[i] < qa[i];
    }
    return false;
}

}  // namespace

CompiledCascade::CompiledCascade(const FaceClassifier& classifier) {
    stages_.reserve(classifier.stages.size());
    for (const ClassifierStage& source : classifier.stages) {
        Stage stage;
        stage.firstStep = int32_t(steps_.size());
        stage.firstRect = int32_t(rects_.size());
        const std::vector<ClassifierFeature>& f = source.features;
        if (!f.empty()) stage.bar = int64_t(f.back().runningTotal) * source.ratio;

        // Groups of features with the same weighted sum, each by ascending threshold.
        std::vector<uint32_t> order(f.size());
        for (std::size_t k = 0; k < f.size(); ++k)
            order[k] = uint32_t(k);
        std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
            if (SumBefore(f[a], f[b])) return true;
            if (SumBefore(f[b], f[a])) return false;
            return f[a].threshold < f[b].threshold;
        });
        struct Group {
            std::size_t begin, end;
            int64_t high, low;
            uint32_t firstFeature;
        };
        std::vector<Group> groups;
        for (std::size_t k = 0; k < order.size();) {
            std::size_t e = k + 1;
            while (e < order.size() && SameSum(f[order[k]], f[order[e]]))
                ++e;
            Group g{k, e, 0, 0,
                    *std::min_element(order.begin() + std::ptrdiff_t(k),
                                      order.begin() + std::ptrdiff_t(e))};
            int64_t suffix = 0;  // the step's possible additions: its suffix sums and 0
            for (std::size_t j = e; j-- > k;) {
                suffix -= int64_t(f[order[j]].vote);
                g.high = std::max(g.high, suffix);
                g.low = std::min(g.low, suffix);
            }
            groups.push_back(g);
            k = e;
        }
        // The widest steps first; equal widths keep the file's order.
        std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
            if (a.high - a.low != b.high - b.low) return a.high - a.low > b.high - b.low;
            return a.firstFeature < b.firstFeature;
        });

        for (const Group& g : groups) {
            const ClassifierFeature& head = f[order[g.begin]];
            Step step;
            step.rectCount = std::min<int32_t>(head.rectCount, kMaxRectanglesPerFeature);
            step.featureCount = int32_t(g.end - g.begin);
            step.firstThreshold = int32_t(thresholds_.size());
            step.firstGain = int32_t(gains_.size());
            step.reachFrom = g.high;
            step.dropFrom = g.low;
            for (int k = 0; k < step.rectCount; ++k) {
                const ClassifierRect& r = head.rects[k];
                rects_.push_back(Rect{r.x0, r.x1, r.y0, r.y1, head.weights[k]});
            }
            std::vector<int64_t> suffix(g.end - g.begin + 1, 0);
            for (std::size_t j = g.end; j-- > g.begin;)
                suffix[j - g.begin] = suffix[j - g.begin + 1] - int64_t(f[order[j]].vote);
            for (std::size_t j = g.begin; j < g.end; ++j)
                thresholds_.push_back(f[order[j]].threshold);
            gains_.insert(gains_.end(), suffix.begin(), suffix.end());
            step.threshold = f[order[g.begin]].threshold;
            step.gain = suffix[0];
            steps_.push_back(step);
        }
        stage.stepCount = int32_t(groups.size());
        stage.rectCount = int32_t(rects_.size()) - stage.firstRect;
        // Each step's bounds cover itself and every step after it.
        for (int32_t k = stage.stepCount - 1; k-- > 0;) {
            Step& s = steps_[std::size_t(stage.firstStep + k)];
            const Step& next = steps_[std::size_t(stage.firstStep + k + 1)];
            s.reachFrom += next.reachFrom;
            s.dropFrom += next.dropFrom;
        }
        stages_.push_back(stage);
    }
    t_ = Tables{stages_.data(), stages_.size(), steps_.data(),      steps_.size(),
                rects_.data(),  rects_.size(),  thresholds_.data(), thresholds_.size(),
                gains_.data(),  gains_.size()};
}

CompiledCascade& CompiledCascade::operator=(CompiledCascade&& other) noexcept {
    if (this == &other) return *this;
    // Moving a vector keeps its elements where they are, so the view stays valid.
    stages_ = std::move(other.stages_);
    steps_ = std::move(other.steps_);
    rects_ = std::move(other.rects_);
    thresholds_ = std::move(other.thresholds_);
    gains_ = std::move(other.gains_);
    t_ = other.t_;
    layouts_ = std::move(other.layouts_);
    selected_ = other.selected_;
    layOutAfter_ = other.layOutAfter_;
    other.t_ = Tables{};
    other.layouts_.clear();
    other.selected_ = 0;
    return *this;
}

std::string CompiledCascade::Source(const std::string& header, const std::string& function,
                                    const std::vector<std::pair<int, int>>& fixed) {
    std::string out;
    auto add = [&out](const std::string& text) { out += text; };
    auto num = [](auto v) { return std::to_string(v); };
    // int64_t minimum has no literal of its own; every value here is far from it.
    auto i64 = [&num](int64_t v) { return "int64_t(" + num(v) + "LL)"; };
    add("// Generated at build time from the face classifier; do not edit.\n");
    add("#include \"" + header + "\"\n\nnamespace {\n");
    add("using C = kestrova::CompiledCascade;\n");
    add("const C::Stage kStages[] = {\n");
    for (std::size_t k = 0; k < t_.stageCount; ++k) {
        const Stage& v = t_.stages[k];
        add("    {" + i64(v.bar) + ", " + num(v.firstStep) + ", " + num(v.stepCount) + ", " +
            num(v.firstRect) + ", " + num(v.rectCount) + "},\n");
    }
    add("    {}};\nconst C::Step kSteps[] = {\n");
    for (std::size_t k = 0; k < t_.stepCount; ++k) {
        const Step& v = t_.steps[k];
        add("    {" + i64(v.reachFrom) + ", " + i64(v.dropFrom) + ", " + i64(v.gain) + ", " +
            num(v.threshold) + ", " + num(v.rectCount) + ", " + num(v.featureCount) + ", " +
            num(v.firstThreshold) + ", " + num(v.firstGain) + "},\n");
    }
    add("    {}};\nconst C::Rect kRects[] = {\n");
    for (std::size_t k = 0; k < t_.rectCount; ++k) {
        const Rect& v = t_.rects[k];
        add("    {" + num(int(v.x0)) + ", " + num(int(v.x1)) + ", " + num(int(v.y0)) + ", " +
            num(int(v.y1)) + ", " + num(v.weight) + "},\n");
    }
    add("    {}};\nconst int32_t kThresholds[] = {\n");
    for (std::size_t k = 0; k < t_.thresholdCount; ++k)
        add("    " + num(t_.thresholds[k]) + ",\n");
    add("    0};\nconst int64_t kGains[] = {\n");
    for (std::size_t k = 0; k < t_.gainCount; ++k)
        add("    " + i64(t_.gains[k]) + ",\n");
    add("    0};\n");
    std::string layouts = "const C::FixedLayout kLayouts[] = {\n";
    for (std::size_t n = 0; n < fixed.size(); ++n) {
        const auto [side, planeHeight] = fixed[n];
        const std::string name = "kLaid" + num(n);
        add("const C::LaidRect " + name + "[] = {\n");
        Select(side, planeHeight);
        for (std::size_t k = 0; k < t_.stageCount; ++k) {
            const LaidRect* r = Laid(int(k));
            for (int32_t j = 0; j < t_.stages[k].rectCount; ++j)
                add("    {" + num(r[j].a) + ", " + num(r[j].across) + ", " + num(r[j].down) + ", " +
                    num(r[j].weight) + ", " + num(r[j].magic) + "ULL},\n");
        }
        add("    {}};\n");
        layouts += "    {" + num(side) + ", " + num(planeHeight) + ", " + name + "},\n";
    }
    add(layouts + "    {}};\n");
    // Each array ends in one spare element, so that none is empty.
    add("const C::Tables kTables{kStages, " + num(t_.stageCount) + ", kSteps, " +
        num(t_.stepCount) + ", kRects, " + num(t_.rectCount) + ", kThresholds, " +
        num(t_.thresholdCount) + ", kGains, " + num(t_.gainCount) + ", kLayouts, " +
        num(fixed.size()) + "};\n}  // namespace\n\n");
    add("const kestrova::CompiledCascade::Tables* " + function + "() {\n    return &kTables;\n}\n");
    return out;
}

void CompiledCascade::Select(int side, int planeHeight) {
    if (selected_ < layouts_.size() && layouts_[selected_].side == side &&
        layouts_[selected_].planeHeight == planeHeight)
        return;
    for (std::size_t k = 0; k < layouts_.size(); ++k)
        if (layouts_[k].side == side && layouts_[k].planeHeight == planeHeight) {
            selected_ = k;
            return;
        }
    if (layouts_.size() >= kMaxLayouts) layouts_.clear();
    Layout& l = layouts_.emplace_back();
    l.side = side;
    l.planeHeight = planeHeight;
    for (std::size_t k = 0; k < t_.layoutCount; ++k)
        if (t_.layouts[k].side == side && t_.layouts[k].planeHeight == planeHeight)
            l.fixed = t_.layouts[k].rects;
    l.stages.resize(t_.stageCount);
    l.reached.assign(t_.stageCount, 0);
    const int64_t s = int64_t(side) * 1000 / kClassifierWindow;
    for (int k = -128; k <= 128; ++k)
        l.edge[k + 128] = k * s / 1000;
    selected_ = layouts_.size() - 1;
}

const CompiledCascade::LaidRect* CompiledCascade::Laid(int stage) {
    Layout& layout = layouts_[selected_];
    const Stage& st = t_.stages[std::size_t(stage)];
    if (layout.fixed) return layout.fixed + st.firstRect;
    std::vector<LaidRect>& out = layout.stages[std::size_t(stage)];
    if (!out.empty()) return out.data();
    const int64_t stride = layout.planeHeight;
    const int64_t* edge = layout.edge;
    out.resize(std::size_t(st.rectCount));
    for (int32_t k = 0; k < st.rectCount; ++k) {
        const Rect& r = t_.rects[std::size_t(st.firstRect + k)];
        const int64_t x0 = edge[r.x0 + 128], x1 = edge[r.x1 + 129] - 1;
        const int64_t y0 = edge[r.y0 + 128], y1 = edge[r.y1 + 129] - 1;
        LaidRect& o = out[std::size_t(k)];
        if (x1 < x0 || y1 < y0) {
            o = LaidRect{0, 0, 0, 0, 0};
            continue;
        }
        const uint64_t area = uint64_t(x1 - x0 + 1) * uint64_t(y1 - y0 + 1);
        o.a = int32_t(x1 * stride + y1);
        o.across = int32_t((x1 - x0 + 1) * stride);
        o.down = int32_t(y1 - y0 + 1);
        o.magic = MeanReciprocal(area);
        o.weight = r.weight;
    }
    return out.data();
}

const CompiledCascade::LaidRect* CompiledCascade::LaidIfWorth(int stage) {
    Layout& layout = layouts_[selected_];
    if (layout.fixed) return layout.fixed + t_.stages[std::size_t(stage)].firstRect;
    const std::vector<LaidRect>& out = layout.stages[std::size_t(stage)];
    if (!out.empty()) return out.data();
    uint32_t& walks = layout.reached[std::size_t(stage)];
    if (walks + 1 < layOutAfter_) {
        ++walks;
        return nullptr;
    }
    return Laid(stage);
}

template <typename R, typename Mean>
bool CompiledCascade::WalkStage(const Stage& st, const R* r, Mean mean) const {
    const Step* step = t_.steps + st.firstStep;
    const Step* end = step + st.stepCount;
    const int64_t bar = st.bar;
    int64_t sum = 0;
    for (; step != end; ++step) {
        if (sum + step->reachFrom < bar) return false;
        if (sum + step->dropFrom >= bar) return true;
        int32_t v = 0;
        switch (step->rectCount) {
            case 4:
                v += mean(r[3]);
                [[fallthrough]];
            case 3:
                v += mean(r[2]);
                [[fallthrough]];
            case 2:
                v += mean(r[1]);
                [[fallthrough]];
            default:
                v += mean(r[0]);
        }
        r += step->rectCount;
        if (step->featureCount == 1) {
            // Without a branch: whether a feature fires is a coin toss the predictor loses.
            sum += step->gain & -int64_t(v < step->threshold);
            continue;
        }
        // idx = the number of thresholds <= v; a long ladder is searched by halves.
        const int32_t* t = t_.thresholds + step->firstThreshold;
        std::ptrdiff_t idx = 0;
        if (step->featureCount > 8) {
            idx = std::upper_bound(t, t + step->featureCount, v) - t;
        } else {
            for (int32_t k = 0; k < step->featureCount; ++k)  // the thresholds ascend
                idx += t[k] <= v;
        }
        sum += t_.gains[std::size_t(step->firstGain + idx)];
    }
    return sum >= bar;
}

bool CompiledCascade::StagePasses(int stage, const int32_t* origin) {
    const Stage& st = t_.stages[std::size_t(stage)];
    if (const LaidRect* laid = LaidIfWorth(stage))
        return WalkStage(st, laid, [origin](const LaidRect& q) {
            const int32_t* p = origin + q.a;
            const uint32_t n = uint32_t(p[0]) - uint32_t(p[-q.across]) - uint32_t(p[-q.down]) +
                               uint32_t(p[-q.across - q.down]);
            return q.weight * int32_t(MeanBy(n, q.magic));
        });
    // Straight from the rectangles, as Laid lays them out; n / area is MeanBy's exact quotient.
    const Layout& layout = layouts_[selected_];
    const int64_t* edge = layout.edge;
    const int64_t stride = layout.planeHeight;
    return WalkStage(st, t_.rects + st.firstRect, [origin, edge, stride](const Rect& q) {
        const int64_t x0 = edge[q.x0 + 128], x1 = edge[q.x1 + 129] - 1;
        const int64_t y0 = edge[q.y0 + 128], y1 = edge[q.y1 + 129] - 1;
        if (x1 < x0 || y1 < y0) return 0;
        const int64_t across = (x1 - x0 + 1) * stride, down = y1 - y0 + 1;
        const int32_t* p = origin + (x1 * stride + y1);
        const uint32_t n = uint32_t(p[0]) - uint32_t(p[-across]) - uint32_t(p[-down]) +
                           uint32_t(p[-across - down]);
        return q.weight * int32_t(n / uint32_t((x1 - x0 + 1) * down));
    });
}

bool CompiledCascade::EvaluateWindow(int x, int y, const Int32Plane& integral, int32_t& progress) {
    const int n = stageCount();
    if (n < 1) {
        progress = 0;
        return false;
    }
    const int32_t* origin =
        integral.data() + std::size_t(x) * std::size_t(integral.height()) + std::size_t(y);
    for (int i = 0; i < n; ++i)
        if (!StagePasses(i, origin)) {
            progress = int32_t(int64_t(i) * 10000 / n);
            return false;
        }
    progress = int32_t(int64_t(n - 1) * 10000 / n);
    return true;
}

int CompiledCascade::FailedStages(int x, int y, const Int32Plane& integral) {
    const int32_t* origin =
        integral.data() + std::size_t(x) * std::size_t(integral.height()) + std::size_t(y);
    int failed = 0;
    for (int i = 0; i < stageCount(); ++i)
        failed += !StagePasses(i, origin);
    return failed;
}

CompiledPreFilter::CompiledPreFilter(int side, int planeHeight) {
    const int s = side, t6 = s / 6, t3 = s / 3, t2 = s / 2;
    const int bounds[5][4] = {{t6, t3 - 1, t6, t3 - 1},
                              {t6, t3 - 1, t3, t2 - 1},
                              {2 * t3, 5 * t6 - 1, t6, t3 - 1},
                              {2 * t3, 5 * t6 - 1, t3, t2 - 1},
                              {5 * s / 12, 7 * s / 12 - 1, t3, t2 - 1}};
    const int64_t stride = planeHeight;
    for (int k = 0; k < 5; ++k) {
        const int64_t x0 = bounds[k][0], x1 = bounds[k][1], y0 = bounds[k][2], y1 = bounds[k][3];
        if (x1 < x0 || y1 < y0) continue;
        const uint64_t area = uint64_t(x1 - x0 + 1) * uint64_t(y1 - y0 + 1);
        corner_[k][0] = int32_t(x1 * stride + y1);
        corner_[k][1] = int32_t((x0 - 1) * stride + y1);
        corner_[k][2] = int32_t(x1 * stride + y0 - 1);
        corner_[k][3] = int32_t((x0 - 1) * stride + y0 - 1);
        magic_[k] = MeanReciprocal(area);
    }
}

bool CompiledPreFilter::Passes(int x, int y, const Int32Plane& integral) const {
    const int32_t* o =
        integral.data() + std::size_t(x) * std::size_t(integral.height()) + std::size_t(y);
    auto mean = [&](int k) {
        const int32_t* c = corner_[k];
        const uint32_t n =
            uint32_t(o[c[0]]) - uint32_t(o[c[1]]) - uint32_t(o[c[2]]) + uint32_t(o[c[3]]);
        return int32_t(MeanBy(n, magic_[k]));
    };
    // Most windows fail the first test: the other means are taken only when needed.
    const int32_t a = mean(0), b = mean(1);
    if (!(a < b)) return false;
    const int32_t c = mean(2);
    if (!(c < b)) return false;
    const int32_t d = mean(3);
    if (!(c < d && a < d)) return false;
    const int32_t e = mean(4);
    return a < e && c < e;
}

bool FaceStageScore(CompiledCascade& cascade, int width, int height, const GreyPlane& plane,
                    int32_t& score) {
    const int stageCount = cascade.stageCount();
    if (stageCount < 1 || width < 1 || height != width || plane.width() < width ||
        plane.height() < height) {
        score = 0;
        return false;
    }
    // The summed-area table with a zero column and row in front, so that the window at (1, 1)
    // reads every corner without a test for the plane's edge.
    const int side = width + 1;
    Int32Plane integral(side, side);
    for (int x = 0; x < width; ++x) {
        const uint8_t* src = plane.column(x);
        const int32_t* left = integral.column(x);
        int32_t* dst = integral.column(x + 1);
        int32_t columnSum = 0;
        for (int y = 0; y < height; ++y) {
            columnSum += src[y];
            dst[y + 1] = columnSum + left[y + 1];
        }
    }
    cascade.Select(width, side);
    const int failed = cascade.FailedStages(1, 1, integral);
    score = int32_t(int64_t(stageCount - failed) * 10000 / stageCount);
    return failed == 0;
}

}  // namespace kestrova
