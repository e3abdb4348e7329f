// The shipped face classifier read back through the engine's own loader, and the trainer's
// evaluation checked against the engine's: a model is only as good as the agreement between what
// the trainer measured and what the engine computes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "engine/FaceClassifier.h"
#include "engine/FaceSearch.h"
#include "resources/Resources.h"
#include "tests/support/TestSupport.h"
#include "tools/trainer/Cascade.h"
#include "tools/trainer/TrainerImage.h"

namespace kestrova {
namespace {

// A missing file gives an empty vector, not an error, so callers must check the bytes or the read
// that follows.
std::vector<uint8_t> ShippedModelBytes() {
    std::ifstream in(test::SourceDir() / "resources/models/face_classifier.bin", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Goes from the parsed model to its raw bytes: stage count, first stage, numeric limits of each
// stage, a write back to the same bytes, and last the copy embedded in the build.
TEST(TrainedClassifier, ReadsBackThroughEngineLoader) {
    const std::vector<uint8_t> bytes = ShippedModelBytes();
    ASSERT_FALSE(bytes.empty()) << "resources/models/face_classifier.bin is missing";
    FaceClassifier c;
    ASSERT_TRUE(ReadFaceClassifier(bytes.data(), bytes.size(), c));
    // The face score's scale (a good image passes about 46 of 50 stages) assumes 50 stages.
    EXPECT_EQ(c.stageCount(), 50) << "have " << c.stageCount() << " stages, want 50";
    // Every model starts with the format's own first stage, byte for byte.
    // clang-format off
    static const uint8_t kFirstStage[4 + 4 * 36 + 4] = {
        4, 0, 0, 0,
        3, 3, 8, 5, 5, 9, 14, 5, 5, 15, 20, 5, 5, 0, 0, 0, 0, 1, 0xFF, 1, 0, 0, 0, 0,
        0, 0, 0, 0, 88, 36, 0xD0, 0xF2, 56, 96, 3, 0,
        2, 5, 8, 0, 7, 9, 12, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xFF, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0xF1, 0, 53, 0xF2, 39, 0xE8, 6, 0,
        2, 9, 22, 4, 7, 9, 22, 8, 11, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xFF, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0xE3, 122, 0xF0, 0xF6, 0xF3, 57, 9, 0,
        2, 10, 10, 5, 19, 11, 11, 5, 19, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xFF, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0x98, 94, 14, 0xF8, 0x8F, 66, 11, 0,
        54, 1, 0, 0};
    // clang-format on
    ASSERT_GE(bytes.size(), 4 + sizeof kFirstStage);
    // The comparison skips the file's first four bytes and covers the 152 bytes of kFirstStage.
    // The size check before it has to be fatal, since a file under 156 bytes would be read past
    // its end.
    EXPECT_TRUE(std::equal(kFirstStage, kFirstStage + sizeof kFirstStage, bytes.begin() + 4))
        << "the first stage is not the format's";
    for (int i = 0; i < c.stageCount(); ++i) {
        const ClassifierStage& st = c.stages[std::size_t(i)];
        // Fatal because features.back() below is undefined for an empty stage.
        ASSERT_FALSE(st.features.empty()) << "stage " << i;
        EXPECT_GT(st.ratio, 0) << "stage " << i;
        EXPECT_LE(st.ratio, 1000) << "stage " << i;
        int64_t votes = 0;
        for (const ClassifierFeature& f : st.features) {
            EXPECT_GE(f.rectCount, 2);
            EXPECT_LE(f.rectCount, 4);
            int64_t reach = 0;  // the largest |v| the feature can produce
            // Absolute weights are added so that opposite signs cannot cancel: weights of 2 and -1
            // give 510 + 255 = 765.
            for (int k = 0; k < f.rectCount; ++k)
                reach += 255 * std::abs(int(f.weights[k]));
            EXPECT_LE(reach, int64_t(INT32_MAX));
            // Widened before abs, so that even the most negative 32-bit vote has a positive
            // counterpart.
            votes += std::abs(int64_t(f.vote));
        }
        // Any sum of a stage's votes, and its bar, stay inside a 32-bit accumulator.
        EXPECT_LE(votes, int64_t(INT32_MAX)) << "stage " << i;
        // The product is formed in 64 bits so that an excess shows up instead of overflowing: a
        // running total of 3,000,000 with a ratio of 1000 gives 3,000,000,000, above the limit of
        // 2,147,483,647.
        const int64_t bar = int64_t(st.features.back().runningTotal) * st.ratio;
        EXPECT_LE(std::abs(bar), int64_t(INT32_MAX)) << "stage " << i;
    }
    // Writing the parsed model again must reproduce the file, which also catches bytes the reader
    // skipped or changed.
    EXPECT_EQ(WriteFaceClassifier(c), bytes) << "the file is not in the loader's canonical form";

    const resources::Blob embedded = resources::FindBinary(resources::kFaceClassifierId);
    // Sizes are compared first, and fatally, because std::equal below reads bytes.size() bytes
    // from the embedded copy.
    ASSERT_EQ(embedded.size, bytes.size()) << "the build embeds another classifier";
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), embedded.data));
}

// Each side parses the same bytes with its own reader and writes them with its own writer, so a
// difference in either step shows. ReadCascade takes a path, hence the scratch copy.
TEST(TrainedClassifier, TrainerWriterMatchesEngineWriter) {
    const std::vector<uint8_t> bytes = ShippedModelBytes();
    FaceClassifier c;
    ASSERT_TRUE(ReadFaceClassifier(bytes.data(), bytes.size(), c));
    test::ScratchDir dir;
    const std::string path = (dir / "model.bin").string();
    {
        // The inner block closes the stream, and so flushes it, before ReadCascade opens the file.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    trainer::Cascade cascade;
    std::string error;
    ASSERT_TRUE(trainer::ReadCascade(path, cascade, error)) << error;
    EXPECT_EQ(trainer::SerializeCascade(cascade), WriteFaceClassifier(c));
}

// A grey test picture with edges, gradients and blobs at every scale, in both layouts.
struct Picture {
    trainer::Grey rows;  // row-major, as the trainer holds it
    GreyPlane columns;   // column-major, as the engine holds it
};

// Each pixel is computed once and stored in both layouts, so a later mismatch comes from the code
// being compared and not from its input. The seed fixes the noise and the blobs, which makes a
// failure repeatable.
Picture MakePicture(int w, int h, uint32_t seed) {
    std::mt19937 rng(seed);
    Picture p;
    p.rows.w = w;
    p.rows.h = h;
    p.rows.px.resize(std::size_t(w) * std::size_t(h));
    p.columns.Reset(w, h);
    std::uniform_real_distribution<double> u(0, 1);
    double cx[6], cy[6], r[6], a[6];
    for (int k = 0; k < 6; ++k) {
        cx[k] = u(rng) * w;
        cy[k] = u(rng) * h;
        // For a width of 220 the radius runs from 3 to just under 58 pixels.
        r[k] = 3 + u(rng) * w / 4;
        a[k] = u(rng) * 200 - 100;
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The sum runs left to right in double, so taking 15 from the unsigned remainder
            // cannot wrap; the noise is -15 to 15.
            double v = 128 + 40 * std::sin(x * 0.07) * std::cos(y * 0.05) + (rng() % 31) - 15;
            // Blobs have hard edges, and where they overlap their offsets, each between -100 and
            // 100, add up.
            for (int k = 0; k < 6; ++k)
                if (std::hypot(x - cx[k], y - cy[k]) < r[k]) v += a[k];
            // Clamped first, because converting a double outside the range of uint8_t is
            // undefined.
            const uint8_t g = uint8_t(std::clamp(v, 0.0, 255.0));
            p.rows.at(x, y) = g;
            p.columns(x, y) = g;
        }
    return p;
}

// Loads the same shipped bytes into both model types before each test, so the tests compare
// evaluation alone.
class TrainerAgreesWithEngine : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::vector<uint8_t> bytes = ShippedModelBytes();
        ASSERT_TRUE(ReadFaceClassifier(bytes.data(), bytes.size(), engineModel_));
        test::ScratchDir dir;
        const std::string path = (dir / "model.bin").string();
        // The unnamed stream closes at the end of this statement, before the file is read. The
        // folder goes when SetUp returns, so trainerModel_ must hold all it needs by then.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        std::string error;
        ASSERT_TRUE(trainer::ReadCascade(path, trainerModel_, error)) << error;
    }
    FaceClassifier engineModel_;
    trainer::Cascade trainerModel_;
};

