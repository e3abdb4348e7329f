// Every result of the pipeline on a fixed set of photos equals the one recorded in
// tests/fixtures/results/: the face boxes and pupils of every face result, the codes, scores and
// checks, the diagnostics, and the grey and colour facial images (by hash), in process and through
// `kestrova register` (its JSON and its facial JPEG, by hash). A change meant to leave results
// alone (a speed-up, a new layout of the libraries) must keep every line.
//
// After a change that is meant to alter results (a newly trained classifier, a new stage), write
// the files anew (KESTROVA_RECORD_RESULTS=1; tests/results/record.sh and its README say how, also
// from another commit's program) and review their difference in the commit.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "control/CActiveKestrovaCtrl.h"
#include "control/Module.h"
#include "engine/Determination.h"
#include "engine/Engine.h"
#include "hosts/cli/DiagnosticsFields.h"
#include "hosts/cli/HeadlessSite.h"
#include "imaging/KitImage.h"
#include "tests/support/TestSupport.h"

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;

using Results = std::map<std::string, std::string>;  // "photo run" -> the rest of the line

uint64_t Fnv(const void* data, std::size_t n, uint64_t h = 0xcbf29ce484222325ull) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (std::size_t k = 0; k < n; ++k)
        h = (h ^ p[k]) * 0x100000001b3ull;
    return h;
}

template <typename T>
std::string PlaneHash(const Plane<T>& plane) {
    const int size[2] = {plane.width(), plane.height()};
    char text[17];
    std::snprintf(text, sizeof text, "%016llx",
                  static_cast<unsigned long long>(
                      Fnv(plane.data(), sizeof(T) * std::size_t(size[0]) * std::size_t(size[1]),
                          Fnv(size, sizeof size))));
    return text;
}

std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::string FileHash(const fs::path& p) {
    if (!fs::exists(p)) return "none";
    const std::string bytes = Slurp(p);
    char text[17];
    std::snprintf(text, sizeof text, "%016llx",
                  static_cast<unsigned long long>(Fnv(bytes.data(), bytes.size())));
    return text;
}

std::string Point(const EnginePoint& p) {
    return std::to_string(p.x) + "," + std::to_string(p.y);
}

// One photo through the control as a script drives it: strict (ImageLoadURL, MakeFacialImage,
// Determination) or auto (window creation with InputImageURL set).
std::string RunInProcess(const fs::path& photo, bool autoRun) {
    HeadlessSite site(false);
    CActiveKestrovaCtrl c;
    c.SetSite(&site);
    c.m_silentMode = true;
    c.m_inputImageURL = fs::absolute(photo).string();
    bool made = false;
    if (autoRun) {
        c.OnCreateWindow();
        if (!c.m_photo.IsValid()) return "unloaded";
        made = c.m_detectionResultCode == kDetectionOk;
    } else {
        if (!c.ImageLoadURL()) return "unloaded";
        made = c.MakeFacialImage();
    }
    std::ostringstream line;
    const WorkingImage& w = GetWorkingImage();
    line << "photo=" << c.m_photo.Width() << "x" << c.m_photo.Height() << " working=" << w.width
         << "x" << w.height << " detection=" << c.m_detectionResultCode
         << " seen=" << LastFacialImageRun().faceResults << " faces=" << FaceResultCount();
    if (!made) return line.str();
    for (int k = 0; k < FaceResultCount(); ++k) {
        const FaceResult& r = GetFaceResult(k);
        line << " face" << k << "=";
        for (const EnginePoint& p : r.box)
            line << Point(p) << ";";
        line << "eyes:" << Point(r.leftEye) << ";" << Point(r.rightEye);
    }
    line << " grey=" << PlaneHash(GetFaceResult(0).greyFacial)
         << " colour=" << PlaneHash(GetFaceResult(0).colourFacial);
    const FacialStore* store = c.SelectedStore(c.m_imageMode);
    if (!store || !store->filled) return line.str();
    if (!autoRun) c.Determination();
    line << " score=" << c.m_determinationResultScore
         << " determination=" << c.m_determinationResultCode << " checks=" << int(g_bFramingOk)
         << int(g_bBackgroundOk) << int(g_bSymmetryOk) << int(g_bCrownOk)
         << " diagnostics=" << cli::DiagnosticsJson(cli::MeasureDiagnostics(c));
    return line.str();
}

