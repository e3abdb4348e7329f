// The face classifier's tables compiled at build time equal, element by element, those the
// engine compiles from the embedded classifier; a started engine walks them in place; and any
// other classifier bytes (a copy elsewhere, a set classifier) are compiled as before.
#include <cstring>
#include <vector>

#include "engine/Assessment.h"
#include "engine/CompiledCascade.h"
#include "engine/EngineState.h"
#include "resources/CompiledClassifier.h"
#include "resources/Resources.h"
#include "tests/engine/EngineTestSupport.h"

namespace kestrova::test {
namespace {

template <typename T>
bool SameBytes(const T* a, const T* b, std::size_t n) {
    return n == 0 || std::memcmp(a, b, n * sizeof(T)) == 0;
}

TEST_F(EngineTest, BuildTimeTablesEqualTheClassifierCompiledAtStart) {
    const CompiledCascade::Tables* built = resources::CompiledFaceClassifier();
    ASSERT_NE(built, nullptr) << "this build compiled no tables";
    const resources::Blob blob = resources::FindBinary(resources::kFaceClassifierId);
    FaceClassifier classifier;
    ASSERT_TRUE(ReadFaceClassifier(blob.data, blob.size, classifier));
    const CompiledCascade now(classifier);
    const CompiledCascade::Tables& t = now.tables();
    ASSERT_EQ(built->stageCount, t.stageCount);
    ASSERT_EQ(built->stepCount, t.stepCount);
    ASSERT_EQ(built->rectCount, t.rectCount);
    ASSERT_EQ(built->thresholdCount, t.thresholdCount);
    ASSERT_EQ(built->gainCount, t.gainCount);
    for (std::size_t k = 0; k < t.stageCount; ++k) {
        const auto &a = built->stages[k], &b = t.stages[k];
        ASSERT_TRUE(a.bar == b.bar && a.firstStep == b.firstStep && a.stepCount == b.stepCount &&
                    a.firstRect == b.firstRect && a.rectCount == b.rectCount)
            << "stage " << k;
    }
    for (std::size_t k = 0; k < t.stepCount; ++k) {
        const auto &a = built->steps[k], &b = t.steps[k];
        ASSERT_TRUE(a.reachFrom == b.reachFrom && a.dropFrom == b.dropFrom && a.gain == b.gain &&
                    a.threshold == b.threshold && a.rectCount == b.rectCount &&
                    a.featureCount == b.featureCount && a.firstThreshold == b.firstThreshold &&
                    a.firstGain == b.firstGain)
            << "step " << k;
    }
    for (std::size_t k = 0; k < t.rectCount; ++k) {
        const auto &a = built->rects[k], &b = t.rects[k];
        ASSERT_TRUE(a.x0 == b.x0 && a.x1 == b.x1 && a.y0 == b.y0 && a.y1 == b.y1 &&
                    a.weight == b.weight)
            << "rectangle " << k;
    }
    EXPECT_TRUE(SameBytes(built->thresholds, t.thresholds, t.thresholdCount));
    EXPECT_TRUE(SameBytes(built->gains, t.gains, t.gainCount));

    // The layouts made ahead: the pair judgement's and the face score's, every rectangle as
    // laying it out now gives it.
    ASSERT_EQ(built->layoutCount, 2u);
    CompiledCascade fresh(classifier), fromTables(*built);
    for (std::size_t n = 0; n < built->layoutCount; ++n) {
        const CompiledCascade::FixedLayout& l = built->layouts[n];
        for (std::size_t k = 0; k < t.stageCount; ++k) {
            const CompiledCascade::LaidRect* want = fresh.LaidOut(l.side, l.planeHeight, int(k));
            const CompiledCascade::LaidRect* have =
                fromTables.LaidOut(l.side, l.planeHeight, int(k));
            EXPECT_EQ(have, l.rects + t.stages[k].firstRect) << "not read in place";
            for (int32_t j = 0; j < t.stages[k].rectCount; ++j)
                ASSERT_TRUE(have[j].a == want[j].a && have[j].across == want[j].across &&
                            have[j].down == want[j].down && have[j].weight == want[j].weight &&
                            have[j].magic == want[j].magic)
                    << "side " << l.side << " stage " << k << " rectangle " << j;
        }
    }
    EXPECT_EQ(built->layouts[0].side, 24);
    EXPECT_EQ(built->layouts[1].side, kFacePatchSide);
}

TEST(PrebuiltCascade, OnlyTheOfferedBytesTakeTheTables) {
    const CompiledCascade::Tables* built = resources::CompiledFaceClassifier();
    ASSERT_NE(built, nullptr) << "this build compiled no tables";
    ModuleShutdown();
    ASSERT_TRUE(ModuleStartup());
    EXPECT_EQ(EngineData().cascade.tables().steps, built->steps)
        << "the module's engine compiled the classifier again";

    // The same bytes at another address are compiled at start: the offer is for the embedded
    // block, not for anything that looks like it.
    const resources::Blob blob = resources::FindBinary(resources::kFaceClassifierId);
    const resources::Blob mask = resources::FindBinary(resources::kFaceMaskSetId);
    const std::vector<uint8_t> copy(blob.data, blob.data + blob.size);
    StopEngine();
    ASSERT_TRUE(StartEngine(int32_t(mask.size), mask.data, 0, nullptr, 0, nullptr,
                            int32_t(copy.size()), copy.data()));
    EXPECT_NE(EngineData().cascade.tables().steps, built->steps);
    EXPECT_EQ(EngineData().cascade.stageCount(), int(built->stageCount));
    ModuleShutdown();
    ASSERT_TRUE(ModuleStartup());
}

// With the tables taken, a start reads no classifier; the first GetFaceClassifier reads the same
// one as the bytes give, and a search walks the tables all the same.
TEST(PrebuiltCascade, TheClassifierIsReadWhenFirstAskedFor) {
    ASSERT_NE(resources::CompiledFaceClassifier(), nullptr) << "this build compiled no tables";
    ModuleShutdown();
    ASSERT_TRUE(ModuleStartup());
    EXPECT_TRUE(EngineData().classifier.stages.empty()) << "the start read the classifier";
    const resources::Blob blob = resources::FindBinary(resources::kFaceClassifierId);
    FaceClassifier want;
    ASSERT_TRUE(ReadFaceClassifier(blob.data, blob.size, want));
    const FaceClassifier& have = GetFaceClassifier();
    ASSERT_EQ(have.stageCount(), want.stageCount());
    EXPECT_EQ(WriteFaceClassifier(have), WriteFaceClassifier(want));
    EXPECT_EQ(&GetFaceClassifier(), &have) << "read again";
    ModuleShutdown();
    ASSERT_TRUE(ModuleStartup());
}

}  // namespace
}  // namespace kestrova::test
