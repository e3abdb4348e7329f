// The face classifier compiled for the engine's own evaluations: the face search's windows, the
// pair judgement and the face score. Every outcome (each stage's pass or fail, a window's
// progress, a plane's stage score) equals EvaluateWindow's and FaceStageScore's; only the work
// changes:
// - features of a stage on the same rectangles with the same weights share one weighted sum v and
//   are walked as one step, a step function of v (the trained stages hold many such ladders);
// - the steps are walked widest first, so that the bounds on what the steps left can still add
//   settle the stage sooner (the stage sum is exact in 64 bits, whatever the order of additions);
// - a one-feature step adds its gain without a branch (whether a feature fires is what a branch
//   predictor cannot learn);
// - for each window side and integral-plane height, every rectangle becomes one corner's offset
//   from the window's top-left, the distances to the other three and an exact reciprocal of its
//   area, laid out stage by stage once windows of that side reach the stage often, so that a
//   rectangle costs four loads and one multiply. Until then a stage is walked straight from the
//   rectangles (a division each): most of a search's sides reach their deep stages only a few
//   times, and laying those out cost more time and memory than walking them. Later photos of the
//   same detection size reuse what was laid out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/FaceClassifier.h"
#include "engine/Plane.h"

namespace kestrova {

class CompiledCascade {
  public:
    // The features of one step, thresholds ascending: with idx the number of thresholds <= v,
    // the features from idx on fire and the step adds their gains (the sum of their -vote).
    struct Step {
        int64_t reachFrom = 0;  // the most this step and those after it can add
        int64_t dropFrom = 0;   // the least (<= 0)
        int64_t gain = 0;       // one feature: what it adds when v < threshold
        int32_t threshold = 0;
        int32_t rectCount = 0;
        int32_t featureCount = 0;
        int32_t firstThreshold = 0;  // more features: their thresholds in thresholds, and
        int32_t firstGain = 0;       // featureCount + 1 sums in gains, gains[first + idx]
    };
    struct Rect {
        int8_t x0, x1, y0, y1;  // inclusive, in 24ths of the window
        int32_t weight;
    };
    struct Stage {
        int64_t bar = 0;  // last running total x stage ratio
        int32_t firstStep = 0, stepCount = 0;
        int32_t firstRect = 0, rectCount = 0;
    };
    // A rectangle at one window side on one plane height: with p = o + a from the window's
    // top-left o, sum = p[0] - p[-across] - p[-down] + p[-across - down], mean = MeanBy (sum,
    // magic) (the mean of an empty rectangle is 0: weight 0).
    struct LaidRect {
        int32_t a;       // the bottom-right corner
        int32_t across;  // from a right corner to its left one: columns x plane height
        int32_t down;    // from a bottom corner to its top one: rows
        int32_t weight;
        uint64_t magic;
    };
    // Every stage's rectangles laid out for one window side and plane height, stage k's from
    // stages[k].firstRect on.
    struct FixedLayout {
        int32_t side = 0, planeHeight = 0;
        const LaidRect* rects = nullptr;
    };
    // What compiling a classifier gives, independent of any window side: the tables a cascade
    // walks, and layouts made ahead for window sides every run evaluates. A cascade made from
    // tables reads them in place.
    struct Tables {
        const Stage* stages = nullptr;
        std::size_t stageCount = 0;
        const Step* steps = nullptr;
        std::size_t stepCount = 0;
        const Rect* rects = nullptr;  // each step's rectangles in order, stage after stage
        std::size_t rectCount = 0;
        const int32_t* thresholds = nullptr;
        std::size_t thresholdCount = 0;
        const int64_t* gains = nullptr;  // featureCount + 1 per step
        std::size_t gainCount = 0;
        const FixedLayout* layouts = nullptr;
        std::size_t layoutCount = 0;
    };

    CompiledCascade() = default;
    // Copies what it needs: the classifier may change or go away afterwards.
    explicit CompiledCascade(const FaceClassifier& classifier);
    // The cascade of tables compiled before (at build time, by WriteSource): they are read in
    // place and must outlive the cascade.
    explicit CompiledCascade(const Tables& tables) : t_(tables) {}
    CompiledCascade(CompiledCascade&& other) noexcept { *this = std::move(other); }
    CompiledCascade& operator=(CompiledCascade&& other) noexcept;
    CompiledCascade(const CompiledCascade&) = delete;
    CompiledCascade& operator=(const CompiledCascade&) = delete;

    int stageCount() const { return int(t_.stageCount); }
    const Tables& tables() const { return t_; }