// Window by window: the engine's cascade walk, the trainer's walk on the summed-area table and
// the trainer's walk on the window's 24 x 24 cell sample must stop at the same stage.
TEST_F(TrainerAgreesWithEngine, WindowEvaluationStopsAtTheSameStage) {
    const Picture p = MakePicture(220, 180, 7);
    Int32Plane integral;
    IntegralImage(p.columns.width(), p.columns.height(), p.columns, integral);
    trainer::Integral ii;
    ii.Build(p.rows);
    const int n = engineModel_.stageCount();
    int windows = 0, deep = 0;
    // The steps of 7 and 9 pixels give 2261 windows over the seven sides, for example 29 x 18 =
    // 522 at side 24, well above the 1000 asked for below.
    for (int side : {24, 36, 39, 55, 62, 100, 149})
        for (int x = 0; x + side <= p.rows.w; x += 7)
            for (int y = 0; y + side <= p.rows.h; y += 9) {
                int32_t progress = 0;
                // The engine takes inclusive edges, both x before both y, hence side - 1; the
                // trainer takes the corner and the side.
                const bool all = EvaluateWindow(engineModel_, x, x + side - 1, y, y + side - 1,
                                                integral, progress);
                const int passed = trainer::PassedStagesWindow(trainerModel_, ii, x, y, side);
                trainer::Sample s;
                ASSERT_TRUE(trainer::MakeSample(p.rows, x, y, side, s));
                ASSERT_EQ(trainer::PassedStages(trainerModel_, s), passed)
                    << "cell sample at " << x << "," << y << " side " << side;
                ASSERT_EQ(all, passed == n) << "window " << x << "," << y << " side " << side;
                // Progress is in ten-thousandths. With 50 stages, stopping after 10 passed gives
                // 2000. A full pass counts as n - 1 and gives 9800, the same as failing at the
                // last stage, so the returned flag is compared separately above.
                const int want = (all ? n - 1 : passed) * 10000 / n;
                ASSERT_EQ(progress, want) << "window " << x << "," << y << " side " << side;
                EXPECT_EQ(PreFilterPasses(x, y, side, integral),
                          trainer::PreFilterPasses(ii, x, y, side));
                ++windows;
                deep += passed > 0;
            }
    EXPECT_GT(windows, 1000);
    // Windows that all fail at the first stage would agree without testing any later one.
    EXPECT_GT(deep, 0) << "no window got past the first stage; the comparison proves little";
}

