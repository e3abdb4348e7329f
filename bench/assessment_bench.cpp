// Cost of one assessment and one verification: the engine's determination run alone and through
// the control (with its debug copy and redraw), and VerifyFacialImage of two filled shared stores.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "control/CActiveKestrovaCtrl.h"
#include "control/Module.h"
#include "engine/Assessment.h"
#include "engine/Determination.h"
#include "engine/Verification.h"
#include "hosts/cli/HeadlessSite.h"

namespace {

using namespace kestrova;

// A face-like synthetic facial image: a bright oval on a plain background with dark eyes.
void FillFacial(FacialStore& store, int seed) {
    for (int x = 0; x < FacialStore::kWidth; ++x)
        for (int y = 0; y < FacialStore::kHeight; ++y) {
            // The oval and both eyes are placed around the axis x = 60, so the face is left-right
            // symmetric. The eye boxes are 9 wide and 8 tall, centred on x = 44 and x = 76.
            const int dx = x - 60, dy = y - 90;
            // Dividing out the factors gives half-axes of about 42.4 and 60 cells. The test is
            // strict, so on the centre lines the face covers x from 18 to 102 and y from 31 to
            // 149.
            const bool face = dx * dx * 4 + dy * dy * 2 < 60 * 60 * 2;
            const bool eye = (y >= 76 && y <= 83) && ((x >= 40 && x <= 48) || (x >= 72 && x <= 80));
            // The seed only shifts the skin texture, which stays within 170 to 209; the shape is
            // the same for every seed. At x = 60, y = 90 the sum is 630, so seed 0 gives 200 and
            // seed 7 gives 207.
            uint8_t v = face ? uint8_t(170 + (x * 3 + y * 5 + seed) % 40) : uint8_t(230);
            if (eye) v = 30;
            // The products are worked out as int, so they don't wrap before the division: the
            // background 230 becomes 230, 207, 184.
            store.at(x, y) = {uint8_t(v), uint8_t(v * 9 / 10), uint8_t(v * 8 / 10)};
        }
    store.filled = true;
}

// The documents folder of the benchmark: a private temporary folder for the debug copies.
struct Documents {
    Documents() {
        char tmpl[] = "/tmp/kestrova-bench-XXXXXX";
        // mkdtemp replaces the X characters in place, which is why the template is a writable
        // array. When it fails, path stays empty and the destructor removes nothing.
        if (::mkdtemp(tmpl)) path = tmpl;
        ::setenv("XDG_DOCUMENTS_DIR", path.c_str(), 1);
    }
    ~Documents() {
        std::error_code ec;
        // The error_code form keeps a failed removal from throwing out of a destructor.
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    std::string path;
};

void BM_DetermineFacialImage(benchmark::State& state) {
    if (!ModuleStartup()) return state.SkipWithError("engine did not start");
    Documents docs;
    SetDebugCopyFolder(docs.path);
    FacialStore source;
    FillFacial(source, 0);
    FacialStore work;
    for (auto _ : state) {
        // Each pass starts from the same cells, whatever the run before did to the working copy.
        // The copying is part of the measured time, here and in the run without a debug copy, so
        // the two stay comparable.
        work.cells = source.cells;
        DetermineFacialImage(work.cells.data());
        // The score is left in a global rather than returned, so the global is what has to be kept
        // alive.
        benchmark::DoNotOptimize(g_nDeterminationScore);
    }
}
BENCHMARK(BM_DetermineFacialImage)->Unit(benchmark::kMicrosecond);

// The same run when the debug copy cannot be written (its folder is missing): the arithmetic alone.
void BM_DetermineFacialImageNoDebugCopy(benchmark::State& state) {
    if (!ModuleStartup()) return state.SkipWithError("engine did not start");
    SetDebugCopyFolder("/nonexistent-kestrova-bench-folder");
    FacialStore source;
    FillFacial(source, 0);
    FacialStore work;
    for (auto _ : state) {
        work.cells = source.cells;
        DetermineFacialImage(work.cells.data());
        benchmark::DoNotOptimize(g_nDeterminationScore);
    }
    // The folder setting outlives this function, and later benchmarks run in the same process, so
    // the missing folder must not stay set.
    SetDebugCopyFolder("");
}
BENCHMARK(BM_DetermineFacialImageNoDebugCopy)->Unit(benchmark::kMicrosecond);

// The comparison alone, on the two face regions.
void BM_CompareFacialImages(benchmark::State& state) {
    FacialStore a, b;
    FillFacial(a, 0);
    FillFacial(b, 7);
    // Both regions are extracted once, ahead of the loop, which leaves only the comparison in the
    // timing.
    GreyPlane ra, rb;
    ExtractFaceRegion(a.cells.data(), ra);
    ExtractFaceRegion(b.cells.data(), rb);
    for (auto _ : state)
        benchmark::DoNotOptimize(CompareFacialImages(ra, rb));
}
BENCHMARK(BM_CompareFacialImages)->Unit(benchmark::kMicrosecond);

void BM_ControlDetermination(benchmark::State& state) {
    if (!ModuleStartup()) return state.SkipWithError("engine did not start");
    Documents docs;
    // The site is declared before the control, so it is destroyed after it and the pointer given
    // to SetSite stays valid for the control's whole life.
    HeadlessSite site(false);
    auto ctrl = std::make_unique<CActiveKestrovaCtrl>();
    ctrl->SetSite(&site);
    ctrl->m_detectionResultCode = kDetectionNoFace;  // no manual normalization dialog
    FacialStore source;
    FillFacial(source, 0);
    for (auto _ : state) {
        // The own store is refilled and marked filled before each run, so no pass depends on what
        // the last one left there.
        ctrl->m_ownStore->cells = source.cells;
        ctrl->m_ownStore->filled = true;
        benchmark::DoNotOptimize(ctrl->Determination());
    }
}
BENCHMARK(BM_ControlDetermination)->Unit(benchmark::kMicrosecond);

void BM_VerifyFacialImage(benchmark::State& state) {
    if (!ModuleStartup()) return state.SkipWithError("engine did not start");
    HeadlessSite site(false);
    auto ctrl = std::make_unique<CActiveKestrovaCtrl>();
    ctrl->SetSite(&site);
    // The two stores belong to the module, not to the control. They are filled once, and seeds 0
    // and 7 give the same face shape with different texture.
    FillFacial(*Module().sharedStore1, 0);
    FillFacial(*Module().sharedStore2, 7);
    for (auto _ : state)
        benchmark::DoNotOptimize(ctrl->VerifyFacialImage());
}
BENCHMARK(BM_VerifyFacialImage)->Unit(benchmark::kMicrosecond);

// Real facial images: the first 60 portraits of the face data that give a facial image. Reports
// how often each check passes and how many are accepted, and the cost of one assessment.
void BM_AssessPortraits(benchmark::State& state) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(KESTROVA_SHARED_DATA_DIR) / "portraits" / "helen";
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return state.SkipWithError("the face data is absent");
    if (!ModuleStartup()) return state.SkipWithError("engine did not start");
    Documents docs;
    std::vector<fs::path> photos;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().extension() == ".jpg") photos.push_back(e.path());
    // Directory order is unspecified; sorting makes the choice of portraits repeatable from run to
    // run.
    std::sort(photos.begin(), photos.end());

