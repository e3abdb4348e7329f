// The shipped pupil model read back through the engine's own loader, embedded in the module, and
// sane where it matters: its mean shape puts the eyes where the patch has its seed eyes.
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

    // The mean eyes lie within a patch pixel of the seed eyes' places.
    const int32_t lu = ModelToPatch(m, m.meanShape[2 * m.leftEye]);
    const int32_t lv = ModelToPatch(m, m.meanShape[2 * m.leftEye + 1]);
    const int32_t ru = ModelToPatch(m, m.meanShape[2 * m.rightEye]);
    const int32_t rv = ModelToPatch(m, m.meanShape[2 * m.rightEye + 1]);
    const int32_t one = kPupilFixedOne;
    EXPECT_LE(std::abs(lu - (kPupilPatchCentre - kPupilPatchEyeDistance / 2) * one), one);
    EXPECT_LE(std::abs(ru - (kPupilPatchCentre + kPupilPatchEyeDistance / 2) * one), one);
    EXPECT_LE(std::abs(lv - kPupilPatchEyeRow * one), one);
    EXPECT_LE(std::abs(rv - kPupilPatchEyeRow * one), one);
}

}  // namespace
}  // namespace kestrova