// Whole planes, as the pair judgement (24) and the face score (62) score them.
TEST_F(TrainerAgreesWithEngine, StageScoreCountsTheSameFailures) {
    for (int side : {24, 62}) {
        for (uint32_t seed = 1; seed <= 20; ++seed) {
            // The multiplier and the side keep the seeds of all 40 pictures distinct.
            const Picture p = MakePicture(side, side, seed * 31 + uint32_t(side));
            int32_t score = 0;
            FaceStageScore(engineModel_, side, side, p.columns, score);
            trainer::Sample s;
            ASSERT_TRUE(trainer::MakeSample(p.rows, 0, 0, side, s));
            const int n = int(trainerModel_.stages.size());
            // Multiplied before the integer division, or anything below a full score would become
            // 0. Four failures among 50 stages give 46 * 10000 / 50 = 9200.
            const int want = (n - trainer::FailedStages(trainerModel_, s)) * 10000 / n;
            EXPECT_EQ(score, want) << "side " << side << " seed " << seed;
        }
    }
}

// The trainer warps its pair patches and reduces its photos with the engine's own arithmetic.
TEST(TrainerGeometry, WarpFacePatchMatchesEngine) {
    const Picture p = MakePicture(300, 260, 3);
    std::mt19937 rng(11);
    for (int k = 0; k < 60; ++k) {
        const int c = int(rng() % 200) + 20, d = int(rng() % 150) + 40;
        // The second point is always 1 to 90 pixels to the right of the first and up to 15 above
        // or below it. With c at most 219, e can reach 309, beyond the 300 pixel width, so patches
        // that leave the picture can occur too.
        const int e = c + int(rng() % 90) + 1, f = d + int(rng() % 31) - 15;
        // One even and one odd patch size, since the middle of the patch falls differently in
        // each.
        for (int n : {24, 25}) {
            GreyPlane mine(n, n);
            WarpFacePatch(p.columns.width(), p.columns.height(), p.columns, n, mine, c, d, e, f);
            trainer::Grey theirs;
            trainer::WarpFacePatch(p.rows, n, theirs, c, d, e, f);
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x)
                    ASSERT_EQ(int(theirs.at(x, y)), int(mine(x, y)))
                        << "n " << n << " eyes " << c << "," << d << " " << e << "," << f << " at "
                        << x << "," << y;
        }
    }
}

