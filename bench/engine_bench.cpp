// Face engine benchmarks: MakeFacialImage on photos of 640 x 480, 1600 x 1200 and 4000 x 3000
// (samples/astronaut.png scaled up, or a synthetic portrait when the sample is absent), with the
// engine already holding the photo and with the intake included; peak memory as a counter. And
// the registration as a script runs it in process (ImageLoadURL, MakeFacialImage, Determination)
// on the JPEG files of the folder KESTROVA_BENCH_PHOTOS names (bench/compare.sh makes 640 x 480
// copies of the val portraits), or on the 640 x 480 sample written as a JPEG.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "control/CActiveKestrovaCtrl.h"
#include "control/Module.h"
#include "engine/Engine.h"
#include "engine/EngineState.h"
#include "engine/PupilRegressor.h"
#include "hosts/cli/HeadlessSite.h"

namespace kestrova {
namespace {

// The sample scaled to width x height (bilinear), or a synthetic portrait.
const KitImage& Photo(int width, int height) {
    static std::map<std::pair<int, int>, KitImage> cache;
    auto key = std::make_pair(width, height);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    KitImage& out = cache[key];
    out.Create(width, height);
    KitImage sample;
    const std::filesystem::path path =
        std::filesystem::path(KESTROVA_SOURCE_DIR) / "samples/astronaut.png";
    if (sample.Load(path.string())) {
        const int sw = sample.Width(), sh = sample.Height();
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const double fx = (x + 0.5) * sw / width - 0.5, fy = (y + 0.5) * sh / height - 0.5;
                const int x0 = std::clamp(int(fx), 0, sw - 1), y0 = std::clamp(int(fy), 0, sh - 1);
                const int x1 = std::min(x0 + 1, sw - 1), y1 = std::min(y0 + 1, sh - 1);
                const double ax = std::clamp(fx - x0, 0.0, 1.0), ay = std::clamp(fy - y0, 0.0, 1.0);
                auto mix = [&](auto channel) {
                    double top = channel(sample.GetPixelColor(x0, y0)) * (1 - ax) +
                                 channel(sample.GetPixelColor(x1, y0)) * ax;
                    double bottom = channel(sample.GetPixelColor(x0, y1)) * (1 - ax) +
                                    channel(sample.GetPixelColor(x1, y1)) * ax;
                    return uint8_t(top * (1 - ay) + bottom * ay + 0.5);
                };
                out.SetPixelColor(x, y,
                                  RgbQuad{mix([](RgbQuad q) { return q.blue; }),
                                          mix([](RgbQuad q) { return q.green; }),
                                          mix([](RgbQuad q) { return q.red; }), 0});
            }
    } else {
        // A bright background, a skin-coloured oval and two dark eyes.
        const double cx = width / 2.0, cy = height / 2.0, rx = width / 6.0, ry = height / 4.0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const double dx = (x - cx) / rx, dy = ((height - 1 - y) - cy) / ry;
                RgbQuad c{220, 225, 230, 0};
                if (dx * dx + dy * dy < 1) c = RgbQuad{150, 170, 210, 0};
                for (double ex : {cx - rx * 0.4, cx + rx * 0.4}) {
                    const double ey = cy - ry * 0.2;
                    const double d = std::hypot(x - ex, (height - 1 - y) - ey);
                    if (d < rx * 0.1) c = RgbQuad{30, 30, 30, 0};
                }
                out.SetPixelColor(x, y, c);
            }
    }
    return out;
}

void ReportPeakMemory(benchmark::State& state) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_MiB"] = double(usage.ru_maxrss) / 1024.0;
}

// The engine already holds the photo: face search, eye finding and the facial image.
void BM_MakeFacialImage(benchmark::State& state) {
    if (!ModuleStartup()) {
        state.SkipWithError("engine did not start");
        return;
    }
    HeadlessSite site(false);
    CActiveKestrovaCtrl ctrl;
    ctrl.SetSite(&site);
    ctrl.m_silentMode = true;
    ctrl.m_photo = Photo(int(state.range(0)), int(state.range(1)));
    ctrl.PassPhotoToEngine();
    int found = 0;
    for (auto _ : state) {
        found += ctrl.MakeFacialImage();
        benchmark::DoNotOptimize(ctrl.m_facialImage);
    }
    state.counters["found"] = double(found) / double(state.iterations());
    ReportPeakMemory(state);
}

