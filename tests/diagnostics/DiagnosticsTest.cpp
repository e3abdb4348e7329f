// The diagnostics: each measure on planes whose answer is known, then one defect at a time planted
// on val ID photos of the face data (the matching measure flags it, the photo as it is passes),
// and the fields as `kestrova register` and `kestrova batch` print them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "control/Module.h"
#include "engine/Diagnostics.h"
#include "hosts/cli/CliJson.h"
#include "tests/support/TestSupport.h"
#include "tools/diagnostics/PlantedDefects.h"

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;
using diagnostics::Defect;
using diagnostics::EyeHint;

ColourPlane Uniform(int w, int h, Rgb c) {
    ColourPlane p(w, h);
    p.Fill(c);
    return p;
}

// ---- The measures on known planes --------------------------------------------------------------

TEST(DiagnosticsMeasures, EyeLineGivesDistanceInPhotoPixelsAndRollSign) {
    EXPECT_DOUBLE_EQ(MeasureEyeDistance({100, 200}, {164, 200}, 1), 64.0);
    EXPECT_DOUBLE_EQ(MeasureEyeDistance({100, 200}, {164, 200}, 2), 32.0);  // doubled at intake
    EXPECT_DOUBLE_EQ(MeasureRoll({100, 200}, {164, 200}), 0.0);
    EXPECT_NEAR(MeasureRoll({100, 200}, {200, 300}), 45.0, 1e-9);  // right eye lower: clockwise
    EXPECT_NEAR(MeasureRoll({100, 200}, {200, 100}), -45.0, 1e-9);
}

TEST(DiagnosticsMeasures, SharpnessIsZeroOnAFlatFaceAndHighOnFineDetail) {
    GreyPlane flat(kGreyFacialWidth, kGreyFacialHeight);
    flat.Fill(128);
    EXPECT_EQ(MeasureSharpness(flat), 0.0);
    GreyPlane checks(kGreyFacialWidth, kGreyFacialHeight);
    for (int x = 0; x < checks.width(); ++x)
        for (int y = 0; y < checks.height(); ++y)
            checks(x, y) = (x + y) % 2 ? 140 : 100;
    // Every Laplacian is +-160 with mean about 0.
    EXPECT_NEAR(MeasureSharpness(checks), 160.0 * 160.0, 30.0);
    EXPECT_EQ(MeasureSharpness(GreyPlane(10, 10)), 0.0) << "a plane of another size";
}

TEST(DiagnosticsMeasures, ExposureVerdictAndClippedShareOfUniformFaces) {
    struct Case {
        Rgb colour;
        ExposureVerdict verdict;
        double clipped;
    };
    const Case cases[] = {
        {{130, 120, 110}, ExposureVerdict::kOk, 0.0},
        {{20, 20, 20}, ExposureVerdict::kUnder, 0.0},
        {{0, 40, 40}, ExposureVerdict::kUnder, 1.0},
        {{240, 240, 240}, ExposureVerdict::kOver, 0.0},
        {{255, 180, 160}, ExposureVerdict::kOver, 1.0},
    };
    for (const Case& c : cases) {
        FaceDiagnostics d;
        MeasureExposure(Uniform(kFacialWidth, kFacialHeight, c.colour), d);
        EXPECT_EQ(d.exposure, c.verdict) << int(c.colour.red) << "," << int(c.colour.green) << ","
                                         << int(c.colour.blue) << ": mean " << d.exposureMean;
        EXPECT_DOUBLE_EQ(d.clippedShare, c.clipped);
    }
}

TEST(DiagnosticsMeasures, GreyPhotoHasNoChromaAndNoCast) {
    const ColourPlane grey = Uniform(kFacialWidth, kFacialHeight, {128, 128, 128});
    EXPECT_EQ(MeasureChroma(grey), 0.0);
    double a = 1, b = 1;
    MeasureColourCast(grey, a, b);
    EXPECT_NEAR(a, 0.0, 0.01);
    EXPECT_NEAR(b, 0.0, 0.01);
    // A warm skin tone: red (a* > 0) and yellow (b* > 0), chroma the channel spread.
    const ColourPlane skin = Uniform(kFacialWidth, kFacialHeight, {200, 150, 120});
    EXPECT_EQ(MeasureChroma(skin), 80.0);
    MeasureColourCast(skin, a, b);
    EXPECT_GT(a, 5.0);
    EXPECT_GT(b, 10.0);
    EXPECT_EQ(MeasureChroma(ColourPlane()), 0.0);
}

