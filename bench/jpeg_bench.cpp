// JPEG decode and encode times of the kit for a 640 x 480 and a 4000 x 3000 photo, and the
// turns of the rotation check.
//
// The photos are made in memory: the sample portrait samples/astronaut.png (scripts/sample.sh)
// scaled bilinearly to each size when it is there, a smooth synthetic scene with fine noise
// otherwise. `jpeg_bench --write DIR` writes the photos as DIR/photo_WxH.ppm and .jpg for
// bench/jpeg_vs_djpeg.sh and exits; any other arguments go to Google Benchmark.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "imaging/KitImage.h"
#include "imaging/codecs/Codecs.h"

namespace {

using namespace kestrova;

// Packed pixels of three bytes each, with no padding between rows. Empty pixels mean that there is
// no image.
struct Rgb {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // top row first
};

// An unreadable sample is not an error: the empty result tells MakePhoto to draw its synthetic
// scene instead.
Rgb LoadSample() {
    Rgb out;
    KitImage sample;
    const auto path = std::filesystem::path(KESTROVA_SOURCE_DIR) / "samples/astronaut.png";
    if (!sample.Load(path.string())) return out;
    const ImageView v = sample.View();
    out.width = v.width;
    out.height = v.height;
    // The copy is needed because the view points into the local KitImage. MakePhoto later indexes
    // these bytes as width * 3 per row, so the view's stride has to equal that.
    out.pixels.assign(v.pixels, v.pixels + size_t(v.strideBytes) * v.height);
    return out;
}

Rgb MakePhoto(int width, int height) {
    // Loaded on the first call and shared by all sizes, so the file is read once even when it is
    // absent.
    static const Rgb sample = LoadSample();
    Rgb out{width, height, std::vector<uint8_t>(size_t(width) * height * 3)};
    // A fixed start value makes the synthetic photo identical in every run, so timings can be
    // compared.
    uint32_t noise = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* d = &out.pixels[(size_t(y) * width + x) * 3];
            if (!sample.pixels.empty()) {
                // Maps pixel centres to pixel centres. Enlarging 320 columns to 640, x = 0 gives
                // -0.25 and x = 1 gives 0.25.
                const double sx = (x + 0.5) * sample.width / width - 0.5;
                const double sy = (y + 0.5) * sample.height / height - 0.5;
                // A position left of the first centre, such as -0.25, floors to -1 and is clamped
                // to column 0. Its weight is clamped to 0 below, so the edge pixel is used
                // unchanged.
                const int x0 = std::clamp(int(std::floor(sx)), 0, sample.width - 1);
                const int y0 = std::clamp(int(std::floor(sy)), 0, sample.height - 1);
                // In the last column or row the neighbour is the pixel itself, which keeps the
                // reads inside the sample.
                const int x1 = std::min(x0 + 1, sample.width - 1);
                const int y1 = std::min(y0 + 1, sample.height - 1);
                const double fx = std::clamp(sx - x0, 0.0, 1.0), fy = std::clamp(sy - y0, 0.0, 1.0);
                for (int c = 0; c < 3; ++c) {
                    auto at = [&](int px, int py) {
                        return double(sample.pixels[(size_t(py) * sample.width + px) * 3 + c]);
                    };
                    // Blends along x in both rows, then between the rows. The weights lie in 0 to
                    // 1, so the result stays within 0 to 255 and fits a byte.
                    const double v = (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) +
                                     (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
                    d[c] = uint8_t(std::lround(v));
                }
            } else {
                // A linear congruential generator that relies on unsigned wrap-around at 32 bits.
                // The top four bits are taken because the low bits of such a generator repeat
                // quickly; they give noise from -8 to 7.
                noise = noise * 1664525u + 1013904223u;
                const int n = int(noise >> 28) - 8;
                d[0] = uint8_t(std::clamp(128 + int(100 * std::sin(x * 0.01)) + n, 0, 255));
                d[1] = uint8_t(std::clamp(128 + int(100 * std::cos(y * 0.013)) + n, 0, 255));
                // The ramp starts at 0, so here the clamp matters: at x = y = 0 a noise of -8
                // would otherwise wrap to 248.
                d[2] = uint8_t(std::clamp((x + y) * 255 / (width + height) + n, 0, 255));
            }
        }
    }
    return out;
}

// The reference stays valid while other sizes are added, since a std::map doesn't move its
// elements. Callers fetch the photo ahead of their timed loops, so making it is not measured.
const Rgb& Photo(int width, int height) {
    static std::map<std::pair<int, int>, Rgb> cache;
    auto it = cache.find({width, height});
    if (it == cache.end())
        it = cache.emplace(std::pair{width, height}, MakePhoto(width, height)).first;
    return it->second;
}

const std::vector<uint8_t>& PhotoJpeg(int width, int height) {
    static std::map<std::pair<int, int>, std::vector<uint8_t>> cache;
    auto it = cache.find({width, height});
    if (it == cache.end()) {
        const Rgb& p = Photo(width, height);
        std::vector<uint8_t> jpeg;
        // Quality 90 is fixed here, so the decode, load and rotation benchmarks and the written
        // files all use the same JPEG for a given size.
        codecs::EncodeJpeg(p.pixels.data(), width, height, size_t(width) * 3, 90, jpeg);
        it = cache.emplace(std::pair{width, height}, std::move(jpeg)).first;
    }
    return it->second;
}

