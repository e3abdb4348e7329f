// The cascade being trained, in the engine's model format, and its evaluation with the engine's
// integer arithmetic: on a window of a detection image and on a training sample.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/trainer/TrainerImage.h"

namespace kestrova::trainer {

struct Rect {
    int8_t x0, x1, y0, y1;  // inclusive, in 24ths of the window
};

struct Feature {
    int8_t count = 0;  // 1 to 4 rectangles
    Rect rect[4]{};
    int8_t weight[4]{};
};

// A decision stump on v = sum of weight x rectangle mean: it fires when v < threshold, and
// firing subtracts vote from the stage sum (a vote of either sign).
struct WeakVote {
    Feature feature;
    int32_t threshold = 0;
    int32_t vote = 0;
};

// A stage passes when its sum reaches total x ratio. The engine reads only the last feature's
// running total, so total and ratio together are the stage's bar; the running totals written
// before the last one are the cumulative -vote / 1000, for readers of the file.
struct Stage {
    std::vector<WeakVote> weak;
    int32_t ratio = 0;
    int32_t total = 0;
    int64_t Total() const { return total; }
    int64_t Bar() const { return int64_t(total) * ratio; }
};

// The first stage every model of this format starts with, given in full by the format.
Stage FirstStage();

struct Cascade {
    std::vector<Stage> stages;
};

// A training window reduced to the 24 x 24 cells the classifier's rectangles are made of: each
// cell's pixel sum (as a summed-area table) and each cell column's and row's width in pixels, so
// that a rectangle mean equals the engine's RectMean of the same rectangle in the full window.
struct Sample {
    int32_t sat[25 * 25];
    uint16_t cw[25];  // prefix widths of the cell columns
    uint16_t ch[25];  // prefix heights of the cell rows
    int32_t Mean(const Rect& r) const {
        const int32_t S = sat[(r.y1 + 1) * 25 + r.x1 + 1] - sat[(r.y1 + 1) * 25 + r.x0] -
                          sat[r.y0 * 25 + r.x1 + 1] + sat[r.y0 * 25 + r.x0];
        return (S / int32_t(cw[r.x1 + 1] - cw[r.x0])) / int32_t(ch[r.y1 + 1] - ch[r.y0]);
    }
};

// Builds the sample of the square window at (x0, y0) with side `side` of img; each pixel goes
// through v * gain + offset (clamped) first. False when the window leaves the image.
// gain and offset change the brightness; tilt makes the gain run from gain × (1 − tilt / 2) on
// the left edge to gain × (1 + tilt / 2) on the right, as a light from one side does.
bool MakeSample(const Grey& img, int x0, int y0, int side, Sample& out, double gain = 1.0,
                double offset = 0.0, double tilt = 0.0);

// The gain that a light from one side gives column x of a width w picture (see MakeSample).
inline double SideGain(double tilt, int x, int w) {
    return 1 + tilt * ((x + 0.5) / w - 0.5);
}

inline int32_t Response(const Feature& f, const Sample& s) {
    int32_t v = 0;
    for (int k = 0; k < f.count; ++k)
        v += f.weight[k] * s.Mean(f.rect[k]);
    return v;
}
inline bool Fires(const WeakVote& w, const Sample& s) {
    return Response(w.feature, s) < w.threshold;
}
// The stage sum of a sample, as the engine accumulates it.
int64_t StageSum(const Stage& st, const Sample& s);

// Stages passed in order before the first failure (stages.size() when all pass).
int PassedStages(const Cascade& c, const Sample& s, int limit = -1);
// Number of failed stages over every stage (the stage score's count).
int FailedStages(const Cascade& c, const Sample& s);
// The engine's window evaluation on a summed-area table: stages passed before the first failure.
int PassedStagesWindow(const Cascade& c, const Integral& ii, int x0, int y0, int side,
                       int limit = -1);

// Serialization in the engine's model format. WriteCascade is atomic (temp file + rename).
std::vector<uint8_t> SerializeCascade(const Cascade& c);
bool WriteCascade(const Cascade& c, const std::string& path, std::string& error);
bool ReadCascade(const std::string& path, Cascade& c, std::string& error);

}  // namespace kestrova::trainer