// `kestrova register` on a photo, the photo's and the output's paths taken out of the JSON.
std::string RunCommand(const fs::path& photo, bool autoRun, const fs::path& dir) {
    const fs::path out = dir / "face.jpg";
    fs::remove(out);
    const std::string cmd = (BinDir() / "kestrova").string() + " register " + photo.string() +
                            " -o " + out.string() + " --keep-rejected" +
                            (autoRun ? " --auto" : "") + " 2>/dev/null";
    std::string json;
    if (std::FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
            json.append(buf, n);
        const int st = ::pclose(p);
        json = "exit=" + std::to_string(WIFEXITED(st) ? WEXITSTATUS(st) : -1) + " " + json;
    }
    for (const std::string& path : {photo.string(), out.string()})
        for (std::size_t at; (at = json.find(path)) != std::string::npos;)
            json.replace(at, path.size(), "PATH");
    while (!json.empty() && json.back() == '\n')
        json.pop_back();
    return json + " jpeg=" + FileHash(out);
}

fs::path Recorded(const std::string& name) {
    return SourceDir() / "tests/fixtures/results" / (name + ".txt");
}

// Compares with the recorded file, or writes it under KESTROVA_RECORD_RESULTS=1.
void Check(const std::string& name, const Results& results) {
    const fs::path file = Recorded(name);
    if (const char* record = std::getenv("KESTROVA_RECORD_RESULTS"); record && *record == '1') {
        fs::create_directories(file.parent_path());
        std::ofstream out(file);
        for (const auto& [key, value] : results)
            out << key << " " << value << "\n";
        std::cout << "recorded " << results.size() << " results in " << file << "\n";
        return;
    }
    std::ifstream in(file);
    ASSERT_TRUE(in) << file << " is missing: record it with KESTROVA_RECORD_RESULTS=1";
    Results recorded;
    for (std::string line; std::getline(in, line);) {
        const std::size_t second = line.find(' ', line.find(' ') + 1);
        recorded[line.substr(0, second)] = line.substr(second + 1);
    }
    for (const auto& [key, value] : results) {
        auto it = recorded.find(key);
        if (it == recorded.end()) {
            ADD_FAILURE() << key << " is not recorded in " << file
                          << " (record it with KESTROVA_RECORD_RESULTS=1)";
            continue;
        }
        EXPECT_EQ(value, it->second) << key << ": the result differs from the recorded one";
    }
    EXPECT_EQ(results.size(), recorded.size()) << "photos run and photos recorded in " << file;
}

// Our own APP1 carrying one orientation, spliced in after SOI.
void AddOrientation(const fs::path& jpeg, int orientation) {
    const std::string bytes = Slurp(jpeg);
    const unsigned char app1[] = {0xFF, 0xE1, 0, 0x22, 'E', 'x', 'i', 'f', 0, 0,
                                  'M',  'M',  0, 42,   0,   0,   0,   8,   0, 1,
                                  0x01, 0x12, 0, 3,    0,   0,   0,   1,   0, uint8_t(orientation),
                                  0,    0,    0, 0,    0,   0};
    std::ofstream out(jpeg, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), 2);
    out.write(reinterpret_cast<const char*>(app1), sizeof app1);
    out.write(bytes.data() + 2, std::streamsize(bytes.size() - 2));
}