// The chroma is the mean channel spread of the photo's pixels (every pixel up to 512 a side,
// every k-th beyond): the same double as that sum taken pixel by pixel, for heights that leave
// every remainder of the six pixels taken at once, extreme values and sides past 512.
TEST(DiagnosticsMeasures, ChromaEqualsThePlainSum) {
    std::mt19937 rng(17);
    const std::pair<int, int> sizes[] = {{1, 1},  {1, 5},    {3, 6},    {2, 7},   {5, 11},
                                         {7, 12}, {64, 100}, {640, 13}, {9, 1030}};
    for (const bool extremes : {false, true})
        for (const auto& [w, h] : sizes) {
            ColourPlane plane(w, h);
            for (int x = 0; x < w; ++x)
                for (int y = 0; y < h; ++y) {
                    auto value = [&] { return uint8_t(extremes ? (rng() % 2) * 255 : rng()); };
                    plane(x, y) = Rgb{value(), value(), value()};
                }
            const int stepX = std::max(1, w / 512), stepY = std::max(1, h / 512);
            int64_t sum = 0, n = 0;
            for (int x = 0; x < w; x += stepX)
                for (int y = 0; y < h; y += stepY) {
                    const Rgb p = plane(x, y);
                    sum += std::max({p.red, p.green, p.blue}) - std::min({p.red, p.green, p.blue});
                    ++n;
                }
            EXPECT_EQ(MeasureChroma(plane), double(sum) / double(n)) << w << "x" << h;
        }
}

// ---- Planted defects on val ID photos
// ------------------------------------------------------------

struct ValPhoto {
    std::string path;  // relative to the face data
    EyeHint eyes;
    KitImage photo;
    FaceDiagnostics asItIs;
};

// Val rows of idphotos.csv whose annotated eyes are comfortably far enough apart for an ID photo
// (a smaller photo fails the eye distance as it is, so it cannot show the smaller copy failing).
std::vector<ValPhoto> BigEnoughValPhotos() {
    std::vector<ValPhoto> out;
    std::ifstream in(SharedDataDir() / "idphotos.csv");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::istringstream s(line);
        for (std::string cell; std::getline(s, cell, ',');)
            f.push_back(cell);
        if (f.size() < 6 || f[1] != "val") continue;
        ValPhoto p;
        p.path = f[0];
        p.eyes = {std::stod(f[2]), std::stod(f[3]), std::stod(f[4]), std::stod(f[5])};
        if (p.eyes.Distance() >= 1.1 * kMinEyeDistancePx) out.push_back(std::move(p));
    }
    return out;
}

// True when both pupils found lie within a fifth of the eye distance of the expected ones.
bool PupilsMatch(const EyeHint& found, const EyeHint& expected) {
    const double tolerance = 0.2 * expected.Distance();
    return std::hypot(found.lx - expected.lx, found.ly - expected.ly) <= tolerance &&
           std::hypot(found.rx - expected.rx, found.ry - expected.ry) <= tolerance;
}

struct DefectCase {
    Defect defect;
    const char* measure;
    std::function<bool(const FaceDiagnostics&)> flagged;
};

void PrintTo(const DefectCase& c, std::ostream* os) {
    *os << ToString(c.defect);
}

std::string Describe(const FaceDiagnostics& d) {
    std::ostringstream s;
    s << "eye distance " << d.eyeDistancePx << ", sharpness " << d.sharpness << ", exposure mean "
      << d.exposureMean << " (dark " << d.clippedDark << ", bright " << d.clippedBright
      << ", verdict " << ToString(d.exposure) << "), roll " << d.rollDegrees << ", faces "
      << d.facesSeen << ", chroma " << d.chroma << ", cast " << d.castA << "/" << d.castB;
    return s.str();
}

class PlantedDefectTest : public ::testing::TestWithParam<DefectCase> {
  protected:
    // The photos are chosen once: the first few on which the current face classifier finds the
    // face as they are, with its pupils where the face data puts them. Which ones those are
    // depends on the model, not on this test. Their faces are also of middle brightness: 80 grey
    // levels more or less make a face that no absolute measure can tell from a well-lit lighter
    // or darker one when it starts near either end (on the train split, +80 was flagged on 99.8%
    // of the faces from a mean of 110 up, -80 on 99.8% of those up to 170).
    static void SetUpTestSuite() {
        chosen_ = new std::vector<ValPhoto>;
        if (SharedDataDir().empty() || !ModuleStartup()) return;
        for (ValPhoto& p : BigEnoughValPhotos()) {
            if (chosen_->size() >= kPhotos) break;
            if (!p.photo.Load((SharedDataDir() / p.path).string())) continue;
            EyeHint pupils;
            if (diagnostics::MeasurePhoto(p.photo, p.asItIs, &pupils) &&
                PupilsMatch(pupils, p.eyes) && p.asItIs.exposureMean >= 110 &&
                p.asItIs.exposureMean <= 170)
                chosen_->push_back(std::move(p));
        }
    }
    static void TearDownTestSuite() {
        delete chosen_;
        chosen_ = nullptr;
        ModuleShutdown();
    }
    static constexpr std::size_t kPhotos = 3;
    static std::vector<ValPhoto>* chosen_;
};
std::vector<ValPhoto>* PlantedDefectTest::chosen_ = nullptr;

