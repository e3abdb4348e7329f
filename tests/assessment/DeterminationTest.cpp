// The determination run of the engine, its debug copy, and the mapping of its results to the
// control's score and code.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "control/Module.h"
#include "engine/Assessment.h"
#include "engine/Determination.h"
#include "tests/assessment/Planes.h"
#include "tests/support/TestSupport.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using Adjust = DeterminationAdjust;

// Tests determination in two layers. ScoreDetermination turns an engine score, four check flags
// and two thresholds into the final score and code, and a table pins its boundaries without any
// image. DetermineFacialImage corrects an image in place, leaves its score and flags in globals
// and writes a debug copy of the input. The second group therefore reads or saves the globals
// right after each run and directs the copy to a scratch folder.
constexpr DeterminationFlags kAll{};
// Takes what fails and stores what passes: Failing(0, 0, 0, 1) has the first three flags true and
// the crown flag false. The value-initialized kAll stands for no failure, so it depends on flags
// that default to true.
constexpr DeterminationFlags Failing(bool framing, bool background, bool symmetry, bool crown) {
    return {!framing, !background, !symmetry, !crown};
}

// Each failed check takes 10 points, and a score that reaches high gives code 0. A rejected score
// of 75 or more takes its code from the last failed check; a lower one gives -2002 whichever check
// failed.
struct ScoreCase {
    const char* name;
    int32_t engineScore;
    DeterminationFlags flags;
    int32_t low, high;
    Adjust adjust;
    // Wider than a short because the last case needs it: -50 - 32768 - 100 = -32918, which would
    // wrap to 32618 in 16 bits and pass the threshold.
    int32_t score;
    short code;
};
class ScoreDeterminationCases : public ::testing::TestWithParam<ScoreCase> {};

TEST_P(ScoreDeterminationCases, MapsScoreAndFlagsToCode) {
    const ScoreCase c = GetParam();
    const DeterminationOutcome have =
        ScoreDetermination(c.engineScore, c.flags, c.low, c.high, c.adjust);
    EXPECT_EQ(have.score, c.score) << "score: have " << have.score << ", want " << c.score;
    EXPECT_EQ(have.code, c.code) << "code: have " << have.code << ", want " << c.code;
}
// A score of 85 is lifted to 92 only when no check failed: 95 with a framing failure drops to 85
// and stays there. Manual lowering adds high - 100 and never lifts, so with high at 92 an engine
// score of 100 becomes 92 and passes, while 99 becomes 91 and is rejected.
INSTANTIATE_TEST_SUITE_P(
    Determination, ScoreDeterminationCases,
    ::testing::Values(
        ScoreCase{"EqualHighAccepted", 92, kAll, 70, 92, Adjust::kLift, 92, 0},
        ScoreCase{"EqualLowRejected", 70, kAll, 70, 92, Adjust::kLift, 70, -2002},
        ScoreCase{"LowPlusOneRejected", 71, kAll, 70, 92, Adjust::kLift, 71, -2002},
        ScoreCase{"Between75AndHighNoFailRejected", 80, kAll, 70, 92, Adjust::kLift, 80, -2002},
        ScoreCase{"Score84NotLifted", 84, kAll, 70, 92, Adjust::kLift, 84, -2002},
        ScoreCase{"Score85Lifted", 85, kAll, 70, 92, Adjust::kLift, 92, 0},
        ScoreCase{"Score91Lifted", 91, kAll, 70, 92, Adjust::kLift, 92, 0},
        ScoreCase{"Score85OneFailNotLifted", 85, Failing(0, 0, 0, 1), 70, 92, Adjust::kLift, 75,
                  -2005},
        ScoreCase{"FramingFailCode2002", 95, Failing(1, 0, 0, 0), 70, 92, Adjust::kLift, 85, -2002},
        ScoreCase{"BackgroundFail", 95, Failing(0, 1, 0, 0), 70, 92, Adjust::kLift, 85, -2003},
        ScoreCase{"SymmetryFail", 95, Failing(0, 0, 1, 0), 70, 92, Adjust::kLift, 85, -2004},
        ScoreCase{"BackgroundAndCrownLastDecides", 100, Failing(0, 1, 0, 1), 70, 92, Adjust::kLift,
                  80, -2005},
        ScoreCase{"CrownFailBelow75Gives2002", 84, Failing(0, 0, 0, 1), 70, 92, Adjust::kLift, 74,
                  -2002},
        ScoreCase{"AllFail", 100, Failing(1, 1, 1, 1), 70, 92, Adjust::kLift, 60, -2002},
        ScoreCase{"LowestFaceScore", -50, kAll, 70, 92, Adjust::kLift, -50, -2002},
        ScoreCase{"High80OneFailStillAccepted", 100, Failing(0, 1, 0, 0), 70, 80, Adjust::kLift, 90,
                  0},
        ScoreCase{"High100Lifts", 95, kAll, 70, 100, Adjust::kLift, 100, 0},
        ScoreCase{"LowThresholdsBelow75", 60, kAll, 50, 60, Adjust::kLift, 60, 0},
        ScoreCase{"Below75BetweenThresholds", 55, kAll, 50, 60, Adjust::kLift, 55, -2002},
        ScoreCase{"Manual100Accepted", 100, kAll, 70, 92, Adjust::kManualLower, 92, 0},
        ScoreCase{"Manual99NotLifted", 99, kAll, 70, 92, Adjust::kManualLower, 91, -2002},
        ScoreCase{"Manual90NotLifted", 90, kAll, 70, 92, Adjust::kManualLower, 82, -2002},
        ScoreCase{"ManualOneFail", 100, Failing(0, 0, 1, 0), 70, 92, Adjust::kManualLower, 82,
                  -2004},
        ScoreCase{"ManualHigh100Unchanged", 100, kAll, 70, 100, Adjust::kManualLower, 100, 0},
        // Thresholds at the ends of a short: no wrap turns a rejection into an acceptance.
        ScoreCase{"ExtremeThresholdsDoNotWrap", -50, kAll, SHRT_MIN, SHRT_MIN, Adjust::kManualLower,
                  -50 + SHRT_MIN - 100, -2002}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The engine run --------------------------------------------------------------------------
class DetermineFacialImageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!ModuleStartup())
            GTEST_SKIP() << "the engine did not start: no face classifier built in";
        // No control takes part in these tests, so the folder is set directly.
        SetDebugCopyFolder(scratch_.path().string());
    }
    // The folder setting outlives the fixture, while the scratch folder it names does not.
    void TearDown() override { SetDebugCopyFolder(""); }
    // Built from the scratch folder and not from the current setting, so it stays the same when a
    // case points the engine elsewhere.
    fs::path CopyPath() const { return scratch_ / kDebugCopyName; }

    test::ScratchDir scratch_;
};