void ReportPeakMemory(benchmark::State& state) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in kilobytes. It is the peak of the whole process so far, so it never
    // falls and includes benchmarks that ran earlier.
    state.counters["peak_rss_MB"] = double(usage.ru_maxrss) / 1024.0;
}

void BM_JpegDecode(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    const auto& jpeg = PhotoJpeg(w, h);
    for (auto _ : state) {
        // A new output in each pass puts the allocation of the pixel buffer into the measured
        // time.
        codecs::DecodedImage out;
        const auto r = codecs::DecodeJpeg(jpeg, out, {});
        if (!r.ok()) state.SkipWithError(r.message.c_str());
        benchmark::DoNotOptimize(out.rgb.data());
    }
    // One item is one pixel, so a pass over 640 x 480 counts 307200. The cast makes the product
    // 64-bit.
    state.SetItemsProcessed(state.iterations() * int64_t(w) * h);
    state.counters["jpeg_KB"] = double(jpeg.size()) / 1024.0;
    ReportPeakMemory(state);
}

// The kit's load path: dispatch, decode and the kit image's own copy of the pixels.
void BM_KitLoadMemory(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    // This is the JPEG that BM_JpegDecode reads, so the difference between the two times is what
    // the kit adds.
    const auto& jpeg = PhotoJpeg(w, h);
    for (auto _ : state) {
        KitImage image;
        if (!image.LoadMemory(jpeg.data(), jpeg.size())) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(image.View().pixels);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(w) * h);
}

void BM_JpegEncode(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1)), quality = int(state.range(2));
    const Rgb& p = Photo(w, h);
    // Kept outside the loop because the encoded output is gone at the end of each pass.
    size_t bytes = 0;
    for (auto _ : state) {
        std::vector<uint8_t> out;
        const auto r = codecs::EncodeJpeg(p.pixels.data(), w, h, size_t(w) * 3, quality, out);
        if (!r.ok()) state.SkipWithError(r.message.c_str());
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(w) * h);
    state.counters["jpeg_KB"] = double(bytes) / 1024.0;
    ReportPeakMemory(state);
}

// The rotation check's turn of a decoded photo, in place.
void BM_KitRotate(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1)), degrees = int(state.range(2));
    KitImage image;
    const auto& jpeg = PhotoJpeg(w, h);
    if (!image.LoadMemory(jpeg.data(), jpeg.size())) state.SkipWithError("load failed");
    // The turns add up on one image: pass two turns the result of pass one. Nothing is reloaded,
    // so decoding stays out of the timing.
    for (auto _ : state) {
        const bool ok = degrees == 180 ? image.Rotate180() : image.Rotate(degrees);
        if (!ok) state.SkipWithError("rotate failed");
        benchmark::DoNotOptimize(image.View().pixels);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(w) * h);
}

BENCHMARK(BM_JpegDecode)->Args({640, 480})->Args({4000, 3000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KitLoadMemory)->Args({640, 480})->Args({4000, 3000})->Unit(benchmark::kMillisecond);
// The third argument is the JPEG quality here, but the angle in degrees for BM_KitRotate.
BENCHMARK(BM_JpegEncode)
    ->Args({640, 480, 90})
    ->Args({4000, 3000, 90})
    ->Args({120, 160, 99})
    ->Args({4000, 3000, 99})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KitRotate)
    ->Args({4000, 3000, 90})
    ->Args({4000, 3000, -90})
    ->Args({4000, 3000, 180})
    ->Unit(benchmark::kMillisecond);

int WriteFiles(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    for (auto [w, h] : {std::pair{640, 480}, std::pair{4000, 3000}}) {
        const Rgb& p = Photo(w, h);
        const std::string base =
            (dir / ("photo_" + std::to_string(w) + "x" + std::to_string(h))).string();
        std::ofstream ppm(base + ".ppm", std::ios::binary);
        // A binary PPM holds packed RGB bytes, top row first, which is the layout of Rgb, so the
        // pixels are written without conversion.
        ppm << "P6\n" << w << " " << h << "\n255\n";
        ppm.write(reinterpret_cast<const char*>(p.pixels.data()), std::streamsize(p.pixels.size()));
        const auto& jpeg = PhotoJpeg(w, h);
        std::ofstream j(base + ".jpg", std::ios::binary);
        j.write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
        // A stream that failed to open also tests false, so this covers both kinds of failure. The
        // result becomes the exit status.
        if (!ppm || !j) return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Handled before Google Benchmark sees the arguments, as it would report --write as unknown.
    // Without a folder, argc is 2 and that is what happens: the program exits with 1.
    if (argc == 3 && std::strcmp(argv[1], "--write") == 0) return WriteFiles(argv[2]);
    // Initialize removes the flags it knows from argv, so whatever is left counts as unrecognized
    // in the next step.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
