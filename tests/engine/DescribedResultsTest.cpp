// The described pipeline gives the same answers as before the precise mode existed: for a fixed
// set of photos (the sample portrait, and every n-th photo of each list of the face data when it
// is there), the strict run (ImageLoadURL, MakeFacialImage, Determination) and the automatic run
// at window creation, with PrecisePupils off, make the same eyes, codes, score and facial images
// (grey and colour, by digest) as recorded in tests/engine/fixtures/described-results.tsv.
//
// That file was recorded by this test with the code of before the precise mode. A new face
// classifier changes the described results too: record them again with it, with the code of
// before any change to the pipeline, by running the test with
// KESTROVA_RECORD_DESCRIBED=tests/engine/fixtures/described-results.tsv.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "control/CActiveKestrovaCtrl.h"
#include "control/Module.h"
#include "engine/Engine.h"
#include "hosts/cli/HeadlessSite.h"
#include "tests/support/TestSupport.h"

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;

uint64_t Fnv(uint64_t h, const uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// One line of the record: the photo (relative to the face data, or "sample"), the run, and what
// it gave.
std::string Outcome(const fs::path& file, bool autoRun) {
    HeadlessSite site(false);
    CActiveKestrovaCtrl c;
    c.SetSite(&site);
    c.m_silentMode = true;
    c.m_inputImageURL = file.string();
    bool face = false;
    if (autoRun) {
        c.OnCreateWindow();
        face = c.m_photo.IsValid() && c.m_detectionResultCode == 0;
    } else if (c.ImageLoadURL() && c.MakeFacialImage()) {
        c.Determination();
        face = true;
    }
    std::ostringstream o;
    o << (autoRun ? "auto" : "strict") << '\t' << c.m_detectionResultCode << '\t'
      << c.m_determinationResultCode << '\t' << c.m_determinationResultScore;
    if (face && FaceResultCount() > 0) {
        const FaceResult& r = GetFaceResult(0);
        uint64_t h = 1469598103934665603ull;
        h = Fnv(h, r.greyFacial.data(), std::size_t(r.greyFacial.width()) * r.greyFacial.height());
        h = Fnv(h, reinterpret_cast<const uint8_t*>(r.colourFacial.data()),
                std::size_t(r.colourFacial.width()) * r.colourFacial.height() * sizeof(Rgb));
        o << '\t' << r.leftEye.x << ',' << r.leftEye.y << '\t' << r.rightEye.x << ','
          << r.rightEye.y << '\t' << std::hex << h;
    }
    return o.str();
}

// Every `step`-th photo listed in a CSV of the face data, whatever its split.
void EveryNth(const fs::path& data, const char* csv, int step, std::vector<std::string>& out) {
    std::ifstream in(data / csv);
    std::string line;
    std::getline(in, line);
    for (int i = 0; std::getline(in, line); ++i) {
        if (i % step != 0) continue;
        const std::string path = line.substr(0, line.find(','));
        if (out.empty() || out.back() != path) out.push_back(path);
    }
}

TEST(DescribedResults, ThePrecisePropertyOffChangesNothing) {
    ASSERT_TRUE(ModuleStartup());
    const fs::path data = SharedDataDir();
    std::vector<std::string> photos = {"sample"};
    if (!data.empty()) {
        EveryNth(data, "portraits.csv", 20, photos);
        EveryNth(data, "crops.csv", 100, photos);
        EveryNth(data, "idphotos.csv", 10, photos);
        EveryNth(data, "nonfaces.csv", 40, photos);
    }
    auto fileOf = [&](const std::string& p) {
        return p == "sample" ? SourceDir() / "samples/astronaut.png" : data / p;
    };
    const fs::path expected = SourceDir() / "tests/engine/fixtures/described-results.tsv";
    if (const char* record = std::getenv("KESTROVA_RECORD_DESCRIBED")) {
        std::ofstream out(record);
        for (const std::string& p : photos)
            for (bool autoRun : {false, true})
                out << p << '\t' << Outcome(fileOf(p), autoRun) << '\n';
        GTEST_SKIP() << "recorded " << photos.size() << " photos into " << record;
    }
    ASSERT_TRUE(fs::exists(fileOf("sample"))) << "run scripts/sample.sh for the sample portrait";
    std::ifstream in(expected);
    ASSERT_TRUE(in) << expected;
    std::string line;
    int compared = 0, missing = 0;
    while (std::getline(in, line)) {
        const std::size_t tab = line.find('\t');
        const std::string photo = line.substr(0, tab);
        const bool autoRun = line.compare(tab + 1, 4, "auto") == 0;
        if (photo != "sample" && (data.empty() || !fs::exists(fileOf(photo)))) {
            ++missing;
            continue;
        }
        EXPECT_EQ(photo + '\t' + Outcome(fileOf(photo), autoRun), line);
        ++compared;
    }
    EXPECT_GE(compared, 2);
    if (missing)
        std::printf("[ info ] %d recorded runs skipped: ../shared/data is absent\n", missing);
}

}  // namespace
}  // namespace kestrova::test