// Uniform grey stretches to white; no edges: framing fails, the corners are quiet, both contours
// stop at their gates (symmetric), and the crown's colour matches the sides.
TEST_F(DetermineFacialImageTest, UniformGreyBecomesWhiteWithKnownFlags) {
    test::Facial facial = test::UniformFacial({128, 128, 128});
    // Neither 0 nor 1, so the check for 0 below proves that the run wrote the flag.
    g_bFramingOk = 7;
    ASSERT_TRUE(DetermineFacialImage(facial.data()));
    for (size_t i = 0; i < facial.size(); ++i)
        ASSERT_EQ(facial[i], (Rgb{255, 255, 255})) << "cell " << i;
    EXPECT_EQ(g_bFramingOk, 0);
    EXPECT_EQ(g_bBackgroundOk, 1);
    EXPECT_EQ(g_bSymmetryOk, 1);
    EXPECT_EQ(g_bCrownOk, 1);
    EXPECT_GE(g_nDeterminationScore, -50);
    EXPECT_LE(g_nDeterminationScore, 100 - 25)
        << "the eye windows of a uniform patch have no contrast";
    // The planes are reachable through a global pointer only during a run; a pointer left behind
    // would refer to freed memory.
    EXPECT_EQ(CurrentAssessmentPlanes(), nullptr) << "the run frees its planes";
}

TEST_F(DetermineFacialImageTest, NullImageChangesNothing) {
    // Recognisable values that show whether a refused call resets the results. The null check has
    // to come before both the results and the debug copy.
    g_nDeterminationScore = 42;
    g_bCrownOk = 9;
    EXPECT_FALSE(DetermineFacialImage(nullptr));
    EXPECT_EQ(g_nDeterminationScore, 42);
    EXPECT_EQ(g_bCrownOk, 9);
    EXPECT_FALSE(fs::exists(CopyPath()));
}

