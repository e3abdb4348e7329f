// Engine start and stop, the model data blocks, SqrtMilli and StretchContrast.
#include <fstream>
#include <iterator>

#include "engine/EngineState.h"
#include "resources/Resources.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tools/facemask/FaceMaskRule.h"

namespace kestrova::test {
namespace {

// A number and its expected square root in thousandths.
struct SqrtCase {
    int32_t n, want;
};
class SqrtMilliTest : public ::testing::TestWithParam<SqrtCase> {};
// Between two squares the root runs along a straight line and the remainder is dropped. For 10,
// the square below is 9 and the next one is 7 further on, so the result is 3000 + 1000 x 1 / 7 =
// 3142, while the true root is nearer 3162. Code that compares such distances depends on this
// exact rounding, so a more accurate root would fail here.
TEST_P(SqrtMilliTest, InterpolatesBetweenSquares) {
    EXPECT_EQ(SqrtMilli(GetParam().n), GetParam().want) << "n " << GetParam().n;
}
INSTANTIATE_TEST_SUITE_P(Examples, SqrtMilliTest,
                         ::testing::Values(SqrtCase{0, 0}, SqrtCase{1, 1000}, SqrtCase{2, 1333},
                                           SqrtCase{3, 1666}, SqrtCase{4, 2000}, SqrtCase{5, 2200},
                                           SqrtCase{10, 3142}, SqrtCase{1000000, 1000000},
                                           SqrtCase{9999999, 3162277}));

TEST(SqrtMilli, WideVariantMatchesAndExtends) {
    // Within the 32-bit range both variants must round alike, so a caller can change to the wide
    // one without a change in its results. The step of 7 samples the range and reaches values on
    // and between squares.
    for (int32_t n = 0; n < 200000; n += 7)
        ASSERT_EQ(SqrtMilli64(n), SqrtMilli(n)) << "n " << n;
    // Squared distances of very large photos no longer fit 32 bits.
    EXPECT_EQ(SqrtMilli64(int64_t(100000) * 100000), int64_t(100000) * 1000);
}

TEST(StretchContrast, StretchesMinToZeroAndMaxTo255) {
    // The output plane starts without a size, so the call has to give it one before the reads
    // below are valid.
    GreyPlane src(3, 1), dst;
    src(0, 0) = 10;
    src(1, 0) = 60;
    src(2, 0) = 110;
    StretchContrast(3, 1, nullptr, dst, src);
    EXPECT_EQ(dst(0, 0), 0);
    // The divisor is the grey range plus one: 50 x 255 / 101 = 126. By the same formula the
    // maximum would reach 100 x 255 / 101 = 252, so the 255 expected below for the brightest pixel
    // needs a rule of its own.
    EXPECT_EQ(dst(1, 0), (60 - 10) * 255 / (110 - 10 + 1));
    EXPECT_EQ(dst(2, 0), 255);
}

// In a uniform plane each pixel is both minimum and maximum. The formula would give 0 x 255 / 1 =
// 0, so the expected 255 means that the rule for the maximum wins.
TEST(StretchContrast, UniformPlaneBecomes255AndEmptyMaskZero) {
    GreyPlane src(4, 4), dst, mask(4, 4);
    src.Fill(77);
    StretchContrast(4, 4, nullptr, dst, src);
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 4; ++y)
            ASSERT_EQ(dst(x, y), 255) << "have " << int(dst(x, y));
    // The mask has no pixel set, so there is no grey range to stretch. The output still holds 255
    // from the first call, which makes the zeros proof that this call wrote them.
    StretchContrast(4, 4, &mask, dst, src);
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 4; ++y)
            ASSERT_EQ(dst(x, y), 0) << "have " << int(dst(x, y));
}

TEST(StretchContrast, InPlaceEqualsTwoPlanesAndMaskLimitsHistogram) {
    GreyPlane src(9, 7), mask(9, 7);
    for (int x = 0; x < 9; ++x)
        for (int y = 0; y < 7; ++y) {
            src(x, y) = uint8_t((x * 37 + y * 91) % 256);
            // The mask leaves out the pixels whose x + y is a multiple of 3, a third of the plane,
            // spread over all rows and columns.
            mask(x, y) = (x + y) % 3 != 0;
        }
    // The casts give both list entries the same pointer type; a bare nullptr beside an address
    // would leave the type of the list undeducible.
    for (const GreyPlane* m :
         {static_cast<const GreyPlane*>(nullptr), static_cast<const GreyPlane*>(&mask)}) {
        GreyPlane two, same = src;
        StretchContrast(9, 7, m, two, src);
        // Source and output are the same plane here. The grey range has to be complete before the
        // first pixel is written, or stretched values would count towards it and the two results
        // would differ.
        StretchContrast(9, 7, m, same, same);
        for (int x = 0; x < 9; ++x)
            for (int y = 0; y < 7; ++y)
                ASSERT_EQ(same(x, y), two(x, y)) << x << "," << y;
    }
}