    // A C++ source that includes `header` and defines `const kestrova::CompiledCascade::Tables*
    // function()` (declared there, the name qualified) answering these tables as constant data,
    // with every stage laid out ahead for each {side, plane height} of `fixed`.
    std::string Source(const std::string& header, const std::string& function,
                       const std::vector<std::pair<int, int>>& fixed);

    // Selects the window side (in pixels, >= 1) and the height of the integral planes that the
    // evaluations after it read. The layouts of the most recent pairs are kept.
    void Select(int side, int planeHeight);

    // EvaluateWindow of the window of the selected side whose top-left is (x, y): the same result
    // and progress. Requires a Select before, 1 <= x and 1 <= y, the window inside the plane, the
    // plane's height the selected one, and an integral plane of an 8-bit plane (IntegralImage's),
    // whose rectangle sums lie in 0..255 x area. An empty cascade gives false with progress 0.
    bool EvaluateWindow(int x, int y, const Int32Plane& integral, int32_t& progress);

    // The number of stages that fail at that window, every stage evaluated (the same
    // requirements).
    int FailedStages(int x, int y, const Int32Plane& integral);

    // How many walks of a stage at one side come before it is laid out there (>= 1; 1 lays a stage
    // out at its first walk). Either way every outcome is the same.
    void LayOutAfter(uint32_t walks) { layOutAfter_ = walks < 1 ? 1 : walks; }

    // The rectangles of one stage laid out for a window side and plane height (Select, then
    // the layout the evaluations read); the stage's rectCount of them.
    const LaidRect* LaidOut(int side, int planeHeight, int stage) {
        Select(side, planeHeight);
        return Laid(stage);
    }

  private:
    struct Layout {
        int side = 0, planeHeight = 0;
        // edge[k + 128] = k x s / 1000 (s = side x 1000 / 24) for every bound a rectangle byte
        // can give, -128..128.
        int64_t edge[257] = {};
        std::vector<std::vector<LaidRect>> stages;  // empty until laid out
        std::vector<uint32_t> reached;    // walks of each stage not laid out yet, up to the lay-out
        const LaidRect* fixed = nullptr;  // or all of them, laid out ahead
    };

    const LaidRect* Laid(int stage);
    // The stage's rectangles laid out, or null while it has been reached too seldom to pay.
    const LaidRect* LaidIfWorth(int stage);
    bool StagePasses(int stage, const int32_t* origin);
    // The stage's walk over its steps from its first rectangle r (laid out or not); mean(rect) is
    // that rectangle's weighted mean in the window.
    template <typename R, typename Mean>
    bool WalkStage(const Stage& st, const R* r, Mean mean) const;

    // The tables of a cascade compiled here; t_ points into them, or at tables made before.
    std::vector<Stage> stages_;
    std::vector<Step> steps_;
    std::vector<Rect> rects_;
    std::vector<int32_t> thresholds_;
    std::vector<int64_t> gains_;
    Tables t_;
    std::vector<Layout> layouts_;
    std::size_t selected_ = 0;  // the layout Select chose; Select comes before every evaluation
    // Laying a rectangle out costs about what walking it straight once does (a division each),
    // and most windows leave a stage after a part of its steps: a stage is laid out for a side at
    // its eighth walk. The deep stages that a side reaches at only a handful of windows then cost
    // neither the lay-out nor its memory (they were most of a register's heap).
    uint32_t layOutAfter_ = 8;
};

// Tables compiled before from a classifier's bytes (at build time), for the next StartEngine whose
// slot 4 is those very bytes, at the same address and of the same size: it walks them in place
// instead of compiling the classifier again, and reads the bytes into a FaceClassifier only when
// one is asked for, so the bytes must last as long as the engine (the program's constant data).
// Null tables withdraw the offer.
void OfferCompiledCascade(const uint8_t* bytes, int32_t size,
                          const CompiledCascade::Tables* tables);

// The five-rectangle pre-filter laid out for one window side and plane height.
class CompiledPreFilter {
  public:
    CompiledPreFilter(int side, int planeHeight);
    // PreFilterPasses (x, y, side, integral): the same answer. Requires the window inside the
    // plane with x + side / 6 >= 1 and y + side / 6 >= 1, the plane's height the one given, and
    // an integral plane of an 8-bit plane.
    bool Passes(int x, int y, const Int32Plane& integral) const;

  private:
    // a, b, c, d, e of PreFilterPasses: corner offsets from the window's top-left and the
    // reciprocal of the area (0 for an empty rectangle, whose mean is 0).
    int32_t corner_[5][4] = {};
    uint64_t magic_[5] = {};
};

// FaceStageScore with a compiled cascade: the same score and result.
bool FaceStageScore(CompiledCascade& cascade, int width, int height, const GreyPlane& plane,
                    int32_t& score);

}  // namespace kestrova