TEST_P(PlantedDefectTest, MatchingMeasureFlagsThePlantedCopyOnly) {
    KESTROVA_REQUIRE_SHARED_DATA();
    if (chosen_->empty())
        GTEST_SKIP() << "the face classifier finds no face with its pupils in place on the val ID "
                        "photos with eyes at least "
                     << 1.1 * kMinEyeDistancePx << " pixels apart and a face of middle brightness";
    const DefectCase& c = GetParam();
    int checked = 0;
    std::string missed;
    for (const ValPhoto& p : *chosen_) {
        EXPECT_FALSE(c.flagged(p.asItIs))
            << p.path << " as it is fails " << c.measure << ": " << Describe(p.asItIs);
        // A copy on which the model finds no face, or puts the pupils elsewhere, says nothing of
        // the measure (with a second face, either face may be the one chosen).
        const KitImage planted = diagnostics::PlantDefect(p.photo, c.defect, p.eyes);
        FaceDiagnostics d;
        EyeHint pupils;
        if (!diagnostics::MeasurePhoto(planted, d, &pupils) ||
            (c.defect != Defect::kSecondFace &&
             !PupilsMatch(pupils, diagnostics::PlantedEyes(p.photo, c.defect, p.eyes)))) {
            missed += " " + p.path;
            continue;
        }
        ++checked;
        EXPECT_TRUE(c.flagged(d)) << p.path << " with " << ToString(c.defect) << ": have "
                                  << Describe(d) << "; want " << c.measure << " flagged";
    }
    if (checked == 0)
        GTEST_SKIP() << "the face classifier finds no face on any copy with " << ToString(c.defect)
                     << ":" << missed;
}

INSTANTIATE_TEST_SUITE_P(
    ValIdPhotos, PlantedDefectTest,
    ::testing::Values(
        DefectCase{Defect::kBlur, "sharpness (blurred)",
                   [](const FaceDiagnostics& d) { return d.blurred; }},
        DefectCase{Defect::kSmaller, "eye_distance_px",
                   [](const FaceDiagnostics& d) { return d.eyeDistancePx < kMinEyeDistancePx; }},
        DefectCase{Defect::kBrighter, "exposure (over)",
                   [](const FaceDiagnostics& d) { return d.exposure == ExposureVerdict::kOver; }},
        DefectCase{Defect::kDarker, "exposure (under)",
                   [](const FaceDiagnostics& d) { return d.exposure == ExposureVerdict::kUnder; }},
        DefectCase{
            Defect::kTurned, "roll_degrees",
            [](const FaceDiagnostics& d) { return std::fabs(d.rollDegrees) > kMaxRollDegrees; }},
        DefectCase{Defect::kSecondFace, "faces_seen",
                   [](const FaceDiagnostics& d) { return d.facesSeen > 1; }},
        DefectCase{Defect::kGrey, "colour (grey)",
                   [](const FaceDiagnostics& d) { return d.grey; }}),
    [](const ::testing::TestParamInfo<DefectCase>& info) {
        return std::string(ToString(info.param.defect));
    });

// ---- The command line
// ----------------------------------------------------------------------------

struct CliRun {
    int status = -1;
    std::string out;
};

CliRun Kestrova(std::vector<std::string> args, const ScratchDir& dir) {
    const fs::path stdoutFile = dir / "stdout";
    pid_t pid = fork();
    if (pid == 0) {
        if (!freopen(stdoutFile.c_str(), "w", stdout)) _exit(127);
        if (!freopen("/dev/null", "w", stderr)) _exit(127);
        setenv("XDG_DOCUMENTS_DIR", dir.path().c_str(), 1);
        args.insert(args.begin(), (BinDir() / "kestrova").string());
        std::vector<char*> argv;
        for (auto& s : args)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    CliRun r;
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::ifstream in(stdoutFile);
    r.out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return r;
}

std::vector<std::string> Lines(const fs::path& p) {
    std::vector<std::string> out;
    std::ifstream in(p);
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) out.push_back(l);
    return out;
}

// The member named key of a JSON object; null when there is none.
const cli::JsonValue* Member(const cli::JsonValue* object, std::string_view key) {
    if (!object || object->kind != cli::JsonValue::Kind::kObject) return nullptr;
    for (const auto& [name, value] : object->members)
        if (name == key) return &value;
    return nullptr;
}

