// Helpers of the engine tests: the engine started from the module's embedded data, small
// classifiers written by the tests in the model-slot format, and photos built pixel by pixel.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "control/Module.h"
#include "engine/Engine.h"
#include "engine/FaceClassifier.h"

namespace kestrova::test {

// One rectangle feature: x0, x1, y0, y1 in 24ths, weight.
struct RectSpec {
    int x0, x1, y0, y1, weight;
};

inline ClassifierFeature MakeFeature(std::vector<RectSpec> rects, int32_t threshold, int32_t vote,
                                     int32_t runningTotal) {
    ClassifierFeature f;
    f.rectCount = uint8_t(rects.size());
    for (std::size_t k = 0; k < rects.size(); ++k) {
        f.rects[k] = {int8_t(rects[k].x0), int8_t(rects[k].x1), int8_t(rects[k].y0),
                      int8_t(rects[k].y1)};
        f.weights[k] = int8_t(rects[k].weight);
    }
    f.threshold = threshold;
    f.vote = vote;
    f.runningTotal = runningTotal;
    return f;
}

// A stage that every window passes (its one feature always fires) or that none passes.
inline ClassifierStage PassingStage() {
    ClassifierStage s;
    s.features.push_back(MakeFeature({{0, 23, 0, 23, 1}}, 1000, -1000, 1));
    s.ratio = 1;
    return s;
}
inline ClassifierStage FailingStage() {
    ClassifierStage s;
    s.features.push_back(MakeFeature({{0, 23, 0, 23, 1}}, -1, -1000, 1));
    s.ratio = 1;
    return s;
}

// The first stage of the shipped one-stage classifier.
inline ClassifierStage EyeLineStage() {
    ClassifierStage s;
    s.features.push_back(MakeFeature({{3, 8, 5, 5, 1}, {9, 14, 5, 5, -1}, {15, 20, 5, 5, 1}}, 0,
                                     -221240232, 221240));
    s.features.push_back(MakeFeature({{5, 8, 0, 7, 1}, {9, 12, 0, 7, -1}}, 0, -231407375, 452647));
    s.features.push_back(
        MakeFeature({{9, 22, 4, 7, 1}, {9, 22, 8, 11, -1}}, 0, -152012061, 604659));
    s.features.push_back(
        MakeFeature({{10, 10, 5, 19, 1}, {11, 11, 5, 19, -1}}, 0, -133276008, 737935));
    s.ratio = 310;
    return s;
}

inline FaceClassifier ClassifierOf(std::vector<ClassifierStage> stages) {
    FaceClassifier c;
    c.stages = std::move(stages);
    return c;
}

// Starts the engine from the embedded data once per process; puts the engine's own classifier
// back after each test that replaced it.
class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(ModuleStartup()) << "have engine start failure, want a started engine";
        saved_ = GetFaceClassifier();
    }
    void TearDown() override { SetFaceClassifier(saved_); }

  private:
    FaceClassifier saved_;
};

// Hands a width x height photo to the engine, colour(x, y) giving each pixel (row 0 on top).
inline void SetPhoto(int width, int height, const std::function<Rgb(int, int)>& colour) {
    std::vector<uint8_t> buffer(std::size_t(width) * std::size_t(height) * 3);
    for (int k = 0; k < height; ++k)
        for (int j = 0; j < width; ++j) {
            Rgb c = colour(j, k);
            uint8_t* p = &buffer[(std::size_t(k) * std::size_t(width) + std::size_t(j)) * 3];
            p[0] = c.blue;
            p[1] = c.green;
            p[2] = c.red;
        }
    ASSERT_TRUE(SetWorkingImage(width, height, 24, buffer.data(), false, true));
}

inline Rgb Grey(int v) {
    return Rgb{uint8_t(v), uint8_t(v), uint8_t(v)};
}

}  // namespace kestrova::test
