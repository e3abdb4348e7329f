// The classifier's model bytes, the summed-area table, rectangle means, the cascade on a window
// and on a whole square plane, and the five-rectangle pre-filter.
//
// Stage sums are 64-bit: in a trained cascade the votes of a stage may add up to more than 2^31
// when nearly every feature fires, and a 32-bit sum would wrap and fail a window that passes.
#include "engine/FaceClassifier.h"

#include <cstring>

#include "engine/EngineState.h"

namespace kestrova {

namespace {

// The bytes are joined low byte first in unsigned arithmetic, so the result depends neither on the
// host's byte order nor on the alignment of p, and the top byte can reach the sign bit without a
// signed shift. Bytes FE FF FF FF give -2.
int32_t ReadInt32(const uint8_t* p) {
    uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    return int32_t(v);
}

void WriteInt32(std::vector<uint8_t>& out, int32_t value) {
    uint32_t v = uint32_t(value);
    for (int k = 0; k < 4; ++k)
        out.push_back(uint8_t(v >> (8 * k)));
}

// Bounds are inclusive, so x0 == x1 is a valid rectangle one cell wide. The limit of 23 matters to
// FeatureFires: it scales x1 + 1, at most 24, which keeps the scaled rectangle inside the window.
bool RectValid(const ClassifierRect& r) {
    auto in = [](int v) { return v >= 0 && v < kClassifierWindow; };
    return in(r.x0) && in(r.x1) && in(r.y0) && in(r.y1) && r.x0 <= r.x1 && r.y0 <= r.y1;
}

}  // namespace

bool ReadFaceClassifier(const uint8_t* bytes, std::size_t size, FaceClassifier& out) {
    if (!bytes || size < 4) return false;
    std::size_t pos = 0;
    // pos never passes size, so size - pos cannot wrap around. On failure neither v nor pos
    // changes.
    auto take32 = [&](int32_t& v) {
        if (size - pos < 4) return false;
        v = ReadInt32(bytes + pos);
        pos += 4;
        return true;
    };
    int32_t stageCount = 0;
    // The result can be ignored: size is already known to be at least 4.
    take32(stageCount);
    // Each stage takes at least 8 + 36 bytes: a count beyond what the bytes can hold is refused
    // before anything is reserved for it.
    if (stageCount < 1 || std::size_t(stageCount) > (size - 4) / (8 + kFeatureBytes)) return false;
    FaceClassifier c;
    c.stages.resize(std::size_t(stageCount));
    for (ClassifierStage& stage : c.stages) {
        int32_t featureCount = 0;
        if (!take32(featureCount)) return false;
        // Dividing the bytes left, instead of multiplying the count, cannot overflow: 100 bytes
        // left allow 2 features. The check also covers every p[0..35] read below, which therefore
        // needs no bounds test of its own.
        if (featureCount < 1 || std::size_t(featureCount) > (size - pos) / kFeatureBytes)
            return false;
        stage.features.resize(std::size_t(featureCount));
        for (ClassifierFeature& f : stage.features) {
            const uint8_t* p = bytes + pos;
            f.rectCount = p[0];
            if (f.rectCount < 1 || f.rectCount > kMaxRectanglesPerFeature) return false;
            for (int k = 0; k < kMaxRectanglesPerFeature; ++k) {
                f.rects[k] = {int8_t(p[1 + 4 * k]), int8_t(p[2 + 4 * k]), int8_t(p[3 + 4 * k]),
                              int8_t(p[4 + 4 * k])};
                f.weights[k] = int8_t(p[17 + k]);
                // Rectangles beyond rectCount are stored but not checked, since evaluation does
                // not read them.
                if (k < f.rectCount && !RectValid(f.rects[k])) return false;
            }
            f.threshold = ReadInt32(p + 24);
            f.vote = ReadInt32(p + 28);
            f.runningTotal = ReadInt32(p + 32);
            pos += kFeatureBytes;
        }
        // The check on the feature count did not include the ratio, so the bytes may still end
        // here.
        if (!take32(stage.ratio)) return false;
    }
    if (pos != size) return false;
    PrepareStageBounds(c);
    // Everything was read into a local classifier, so each earlier return leaves out as it was.
    out = std::move(c);
    return true;
}

std::vector<uint8_t> WriteFaceClassifier(const FaceClassifier& classifier) {
    std::vector<uint8_t> out;
    WriteInt32(out, classifier.stageCount());
    for (const ClassifierStage& stage : classifier.stages) {
        WriteInt32(out, int32_t(stage.features.size()));
        for (const ClassifierFeature& f : stage.features) {
            uint8_t rec[kFeatureBytes] = {};
            rec[0] = f.rectCount;
            for (int k = 0; k < kMaxRectanglesPerFeature; ++k) {
                if (k < f.rectCount) {
                    rec[1 + 4 * k] = uint8_t(f.rects[k].x0);
                    rec[2 + 4 * k] = uint8_t(f.rects[k].x1);
                    rec[3 + 4 * k] = uint8_t(f.rects[k].y0);
                    rec[4 + 4 * k] = uint8_t(f.rects[k].y1);
                    rec[17 + k] = uint8_t(f.weights[k]);
                }
            }
            std::vector<uint8_t> tail;
            WriteInt32(tail, f.threshold);
            WriteInt32(tail, f.vote);
            WriteInt32(tail, f.runningTotal);
            // The three integers fill bytes 24..35, the end of the record; bytes 21..23 keep the
            // zeros rec was initialised with.
            std::memcpy(rec + 24, tail.data(), 12);
            out.insert(out.end(), rec, rec + kFeatureBytes);
        }
        WriteInt32(out, stage.ratio);
    }
    return out;
}

const FaceClassifier& GetFaceClassifier() {
    EngineState& e = EngineData();
    if (e.classifierBytes) {
        // The same bytes and the same reader as the build-time tables': they read there.
        FaceClassifier classifier;
        ReadFaceClassifier(e.classifierBytes, e.classifierSize, classifier);
        e.classifier = std::move(classifier);
        // Clearing the pointer makes the reading happen once; later calls return the stored
        // classifier directly.
        e.classifierBytes = nullptr;
        e.classifierSize = 0;
    }
    return e.classifier;
}

void SetFaceClassifier(const FaceClassifier& classifier) {
    if (classifier.stages.empty()) return;
    EngineState& e = EngineData();
    e.classifier = classifier;
    // Bytes still waiting to be read must be dropped, or the next GetFaceClassifier would read
    // them and overwrite the classifier just set.
    e.classifierBytes = nullptr;
    e.classifierSize = 0;
    PrepareStageBounds(e.classifier);
    // The engine holds the model in two forms: EvaluateWindow without a classifier argument reads
    // e.classifier, while the engine's FaceStageScore reads e.cascade. Both must be replaced
    // together, or the two would judge by different models.
    e.cascade = CompiledCascade(e.classifier);
}

void PrepareStageBounds(FaceClassifier& classifier) {
    for (ClassifierStage& stage : classifier.stages) {
        const std::size_t n = stage.features.size();
        stage.reach.assign(n + 1, 0);
        stage.drop.assign(n + 1, 0);
        // Walking backwards lets each entry build on the one after it; entry n stays 0 because no
        // feature is left. Votes -500, 200, -300 are gains of 500, -200, 300 and give reach 800,
        // 300, 300, 0 and drop -200, -200, 0, 0.
        for (std::size_t k = n; k-- > 0;) {
            // The vote is widened before it is negated, because the lowest 32-bit value has no
            // 32-bit negative.
            const int64_t gain = -int64_t(stage.features[k].vote);
            stage.reach[k] = stage.reach[k + 1] + (gain > 0 ? gain : 0);
            stage.drop[k] = stage.drop[k + 1] + (gain < 0 ? gain : 0);
        }
    }
}

void IntegralImage(int width, int height, const GreyPlane& plane, Int32Plane& integral) {
    if (width < 1 || height < 1 || plane.width() < width || plane.height() < height) return;
    // A plane of the right size is reused without clearing, as the loop writes every cell.
    if (integral.width() != width || integral.height() != height) integral.Reset(width, height);
    for (int x = 0; x < width; ++x) {
        const uint8_t* src = plane.column(x);
        int32_t* dst = integral.column(x);
        const int32_t* left = x > 0 ? integral.column(x - 1) : nullptr;
        int32_t columnSum = 0;
        for (int y = 0; y < height; ++y) {
            columnSum += src[y];
            // Each cell is the sum of its own column down to y plus the finished cell to its left,
            // so columns must be filled in rising x. Columns {1, 2} and {3, 4} become {1, 3} and
            // {4, 10}.
            dst[y] = columnSum + (left ? left[y] : 0);
        }
    }
}

int32_t RectMean(int x0, int x1, int y0, int y1, const Int32Plane& integral) {
    if (x1 < x0 || y1 < y0) return 0;
    // The strips left of and above the rectangle are subtracted, and their shared corner, removed
    // twice, is added back. At x0 = 0 or y0 = 0 there is no such strip. For the single cell (1, 1)
    // of a table with columns {1, 3} and {4, 10}: 10 - 3 - 4 + 1 = 4.
    int64_t sum = integral(x1, y1);
    if (x0 >= 1) sum -= integral(x0 - 1, y1);
    if (y0 >= 1) sum -= integral(x1, y0 - 1);
    if (x0 >= 1 && y0 >= 1) sum += integral(x0 - 1, y0 - 1);
    // (sum / columns) / rows: for positive divisors the two truncating divisions equal one by
    // their product.
    return int32_t(sum / (int64_t(x1 - x0 + 1) * (y1 - y0 + 1)));
}

bool FeatureFires(const ClassifierFeature& feature, int x0, int y0, int32_t s,
                  const Int32Plane& integral) {
    int64_t v = 0;
    for (int k = 0; k < feature.rectCount && k < kMaxRectanglesPerFeature; ++k) {
        const ClassifierRect& r = feature.rects[k];
        int px0 = x0 + int(int64_t(r.x0) * s / 1000);
        // The exclusive end x1 + 1 is scaled and then stepped back by one, so rectangles that
        // touch in the model still touch without overlap. At s = 1500, columns 4..7 become 6..11
        // and a rectangle starting at 8 starts at 12.
        int px1 = x0 + int(int64_t(r.x1 + 1) * s / 1000) - 1;
        int py0 = y0 + int(int64_t(r.y0) * s / 1000);
        int py1 = y0 + int(int64_t(r.y1 + 1) * s / 1000) - 1;
        v += int64_t(feature.weights[k]) * RectMean(px0, px1, py0, py1, integral);
    }
    return v < feature.threshold;
}

int64_t StageSum(const ClassifierStage& stage, int x0, int y0, int32_t s,
                 const Int32Plane& integral) {
    int64_t sum = 0;
    for (const ClassifierFeature& f : stage.features)
        if (FeatureFires(f, x0, y0, s, integral)) sum -= f.vote;
    return sum;
}

bool StagePasses(const ClassifierStage& stage, int64_t sum) {
    // A stage without features passes; back() below needs at least one.
    if (stage.features.empty()) return true;
    return sum >= int64_t(stage.features.back().runningTotal) * stage.ratio;
}

namespace {

// StagePasses (StageSum (...)), ending the walk once the features left cannot change the answer.
bool StagePassesAt(const ClassifierStage& stage, int x0, int y0, int32_t s,
                   const Int32Plane& integral) {
    const std::size_t n = stage.features.size();
    if (n == 0) return true;
    // Tables of another length, such as those of a stage built by hand without PrepareStageBounds,
    // are not used; the full sum decides instead.
    if (stage.reach.size() != n + 1 || stage.drop.size() != n + 1)
        return StagePasses(stage, StageSum(stage, x0, y0, s, integral));
    const int64_t bar = int64_t(stage.features.back().runningTotal) * stage.ratio;
    int64_t sum = 0;
    for (std::size_t k = 0; k < n; ++k) {
        // sum + reach[k] is the highest and sum + drop[k] the lowest final sum still possible.
        // Take votes -500, 200, -300 and a bar of 400. If the first feature does not fire, at most
        // 300 can follow and the stage fails at k = 1. If it fires and the second does not, the
        // sum stays 500 and the stage passes at k = 2 without the third being evaluated.
        if (sum + stage.reach[k] < bar) return false;
        if (sum + stage.drop[k] >= bar) return true;
        const ClassifierFeature& f = stage.features[k];
        if (FeatureFires(f, x0, y0, s, integral)) sum -= f.vote;
    }
    return sum >= bar;
}

}  // namespace

bool EvaluateWindow(const FaceClassifier& classifier, int x0, int x1, int y0, int y1,
                    const Int32Plane& integral, int32_t& progress) {
    (void)y1;  // the window is square: its width alone sets the scale
    int stageCount = classifier.stageCount();
    if (stageCount < 1) {
        progress = 0;
        return false;
    }
    // The scale is truncated, so scaled rectangles may fall short of the window's edge but not
    // cross it: a side of 40 gives 1666, and 24 cells then cover 39 pixels.
    int32_t s = int32_t(int64_t(x1 - x0 + 1) * 1000 / kClassifierWindow);
    for (int i = 0; i < stageCount; ++i) {
        const ClassifierStage& stage = classifier.stages[std::size_t(i)];
        // Set before the stage is judged, so after a failure it tells which stage failed: stage 15
        // of 50 gives 3000.
        progress = int32_t(int64_t(i) * 10000 / stageCount);
        if (!StagePassesAt(stage, x0, y0, s, integral)) return false;
    }
    return true;
}

bool EvaluateWindow(int x0, int x1, int y0, int y1, const Int32Plane& integral, int32_t& progress) {
    return EvaluateWindow(GetFaceClassifier(), x0, x1, y0, y1, integral, progress);
}

bool FaceStageScore(const FaceClassifier& classifier, int width, int height, const GreyPlane& plane,
                    int32_t& score) {
    int stageCount = classifier.stageCount();
    // Only a square plane holds every rectangle of the scaled window.
    if (stageCount < 1 || width < 1 || height != width || plane.width() < width ||
        plane.height() < height) {
        score = 0;
        return false;
    }
    Int32Plane integral(width, height);
    IntegralImage(width, height, plane, integral);
    int32_t s = int32_t(int64_t(width) * 1000 / kClassifierWindow);
    int failed = 0;
    for (const ClassifierStage& stage : classifier.stages)
        if (!StagePassesAt(stage, 0, 0, s, integral)) ++failed;
    // A failed stage lowers the score wherever it stands in the cascade, unlike progress in
    // EvaluateWindow: 3 failures among 50 stages give 9400.
    score = int32_t(int64_t(stageCount - failed) * 10000 / stageCount);
    return failed == 0;
}

bool FaceStageScore(int width, int height, const GreyPlane& plane, int32_t& score) {
    return FaceStageScore(EngineData().cascade, width, height, plane, score);
}

bool PreFilterPasses(int x, int y, int s, const Int32Plane& integral) {
    int t6 = s / 6, t3 = s / 3, t2 = s / 2;
    int32_t a = RectMean(x + t6, x + t3 - 1, y + t6, y + t3 - 1, integral);
    int32_t b = RectMean(x + t6, x + t3 - 1, y + t3, y + t2 - 1, integral);
    int32_t c = RectMean(x + 2 * t3, x + 5 * t6 - 1, y + t6, y + t3 - 1, integral);
    int32_t d = RectMean(x + 2 * t3, x + 5 * t6 - 1, y + t3, y + t2 - 1, integral);
    int32_t e = RectMean(x + 5 * s / 12, x + 7 * s / 12 - 1, y + t3, y + t2 - 1, integral);
    // The comparisons are strict, so a window of uniform grey is rejected. For s = 36 the areas a
    // and c cover columns 6..11 and 24..29 in rows 6..11, and b, d and e lie in rows 12..17, with
    // e in columns 15..20.
    return a < b && c < d && a < d && c < b && a < e && c < e;
}

}  // namespace kestrova