TEST_F(DetermineFacialImageTest, DebugCopyHoldsTheImageAsReceivedOwnerOnly) {
    test::Facial facial = test::UniformFacial({128, 128, 128});
    // Three cells with nine different values, so swapped channels or rows stored first would show:
    // with rows first, the second triple would be 77, 88, 99.
    test::At(facial, 0, 0) = {11, 22, 33};
    test::At(facial, 0, 1) = {44, 55, 66};
    test::At(facial, 1, 0) = {77, 88, 99};
    ASSERT_TRUE(DetermineFacialImage(facial.data()));
    std::ifstream in(CopyPath(), std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 57600u);
    EXPECT_EQ(bytes.substr(0, 6), std::string("\x0b\x16\x21\x2c\x37\x42"))
        << "column 0 rows 0 and 1 first";
    // One column takes 160 rows x 3 bytes = 480 bytes.
    EXPECT_EQ(bytes.substr(480, 3), std::string("\x4d\x58\x63")) << "column 1 starts at byte 480";
    struct stat st {};
    ASSERT_EQ(::stat(CopyPath().c_str(), &st), 0);
    // The mask drops the file type bits; 0600 is read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The mode given to open applies only to a new file, so an existing 0644 file needs its rights
// narrowed explicitly. The old file has 100000 bytes, so a size of 57600 also proves that it was
// cut and not just overwritten at the start.
TEST_F(DetermineFacialImageTest, DebugCopyNarrowsAnOlderFileToOwnerOnly) {
    { std::ofstream(CopyPath()) << std::string(100000, 'x'); }  // longer than a copy
    ::chmod(CopyPath().c_str(), 0644);
    test::Facial facial = test::UniformFacial({90, 90, 90});
    ASSERT_TRUE(DetermineFacialImage(facial.data()));
    struct stat st {};
    ASSERT_EQ(::stat(CopyPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 57600);
}

// A debug copy that cannot be written safely is skipped; the results are those of a run that
// wrote it.
TEST_F(DetermineFacialImageTest, UnsafeOrMissingDebugCopyPlaceChangesNothingElse) {
    // Two colours, with the lower 60 rows dark, so the correction has contrast to work on and a
    // changed result is easier to notice than with a uniform patch.
    test::Facial reference = test::UniformFacial({100, 120, 140});
    for (int x = 0; x < kAssessWidth; ++x)
        for (int y = 100; y < kAssessHeight; ++y)
            test::At(reference, x, y) = {30, 40, 50};
    test::Facial expected = reference;
    ASSERT_TRUE(DetermineFacialImage(expected.data()));
    // Saved now because each later run overwrites these globals.
    const int32_t wantScore = g_nDeterminationScore;
    const uint8_t wantFlags[4] = {g_bFramingOk, g_bBackgroundOk, g_bSymmetryOk, g_bCrownOk};
    // The path must be free: creating a link, folder or fifo fails where a file exists.
    fs::remove(CopyPath());

    const fs::path target = scratch_ / "someone-elses-file";
    { std::ofstream(target) << "keep me"; }
    struct Case {
        const char* name;
        std::function<void()> prepare;
    };
    // Each case makes the copy fail differently. Writing through the link would destroy the
    // target, a folder cannot be opened as a file, and opening a fifo for writing blocks when
    // nobody reads, so a plain open would hang the test.
    const Case cases[] = {
        {"symbolic link", [&] { fs::create_symlink(target, CopyPath()); }},
        {"directory", [&] { fs::create_directory(CopyPath()); }},
        {"fifo", [&] { ASSERT_EQ(::mkfifo(CopyPath().c_str(), 0600), 0); }},
        {"missing folder", [&] { SetDebugCopyFolder((scratch_ / "absent").string()); }},
    };
    for (const Case& c : cases) {
        c.prepare();
        // A fresh copy for each case, since the run corrects its argument in place.
        test::Facial facial = reference;
        ASSERT_TRUE(DetermineFacialImage(facial.data())) << c.name;
        EXPECT_EQ(facial, expected) << c.name;
        EXPECT_EQ(g_nDeterminationScore, wantScore) << c.name;
        const uint8_t flags[4] = {g_bFramingOk, g_bBackgroundOk, g_bSymmetryOk, g_bCrownOk};
        EXPECT_TRUE(std::equal(flags, flags + 4, wantFlags)) << c.name;
        std::ifstream in(target);
        std::string kept;
        std::getline(in, kept);
        EXPECT_EQ(kept, "keep me") << c.name << ": the link's target was written";
        // Removes the link itself and not its target, and is no error when nothing is there, as
        // after the absent folder case.
        fs::remove_all(CopyPath());
        // Undoes the changed folder, so the order of the cases does not matter.
        SetDebugCopyFolder(scratch_.path().string());
    }
}

}  // namespace
}  // namespace kestrova