// Another control held the engine: the photo is handed over first (buffer, working images).
void BM_IntakeAndMakeFacialImage(benchmark::State& state) {
    if (!ModuleStartup()) {
        state.SkipWithError("engine did not start");
        return;
    }
    HeadlessSite site(false);
    CActiveKestrovaCtrl ctrl;
    ctrl.SetSite(&site);
    ctrl.m_silentMode = true;
    ctrl.m_photo = Photo(int(state.range(0)), int(state.range(1)));
    for (auto _ : state) {
        Module().engineHolder = nullptr;
        benchmark::DoNotOptimize(ctrl.MakeFacialImage());
    }
    ReportPeakMemory(state);
}

// The photos of KESTROVA_BENCH_PHOTOS, or the 640 x 480 sample as a JPEG in the temporary folder.
std::vector<std::string> RegistrationPhotos() {
    std::vector<std::string> out;
    if (const char* folder = std::getenv("KESTROVA_BENCH_PHOTOS")) {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
            if (entry.path().extension() == ".jpg") out.push_back(entry.path().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / "kestrova-bench-640x480.jpg";
    if (Photo(640, 480).Save(path.string())) out.push_back(path.string());
    return out;
}

// One photo per iteration, in turn: a fresh control loads it, makes the facial image and judges it,
// in the described mode (arg 0) or the precise one (1).
void BM_Register(benchmark::State& state) {
    if (!ModuleStartup()) {
        state.SkipWithError("engine did not start");
        return;
    }
    const std::vector<std::string> photos = RegistrationPhotos();
    if (photos.empty()) {
        state.SkipWithError("no photo (KESTROVA_BENCH_PHOTOS has no .jpg, or the sample failed)");
        return;
    }
    std::size_t next = 0;
    int found = 0;
    for (auto _ : state) {
        HeadlessSite site(false);
        CActiveKestrovaCtrl ctrl;
        ctrl.SetSite(&site);
        ctrl.m_silentMode = true;
        ctrl.m_precisePupils = state.range(0) == 1;
        ctrl.m_inputImageURL = photos[next++ % photos.size()];
        const bool made = ctrl.ImageLoadURL() && ctrl.MakeFacialImage();
        if (made) benchmark::DoNotOptimize(ctrl.Determination());
        found += made;
    }
    state.counters["photos"] = double(photos.size());
    state.counters["found"] = double(found) / double(state.iterations());
}
BENCHMARK(BM_Register)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The intake alone: a picture's rows into the column-major working images (sizes unchanged, as
// when the same photo is handed over again).
void BM_Intake(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    std::vector<uint8_t> rows(std::size_t(w) * std::size_t(h) * 3);
    for (std::size_t k = 0; k < rows.size(); ++k)
        rows[k] = uint8_t(k * 2654435761u >> 24);
    for (auto _ : state)
        benchmark::DoNotOptimize(SetWorkingImageFromRows(w, h, rows.data(), std::size_t(w) * 3, 1));
}
BENCHMARK(BM_Intake)->Args({640, 480})->Args({800, 800})->Unit(benchmark::kMicrosecond);

// The 640 x 480 sample's face found by the described run, left in the engine; false (the
// benchmark skipped) when none is found.
bool SampleFaceInEngine(benchmark::State& state) {
    HeadlessSite site(false);
    CActiveKestrovaCtrl ctrl;
    ctrl.SetSite(&site);
    ctrl.m_silentMode = true;
    ctrl.m_photo = Photo(640, 480);
    ctrl.PassPhotoToEngine();
    if (ctrl.MakeFacialImage()) return true;
    state.SkipWithError("no face in the sample");
    return false;
}

// The precise stage alone on the 640 x 480 sample's face, as the described run placed it: the
// pupil model's patch (arg 0), its trees on it (1), both with the facial images made again from
// the new pupils (2).
void BM_PrecisePupils(benchmark::State& state) {
    if (!ModuleStartup() || !PupilModelLoaded()) {
        state.SkipWithError("engine did not start, or it has no pupil model");
        return;
    }
    if (!SampleFaceInEngine(state)) return;
    WorkingImage& w = MutableWorkingImage();
    FaceResult& face = GetFaceResult(0);
    const EnginePoint seedLeft = face.leftEye, seedRight = face.rightEye;
    const PupilModel& model = EngineData().pupils;
    GreyPlane patch;
    WarpPupilPatch(w.width, w.height, w.grey, seedLeft.x, seedLeft.y, seedRight.x, seedRight.y,
                   patch);
    std::vector<int32_t> shape;
    for (auto _ : state) {
        if (state.range(0) == 0) {
            WarpPupilPatch(w.width, w.height, w.grey, seedLeft.x, seedLeft.y, seedRight.x,
                           seedRight.y, patch);
            benchmark::DoNotOptimize(patch.data());
        } else if (state.range(0) == 1) {
            RunPupilCascade(model, patch, shape);
            benchmark::DoNotOptimize(shape.data());
        } else {
            EnginePoint l = seedLeft, r = seedRight;
            if (PlacePrecisePupils(model, w.width, w.height, w.grey, l, r)) {
                MakeGreyFacialImage(w.width, w.height, w.grey, kGreyFacialWidth, kGreyFacialHeight,
                                    face.greyFacial, l.x, l.y, r.x, r.y);
                FaceBoxCorners(w.width, w.height, face.box, l.x, l.y, r.x, r.y);
                MakeColourFacialImage(w.width, w.height, w.colour, kFacialWidth, kFacialHeight,
                                      face.colourFacial, l.x, l.y, r.x, r.y);
            }
            benchmark::DoNotOptimize(face.colourFacial.data());
        }
    }
    state.counters["eye_distance"] = std::hypot(seedRight.x - seedLeft.x, seedRight.y - seedLeft.y);
}
BENCHMARK(BM_PrecisePupils)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// The normalizations alone on the 640 x 480 sample's face, as the described run placed it: the
// grey facial image (arg 0), the colour facial image with its background tidy (1), the tidy alone
// (2), the 24 x 24 face patch of eye finding (3). The tidy works on a copy of the working colour
// image made once, so every iteration tidies the same already tidied photo.
void BM_Normalization(benchmark::State& state) {
    if (!ModuleStartup()) {
        state.SkipWithError("engine did not start");
        return;
    }
    if (!SampleFaceInEngine(state)) return;
    const WorkingImage& w = GetWorkingImage();
    const FaceResult& face = GetFaceResult(0);
    const int c = face.leftEye.x, d = face.leftEye.y, e = face.rightEye.x, f = face.rightEye.y;
    ColourPlane colour = w.colour;
    GreyPlane grey(kGreyFacialWidth, kGreyFacialHeight), patch(24, 24);
    ColourPlane facial(kFacialWidth, kFacialHeight);
    for (auto _ : state) {
        switch (state.range(0)) {
            case 0:
                MakeGreyFacialImage(w.width, w.height, w.grey, kGreyFacialWidth, kGreyFacialHeight,
                                    grey, c, d, e, f);
                benchmark::DoNotOptimize(grey.data());
                break;
            case 1:
                MakeColourFacialImage(w.width, w.height, colour, kFacialWidth, kFacialHeight,
                                      facial, c, d, e, f);
                benchmark::DoNotOptimize(facial.data());
                break;
            case 2:
                benchmark::DoNotOptimize(TidyBackground(w.width, w.height, colour));
                break;
            default:
                WarpFacePatch(w.width, w.height, w.grey, 24, patch, c, d, e, f);
                benchmark::DoNotOptimize(patch.data());
        }
    }
}
BENCHMARK(BM_Normalization)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// A photo without a face, where the precise mode runs every second chance: the lower part of the
// sample (suit, flag, background) scaled to width x height, in the described mode (arg 2 = 0) and
// the precise one (1).
void BM_FacelessPhoto(benchmark::State& state) {
    if (!ModuleStartup()) {
        state.SkipWithError("engine did not start");
        return;
    }
    const int width = int(state.range(0)), height = int(state.range(1));
    const KitImage& sample = Photo(512, 512);
    KitImage photo;
    photo.Create(width, height);
    for (int y = 0; y < height; ++y)  // kit rows from the bottom: the sample's lowest 200 rows
        for (int x = 0; x < width; ++x)
            photo.SetPixelColor(x, y, sample.GetPixelColor(x * 512 / width, y * 200 / height));
    HeadlessSite site(false);
    CActiveKestrovaCtrl ctrl;
    ctrl.SetSite(&site);
    ctrl.m_silentMode = true;
    ctrl.m_precisePupils = state.range(2) != 0;
    ctrl.m_photo = photo;
    ctrl.PassPhotoToEngine();
    int found = 0;
    for (auto _ : state)
        found += ctrl.MakeFacialImage();
    state.counters["found"] = double(found) / double(state.iterations());
    ReportPeakMemory(state);
}
BENCHMARK(BM_FacelessPhoto)
    ->Args({640, 480, 0})
    ->Args({640, 480, 1})
    ->Args({1600, 1200, 1})
    ->Unit(benchmark::kMillisecond);

void Sizes(benchmark::internal::Benchmark* b) {
    b->Args({640, 480})->Args({1600, 1200})->Args({4000, 3000})->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_MakeFacialImage)->Apply(Sizes);
BENCHMARK(BM_IntakeAndMakeFacialImage)->Apply(Sizes);

}  // namespace
}  // namespace kestrova

BENCHMARK_MAIN();