    HeadlessSite site(false);
    auto ctrl = std::make_unique<CActiveKestrovaCtrl>();
    ctrl->SetSite(&site);
    ctrl->m_silentMode = true;
    std::vector<FacialStore> stores;
    for (const fs::path& photo : photos) {
        // The limit counts facial images made, not photos tried, so photos that fail don't use up
        // a place.
        if (stores.size() >= 60) break;
        ctrl->m_inputImageURL = fs::absolute(photo).string();
        // MakeFacialImage runs only after a successful load. The store is copied out because the
        // same control goes on to the next photo.
        if (ctrl->ImageLoadURL() && ctrl->MakeFacialImage()) stores.push_back(*ctrl->m_ownStore);
    }
    if (stores.empty()) return state.SkipWithError("no facial image was made");

    int accepted = 0, framing = 0, background = 0, symmetry = 0, crown = 0;
    int64_t scoreSum = 0;
    for (const FacialStore& store : stores) {
        *ctrl->m_ownStore = store;
        // Sets the same starting code for each store, instead of what the last photo tried left in
        // the control.
        ctrl->m_detectionResultCode = kDetectionOk;
        accepted += ctrl->AssessFacialImage() == kDeterminationOk;
        // These globals describe the latest assessment only, so they must be added up before the
        // next one. Each flag counts as 0 or 1.
        framing += g_bFramingOk;
        background += g_bBackgroundOk;
        symmetry += g_bSymmetryOk;
        crown += g_bCrownOk;
        scoreSum += g_nDeterminationScore;
    }
    // The timed pass cycles through the stores, so the reported time averages over different
    // faces. With 60 stores, pass 61 is back at the first.
    size_t i = 0;
    for (auto _ : state) {
        *ctrl->m_ownStore = stores[i++ % stores.size()];
        benchmark::DoNotOptimize(ctrl->AssessFacialImage());
    }
    // The check for an empty list above keeps this from being zero. With 60 images, 45 accepted
    // are reported as 75.
    const double n = double(stores.size());
    state.counters["images"] = n;
    state.counters["accepted%"] = 100.0 * accepted / n;
    state.counters["framing%"] = 100.0 * framing / n;
    state.counters["background%"] = 100.0 * background / n;
    state.counters["symmetry%"] = 100.0 * symmetry / n;
    state.counters["crown%"] = 100.0 * crown / n;
    state.counters["faceScore/100"] = double(scoreSum) / n;
}
BENCHMARK(BM_AssessPortraits)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