// The engine's side works through shared state: StartEngine comes first, then the working image is
// filled, and BuildDetectionImage takes no arguments and leaves its result for GetDetectionImage.
TEST(TrainerGeometry, DetectionImageMatchesEngine) {
    const resources::Blob mask = resources::FindBinary(resources::kFaceMaskSetId);
    const resources::Blob cls = resources::FindBinary(resources::kFaceClassifierId);
    ASSERT_TRUE(StartEngine(int32_t(mask.size), mask.data, 0, nullptr, 0, nullptr,
                            int32_t(cls.size), cls.data));
    struct Size {
        int w, h;
    };
    // Landscape and portrait, with one size whose sides are both odd, so that rounding in the
    // reduction is compared as well.
    for (const Size sz : {Size{300, 200}, Size{640, 480}, Size{600, 800}, Size{517, 389}}) {
        const Picture p = MakePicture(sz.w, sz.h, uint32_t(sz.w));
        // A reference to the engine's single working image, so each round has to set every field
        // that depends on the size.
        WorkingImage& work = MutableWorkingImage();
        work.width = sz.w;
        work.height = sz.h;
        work.pixelBits = 24;
        work.grey = p.columns;
        work.colour.Reset(sz.w, sz.h);
        const int32_t r = BuildDetectionImage();
        trainer::Grey det;
        EXPECT_EQ(trainer::BuildDetectionImage(p.rows, det), r) << sz.w << " x " << sz.h;
        const DetectionImage& d = GetDetectionImage();
        // Both sizes must match before the loops, which use the trainer's bounds to index the
        // engine's image.
        ASSERT_EQ(det.w, d.image.width());
        ASSERT_EQ(det.h, d.image.height());
        for (int y = 0; y < det.h; ++y)
            for (int x = 0; x < det.w; ++x)
                ASSERT_EQ(int(det.at(x, y)), int(d.image(x, y)))
                    << sz.w << " x " << sz.h << " at " << x << "," << y;
        for (int sign : {1, -1}) {
            GreyPlane rotated;
            RotateDetectionImage(sign, d.image.width(), d.image.height(), d.image, rotated);
            // Here mine is the trainer's result, whereas in the warp test it is the engine's.
            trainer::Grey mine;
            trainer::RotateDetectionImage(sign, det, mine);
            for (int y = 0; y < det.h; ++y)
                for (int x = 0; x < det.w; ++x)
                    ASSERT_EQ(int(mine.at(x, y)), int(rotated(x, y)))
                        << "sign " << sign << " at " << x << "," << y;
        }
    }
}

}  // namespace
}  // namespace kestrova