// The photos made of the sample (pixel functions take x to the right and y down): as it is (PNG),
// and as JPEGs cropped and scaled (nearest pixel),
// halved (below the intake's enlarging limit), stored turned or mirrored under an EXIF
// orientation, plus a photo without a face.
std::vector<std::pair<std::string, fs::path>> SamplePhotos(const fs::path& dir) {
    const fs::path sample = SourceDir() / "samples/astronaut.png";
    std::vector<std::pair<std::string, fs::path>> photos;
    KitImage full;
    if (!full.Load(sample.string()) || full.Width() != 512 || full.Height() != 512) return photos;
    photos.emplace_back("sample.png", sample);
    auto make = [&](const std::string& name, int w, int h, auto pixel, int orientation = 0) {
        KitImage out;
        EXPECT_TRUE(out.Create(w, h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                out.SetPixelColor(x, h - 1 - y, pixel(x, y));  // kit rows count from the bottom
        out.SetJpegQuality(92);
        const fs::path path = dir / name;
        EXPECT_TRUE(out.Save(path.string()));
        if (orientation) AddOrientation(path, orientation);
        photos.emplace_back(name, path);
    };
    auto at = [&](int x, int y) {
        const RgbQuad q = full.GetPixelColor(x, 511 - y);
        return MakeColour(q.red, q.green, q.blue);
    };
    // 640 x 480: the middle 512 x 384 enlarged by 5/4.
    auto vga = [&](int x, int y) { return at(x * 4 / 5, 64 + y * 4 / 5); };
    make("sample-640x480.jpg", 640, 480, vga);
    make("sample-800x800.jpg", 800, 800,
         [&](int x, int y) { return at(x * 512 / 800, y * 512 / 800); });
    make("sample-1280x960.jpg", 1280, 960,
         [&](int x, int y) { return at(x * 2 / 5, 64 + y * 2 / 5); });
    make("sample-256x256.jpg", 256, 256, [&](int x, int y) {
        int r = 0, g = 0, b = 0;
        for (int k = 0; k < 4; ++k) {
            const RgbQuad q = full.GetPixelColor(2 * x + k % 2, 511 - (2 * y + k / 2));
            r += q.red, g += q.green, b += q.blue;
        }
        return MakeColour(uint8_t(r / 4), uint8_t(g / 4), uint8_t(b / 4));
    });
    make("sample-exif1.jpg", 640, 480, vga, 1);
    // Stored so that turning it clockwise (6), anticlockwise (8), half a turn (3) or mirroring it
    // (2) shows the 640 x 480 photo.
    make(
        "sample-turned6.jpg", 480, 640, [&](int x, int y) { return vga(639 - y, x); }, 6);
    make(
        "sample-turned8.jpg", 480, 640, [&](int x, int y) { return vga(y, 479 - x); }, 8);
    make(
        "sample-turned3.jpg", 640, 480, [&](int x, int y) { return vga(639 - x, 479 - y); }, 3);
    make(
        "sample-mirrored2.jpg", 640, 480, [&](int x, int y) { return vga(639 - x, y); }, 2);
    make("noface-320x240.jpg", 320, 240, [](int x, int y) {
        return MakeColour(uint8_t(x * 7 + y), uint8_t((x ^ y) * 3), uint8_t(y * 5));
    });
    return photos;
}

class RecordedResults : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(ModuleStartup()); }
    ScratchDir dir_;
};

TEST_F(RecordedResults, SamplePhotosInProcess) {
    const auto photos = SamplePhotos(dir_.path());
    if (photos.empty()) GTEST_SKIP() << "samples/astronaut.png is absent (scripts/sample.sh)";
    Results results;
    for (const auto& [name, path] : photos)
        for (bool autoRun : {false, true})
            results[name + (autoRun ? " auto" : " strict")] = RunInProcess(path, autoRun);
    Check("sample", results);
}

TEST_F(RecordedResults, SamplePhotosThroughTheCommand) {
    if (!fs::exists(BinDir() / "kestrova")) GTEST_SKIP() << "the kestrova program is not built";
    const auto photos = SamplePhotos(dir_.path());
    if (photos.empty()) GTEST_SKIP() << "samples/astronaut.png is absent (scripts/sample.sh)";
    Results results;
    for (const auto& [name, path] : photos)
        results[name + " strict"] = RunCommand(path, false, dir_.path());
    results["sample-640x480.jpg auto"] = RunCommand(dir_ / "sample-640x480.jpg", true, dir_.path());
    results["sample-turned6.jpg auto"] = RunCommand(dir_ / "sample-turned6.jpg", true, dir_.path());
    Check("command", results);
}

// The first validation photos of each set of the face data.
TEST_F(RecordedResults, FaceDataPhotosInProcess) {
    KESTROVA_REQUIRE_SHARED_DATA();
    struct Set {
        const char* csv;
        const char* prefix;  // only paths starting so
        int count;
    } sets[] = {{"idphotos.csv", "", 16},
                {"portraits.csv", "portraits/helen/", 10},
                {"portraits.csv", "portraits/afw/", 4},
                {"nonfaces.csv", "", 6}};
    Results results;
    for (const Set& s : sets) {
        std::ifstream in(SharedDataDir() / s.csv);
        std::string line;
        std::getline(in, line);  // header
        std::vector<std::string> seen;
        int n = 0;
        while (n < s.count && std::getline(in, line)) {
            std::istringstream fields(line);
            std::string path, split;
            std::getline(fields, path, ',');
            std::getline(fields, split, ',');
            if (split != "val" || path.rfind(s.prefix, 0) != 0) continue;
            if (results.count(path + " strict")) continue;  // a photo with several faces
            for (bool autoRun : {false, true})
                results[path + (autoRun ? " auto" : " strict")] =
                    RunInProcess(SharedDataDir() / path, autoRun);
            ++n;
        }
        EXPECT_EQ(n, s.count) << "too few validation photos in " << s.csv;
    }
    Check("facedata", results);
}

}  // namespace
}  // namespace kestrova::test