TEST(FaceMaskSet, CommittedFileEqualsGeneratedRule) {
    std::ifstream in(SourceDir() / "resources/models/face_mask_set.bin", std::ios::binary);
    ASSERT_TRUE(in) << "resources/models/face_mask_set.bin is missing";
    // The extra parentheses keep this line from being read as a function declaration. The empty
    // braces are the end-of-stream iterator.
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    std::vector<uint8_t> want = facemask::BuildFaceMaskSet();
    ASSERT_EQ(file.size(), 15002u);
    EXPECT_TRUE(file == want) << "committed mask set differs from kestrova-facemask's output";
    // The mask set exists twice, as a file in the source tree and as data built into the module,
    // and both must equal what the rule generates. After a change of the rule the file has to be
    // generated and the module built again.
    resources::Blob blob = resources::FindBinary(resources::kFaceMaskSetId);
    // The size must match before the comparison, which reads as many bytes from the blob as the
    // generated set has.
    ASSERT_EQ(blob.size, want.size());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), blob.data)) << "embedded mask set is stale";
}

TEST_F(EngineTest, FaceMaskIsTheSampledOutline) {
    // Rows that are 1 in each column of the 25 x 25 mask.
    const int first[25] = {4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                           0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4};
    // The upper outline is the same from both sides but the lower one is not: column 0 ends at row
    // 16 and column 24 at row 17. One half mirrored could therefore not replace this table.
    const int last[25] = {16, 18, 20, 22, 24, 24, 24, 24, 24, 24, 24, 24, 24,
                          24, 24, 24, 24, 24, 24, 24, 24, 23, 21, 19, 17};
    const GreyPlane& m = FaceMask();
    ASSERT_EQ(m.width(), 25);
    for (int x = 0; x < 25; ++x)
        for (int y = 0; y < 25; ++y)
            ASSERT_EQ(m(x, y), (y >= first[x] && y <= last[x]) ? 1 : 0) << "at " << x << "," << y;
}

TEST_F(EngineTest, EmbeddedClassifierIsReadable) {
    resources::Blob blob = resources::FindBinary(resources::kFaceClassifierId);
    ASSERT_GT(blob.size, 0u);
    FaceClassifier c;
    ASSERT_TRUE(ReadFaceClassifier(blob.data, blob.size, c));
    // The number of stages is left open, so a newly trained model passes as long as it has at
    // least one.
    EXPECT_GE(c.stageCount(), 1);
    EXPECT_TRUE(resources::FindBinary(999).data == nullptr);
}

// Starting again, with good or bad slots: a running engine keeps its state; a stopped one starts
// afresh and refuses empty or malformed slots without becoming ready.
TEST_F(EngineTest, SecondStartKeepsStateAndRestartChecksSlots) {
    // Leaves three marks in the engine's state, a photo, a result count and the address of the
    // grey plane, which a fresh start would disturb.
    SetPhoto(10, 12, [](int x, int y) { return Grey(x + y); });
    SetFaceResultCount(3);
    const uint8_t* greyBefore = GetWorkingImage().grey.data();
    // All slots are empty, which a stopped engine refuses. The answer is true here because the
    // engine already runs.
    EXPECT_TRUE(StartEngine(0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr));
    EXPECT_EQ(FaceResultCount(), 3);
    EXPECT_EQ(GetWorkingImage().grey.data(), greyBefore);
    SetFaceResultCount(0);

    resources::Blob mask = resources::FindBinary(resources::kFaceMaskSetId);
    resources::Blob cls = resources::FindBinary(resources::kFaceClassifierId);
    // The cases below keep a pointer into this vector, so it has to outlive the loop.
    std::vector<uint8_t> truncated(cls.data, cls.data + cls.size - 1);
    // Sizes and bytes of slot 1, the face masks, and slot 4, the classifier. Slots 2 and 3 stay
    // empty in all cases, including the start that succeeds.
    struct Case {
        const char* what;
        int32_t size1;
        const uint8_t* bytes1;
        int32_t size4;
        const uint8_t* bytes4;
    } cases[] = {
        {"slot 4 empty", int32_t(mask.size), mask.data, 0, nullptr},
        {"slot 4 without bytes", int32_t(mask.size), mask.data, int32_t(cls.size), nullptr},
        {"slot 1 empty", 0, nullptr, int32_t(cls.size), cls.data},
        {"slot 1 shorter than a mask", 100, mask.data, int32_t(cls.size), cls.data},
        {"classifier one byte short", int32_t(mask.size), mask.data, int32_t(truncated.size()),
         truncated.data()},
    };
    // The engine has to be stopped first; while it runs, the bad slots would be answered with
    // true, as shown above.
    ASSERT_TRUE(StopEngine());
    EXPECT_TRUE(StopEngine()) << "a second stop answers true";
    for (const Case& c : cases) {
        EXPECT_FALSE(StartEngine(c.size1, c.bytes1, 0, nullptr, 0, nullptr, c.size4, c.bytes4))
            << c.what;
        EXPECT_FALSE(EngineStarted()) << c.what;
        // A refused start must also leave the engine's work refused, not just the started flag
        // unset.
        EXPECT_FALSE(MakeFacialImageCore(1, 1, false)) << c.what;
    }
    // Besides checking a good restart, this leaves the engine running for the tests that follow in
    // the same process.
    EXPECT_TRUE(StartEngine(int32_t(mask.size), mask.data, 0, nullptr, 0, nullptr,
                            int32_t(cls.size), cls.data));
    EXPECT_TRUE(EngineStarted());
    // The sizes of the detection image and of the result at index 11 show that the working buffers
    // were set up again.
    EXPECT_EQ(GetDetectionImage().width, 320);
    EXPECT_EQ(GetDetectionImage().height, 240);
    EXPECT_EQ(GetFaceResult(11).colourFacial.width(), 120);
}

}  // namespace
}  // namespace kestrova::test