TEST(DiagnosticsCli, PhotoWithoutAFaceHasNullDiagnostics) {
    ScratchDir dir;
    KitImage img;
    ASSERT_TRUE(img.Create(320, 240));
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            img.SetPixelColor(x, y, MakeColour(uint8_t(x), uint8_t(y), 90));
    ASSERT_TRUE(img.Save((dir / "plain.jpg").string()));
    CliRun r = Kestrova({"register", (dir / "plain.jpg").string()}, dir);
    auto obj = cli::ParseJsonObject(r.out.substr(0, r.out.find('\n')));
    ASSERT_TRUE(obj) << r.out;
    ASSERT_TRUE(obj->count("diagnostics")) << r.out;
    EXPECT_EQ((*obj)["diagnostics"].kind, cli::JsonValue::Kind::kNull) << r.out;
}

// A val photo and its blurred copy through `kestrova batch`: the JSON report carries each
// register answer's diagnostics object, the CSV report the same measures as columns, and only
// the copy is blurred.
TEST(DiagnosticsCli, BatchReportsCarryTheDiagnosticsOfEveryPhoto) {
    KESTROVA_REQUIRE_SHARED_DATA();
    ASSERT_TRUE(ModuleStartup());
    ScratchDir dir;
    fs::create_directories(dir / "in");
    bool found = false;
    for (ValPhoto& p : BigEnoughValPhotos()) {
        FaceDiagnostics d;
        if (!p.photo.Load((SharedDataDir() / p.path).string()) ||
            !diagnostics::MeasurePhoto(p.photo, d))
            continue;
        p.photo.SetJpegQuality(95);
        ASSERT_TRUE(p.photo.Save((dir / "in" / "sharp.jpg").string()));
        KitImage blurred = diagnostics::PlantDefect(p.photo, Defect::kBlur, p.eyes);
        blurred.SetJpegQuality(95);
        ASSERT_TRUE(blurred.Save((dir / "in" / "blurred.jpg").string()));
        found = true;
        break;
    }
    ModuleShutdown();
    if (!found) GTEST_SKIP() << "the face classifier finds no face on the big val ID photos";

    CliRun r = Kestrova({"batch", (dir / "in").string(), "-o", (dir / "out").string(), "-j", "2",
                         "--report", (dir / "report.json").string()},
                        dir);
    int rows = 0;
    for (std::string line : Lines(dir / "report.json")) {
        if (line == "[" || line == "]") continue;
        if (line.back() == ',') line.pop_back();
        auto obj = cli::ParseJsonObject(line);
        ASSERT_TRUE(obj) << line;
        const cli::JsonValue& d = (*obj)["diagnostics"];
        ASSERT_EQ(d.kind, cli::JsonValue::Kind::kObject) << line;
        for (const char* field :
             {"eye_distance_px", "sharpness", "exposure", "roll_degrees", "faces_seen", "colour"})
            EXPECT_TRUE(Member(&d, field)) << field << " missing: " << line;
        const cli::JsonValue* blurred = Member(Member(&d, "sharpness"), "blurred");
        ASSERT_TRUE(blurred) << line;
        const bool isCopy = (*obj)["path"].text.find("blurred.jpg") != std::string::npos;
        EXPECT_EQ(blurred->boolean, isCopy) << line;
        ++rows;
    }
    EXPECT_EQ(rows, 2) << r.out;

    r = Kestrova({"batch", (dir / "in").string(), "-o", (dir / "out-csv").string()}, dir);
    const std::vector<std::string> csv = Lines(dir / "out-csv" / "report.csv");
    ASSERT_EQ(csv.size(), 3u) << r.out;
    EXPECT_NE(csv[0].find(",eye_distance_px,sharpness,blurred,exposure_mean,clipped_share,"
                          "clipped_dark,clipped_bright,exposure,roll_degrees,faces_seen,grey,"
                          "chroma,cast_a,cast_b"),
              std::string::npos)
        << csv[0];
    // No cell of these rows needs quoting.
    auto cells = [](const std::string& line) {
        std::vector<std::string> out;
        std::istringstream s(line);
        for (std::string cell; std::getline(s, cell, ',');)
            out.push_back(cell);
        return out;
    };
    const std::vector<std::string> header = cells(csv[0]);
    const auto column = std::find(header.begin(), header.end(), "blurred") - header.begin();
    for (std::size_t k = 1; k < csv.size(); ++k) {
        const std::vector<std::string> row = cells(csv[k]);
        ASSERT_EQ(row.size(), header.size()) << csv[k];
        const bool isCopy = row[0].find("blurred.jpg") != std::string::npos;
        EXPECT_EQ(row[std::size_t(column)], isCopy ? "true" : "false") << csv[k];
    }
}

}  // namespace
}  // namespace kestrova::test
