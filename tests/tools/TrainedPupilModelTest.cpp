// The shipped pupil model read back through the engine's own loader, embedded in the module, and
// sane where it matters: each stage's mean shape puts the eyes where its patch has the seed eyes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "engine/PupilRegressor.h"
#include "resources/Resources.h"
#include "tests/support/TestSupport.h"

namespace kestrova {
namespace {

TEST(TrainedPupilModel, ReadsBackAndIsTheEmbeddedOne) {
    std::ifstream in(test::SourceDir() / "resources/models/pupil_regressor.bin", std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>()};
    ASSERT_FALSE(bytes.empty()) << "resources/models/pupil_regressor.bin is missing";
    PupilModel m;
    ASSERT_TRUE(ReadPupilModel(bytes.data(), bytes.size(), m));
    EXPECT_EQ(WritePupilModel(m), bytes);
    const resources::Blob blob = resources::FindBinary(resources::kPupilRegressorId);
    ASSERT_EQ(blob.size, bytes.size());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), blob.data));

    // In every stage, the mean eyes lie within a patch pixel of the seed eyes' places in that
    // stage's frame.
    std::vector<const PupilModel*> stages = {&m};
    for (const PupilModel& later : m.later)
        stages.push_back(&later);
    for (const PupilModel* stage : stages) {
        const PupilFrame& f = stage->frame;
        SCOPED_TRACE(f.eyeDistance);
        const int32_t lu = ModelToPatch(*stage, stage->meanShape[2 * stage->leftEye]);
        const int32_t lv = ModelToPatch(*stage, stage->meanShape[2 * stage->leftEye + 1]);
        const int32_t ru = ModelToPatch(*stage, stage->meanShape[2 * stage->rightEye]);
        const int32_t rv = ModelToPatch(*stage, stage->meanShape[2 * stage->rightEye + 1]);
        const int32_t one = kPupilFixedOne;
        EXPECT_LE(std::abs(lu - (kPupilPatchCentre - f.eyeDistance / 2) * one), one);
        EXPECT_LE(std::abs(ru - (kPupilPatchCentre + f.eyeDistance / 2) * one), one);
        EXPECT_LE(std::abs(lv - f.eyeRow * one), one);
        EXPECT_LE(std::abs(rv - f.eyeRow * one), one);
    }
}

}  // namespace
}  // namespace kestrova