namespace kestrova {
namespace {

// On real faces the shipped model must tell the true eye pair from the eyebrows above it: the
// pair judgement accepts a pair only when its patch passes every stage.
TEST(TrainedClassifier, PassesTrueEyePairsAndRejectsEyebrowPairsOfValCrops) {
    // Has to stand in the test body itself, because GTEST_SKIP returns from the function it is
    // used in.
    KESTROVA_REQUIRE_SHARED_DATA();
    const std::vector<uint8_t> bytes = ShippedModelBytes();
    FaceClassifier model;
    ASSERT_TRUE(ReadFaceClassifier(bytes.data(), bytes.size(), model));
    const std::filesystem::path data = test::SharedDataDir();
    std::ifstream csv(data / "crops.csv");
    ASSERT_TRUE(csv) << "crops.csv is missing in " << data;
    std::string line;
    // The first line is read and dropped; counting starts with the second.
    std::getline(csv, line);
    int faces = 0, truePass = 0, browPass = 0;
    // The count is tested first, so reading stops at 300 faces. A file with fewer usable rows ends
    // the loop early and fails the check after it.
    while (faces < 300 && std::getline(csv, line)) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string item; std::getline(ss, item, ',');)
            f.push_back(item);
        // Short rows are dropped here, before f[2] to f[5] are read and converted.
        if (f.size() < 6 || f[1] != "val") continue;
        trainer::Grey img;
        std::string error;
        ASSERT_TRUE(trainer::LoadJpegGrey((data / f[0]).string(), img, error)) << error;
        // Enlarges img in place and returns the factor. The eye positions in the file refer to the
        // original crop, so they are multiplied by it: with a factor of 2, column 30 becomes 60.
        const int k = trainer::EnlargeLikeIntake(img);
        // Copies the trainer's row-major image into the engine's column-major plane, so the
        // engine's own warp and scoring are used from here on.
        GreyPlane grey(img.w, img.h);
        for (int y = 0; y < img.h; ++y)
            for (int x = 0; x < img.w; ++x)
                grey(x, y) = img.at(x, y);
        const double lx = std::stod(f[2]) * k, ly = std::stod(f[3]) * k;
        const double rx = std::stod(f[4]) * k, ry = std::stod(f[5]) * k;
        // Eyes 40 pixels apart give a shift of 12. Rows count downwards, so subtracting it moves
        // the pair up towards the eyebrows.
        const double up = 0.3 * std::hypot(rx - lx, ry - ly);
        // Both points move by the same dy, so apart from rounding the shifted patch keeps the
        // scale and tilt of the true one, and only its position on the face differs.
        auto passesAll = [&](double dy) {
            GreyPlane patch(24, 24);
            WarpFacePatch(img.w, img.h, grey, 24, patch, int(std::lround(lx)),
                          int(std::lround(ly - dy)), int(std::lround(rx)),
                          int(std::lround(ry - dy)));
            // The patch is both source and destination, so the contrast is stretched in place
            // before scoring.
            StretchContrast(24, 24, nullptr, patch, patch);
            int32_t score = 0;
            // The returned flag is what counts here; the score is only needed for the call.
            return FaceStageScore(model, 24, 24, patch, score);
        };
        ++faces;
        truePass += passesAll(0);
        browPass += passesAll(up);
    }
    ASSERT_EQ(faces, 300);
    // With 300 faces this asks for at least 150 true pairs, and the next check allows at most 30
    // eyebrow pairs.
    EXPECT_GE(truePass, faces / 2) << "have " << truePass << " of " << faces
                                   << " true pairs passing every stage, want at least half";
    EXPECT_LE(browPass, faces / 10) << "have " << browPass << " of " << faces
                                    << " eyebrow pairs passing every stage, want at most a tenth";
}

}  // namespace
}  // namespace kestrova

TEST(TrainerData, CsvLinesAndMisplacedCropEyes) {
    using kestrova::trainer::SplitCsvLine;
    // A landmark path at the end of a CR LF line must come out without the CR, or it never opens.
    const std::vector<std::string> crlf =
        SplitCsvLine("portraits/helen/1_1.jpg,train,1,2,3,4,p.pts\r");
    // Fatal, because the next line indexes the seventh field.
    ASSERT_EQ(crlf.size(), 7u);
    EXPECT_EQ(crlf[6], "p.pts");
    // An empty field keeps its place, so the columns after it do not shift.
    EXPECT_EQ(SplitCsvLine("a,,b"), (std::vector<std::string>{"a", "", "b"}));
    // A row with only two columns gives two fields; nothing is padded, so callers must check the
    // count before indexing.
    EXPECT_EQ(SplitCsvLine("nonfaces/1.jpg,val"),
              (std::vector<std::string>{"nonfaces/1.jpg", "val"}));
    // Eyes of an 80 x 80 face crop: the usual rows (27 to 36) against the misplaced ones (1 to 5).
    EXPECT_FALSE(kestrova::trainer::CropEyesOffFace(36.4, 36.2));
    // One eye at 25, just above the usual rows, must not be enough to call the pair misplaced.
    EXPECT_FALSE(kestrova::trainer::CropEyesOffFace(27.0, 25.0));
    EXPECT_TRUE(kestrova::trainer::CropEyesOffFace(3.5, 3.5));
    EXPECT_TRUE(kestrova::trainer::CropEyesOffFace(1.0, 3.5));
}
