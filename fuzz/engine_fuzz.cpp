// The face engine over arbitrary photos and eye positions: a small photo from the input's bytes
// goes through the facial image run with one of three classifiers, then the normalizations run
// on eye positions taken from the input (anywhere in the int range). Invariants that break
// abort(): at most `capacity` results, every pupil inside the photo.
//
// Input: bytes 0-1 width and 2-3 height (each 1..192), byte 4 options (bits 0-1 classifier:
// shipped, always passing, near misses only; bit 2 lenient; bits 3-4 start size code; bit 5
// capacity 3 instead of 1), bytes 5-20 four little-endian int32 eye coordinates, then pixels
// (blue, green, red, repeated to fill the photo).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "control/Module.h"
#include "engine/Engine.h"
#include "engine/FaceClassifier.h"

namespace {

using namespace kestrova;

ClassifierStage OneFeatureStage(int32_t threshold) {
    ClassifierStage s;
    ClassifierFeature f;
    f.rectCount = 1;
    f.rects[0] = {0, 23, 0, 23};
    f.weights[0] = 1;
    f.threshold = threshold;
    f.vote = -1000;
    f.runningTotal = 1;
    s.features.push_back(f);
    s.ratio = 1;
    return s;
}

FaceClassifier Classifier(int which) {
    static const FaceClassifier shipped = GetFaceClassifier();
    FaceClassifier c;
    switch (which) {
        case 1:
            c.stages.assign(3, OneFeatureStage(1000));  // every window passes
            return c;
        case 2:
            c.stages.assign(9, OneFeatureStage(1000));  // every window fails the last stage
            c.stages.push_back(OneFeatureStage(-1));
            return c;
        default:
            return shipped;
    }
}

uint32_t Sum(const GreyPlane& p) {
    uint32_t s = 0;
    for (int x = 0; x < p.width(); ++x)
        for (int y = 0; y < p.height(); ++y)
            s += p(x, y);
    return s;
}
uint32_t Sum(const ColourPlane& p) {
    uint32_t s = 0;
    for (int x = 0; x < p.width(); ++x)
        for (int y = 0; y < p.height(); ++y)
            s += p(x, y).red + p(x, y).green + p(x, y).blue;
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = ModuleStartup();
    if (!started) std::abort();
    if (size < 21) return 0;
    const int width = 1 + (data[0] | data[1] << 8) % 192;
    const int height = 1 + (data[2] | data[3] << 8) % 192;
    const uint8_t options = data[4];
    int32_t eyes[4];
    std::memcpy(eyes, data + 5, sizeof eyes);
    const uint8_t* pixels = data + 21;
    const size_t pixelBytes = size - 21;

    std::vector<uint8_t> buffer(size_t(width) * size_t(height) * 3);
    for (size_t k = 0; k < buffer.size(); ++k)
        buffer[k] = pixelBytes ? pixels[k % pixelBytes] : uint8_t(k * 37);
    if (!SetWorkingImage(width, height, 24, buffer.data(), options & 0x40, !(options & 0x80)))
        std::abort();

    SetFaceClassifier(Classifier(options & 3));
    const int capacity = (options & 0x20) ? 3 : 1;
    // The precise mode too: its second chances turn and enlarge the search.
    const bool precise = data[3] & 0x80;
    const bool made = MakeFacialImageCore(capacity, (options >> 3) & 3, options & 4, precise);
    const int count = FaceResultCount();
    if (made != (count > 0) || count > capacity) std::abort();
    uint32_t sink = 0;
    for (int k = 0; k < count; ++k) {
        const FaceResult& r = GetFaceResult(k);
        for (const EnginePoint& e : {r.leftEye, r.rightEye})
            if (e.x < 0 || e.x >= width || e.y < 0 || e.y >= height) std::abort();
        sink += Sum(r.greyFacial) + Sum(r.colourFacial);
    }

    // The normalizations themselves, with eyes anywhere.
    WorkingImage& w = MutableWorkingImage();
    GreyPlane grey(kGreyFacialWidth, kGreyFacialHeight), patch;
    ColourPlane colour(kFacialWidth, kFacialHeight);
    EnginePoint box[4];
    MakeGreyFacialImage(w.width, w.height, w.grey, kGreyFacialWidth, kGreyFacialHeight, grey,
                        eyes[0], eyes[1], eyes[2], eyes[3]);
    WarpFacePatch(w.width, w.height, w.grey, 24 + (options & 1), patch, eyes[0], eyes[1], eyes[2],
                  eyes[3]);
    MakeColourFacialImage(w.width, w.height, w.colour, kFacialWidth, kFacialHeight, colour, eyes[0],
                          eyes[1], eyes[2], eyes[3]);
    FaceBoxCorners(w.width, w.height, box, eyes[0], eyes[1], eyes[2], eyes[3]);
    sink += Sum(grey) + Sum(patch) + Sum(colour) + uint32_t(box[0].x) + uint32_t(box[2].y);
    volatile uint32_t keep = sink;
    (void)keep;
    SetFaceResultCount(0);
    return 0;
}
