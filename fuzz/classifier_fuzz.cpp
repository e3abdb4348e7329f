// The classifier reader over arbitrary bytes; a classifier it accepts is evaluated on a textured
// window and a whole plane, and written back to the very same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/FaceClassifier.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrova;
    FaceClassifier c;
    if (!ReadFaceClassifier(data, size, c)) return 0;
    if (c.stageCount() < 1) std::abort();
    std::vector<uint8_t> again = WriteFaceClassifier(c);
    FaceClassifier d;
    if (!ReadFaceClassifier(again.data(), again.size(), d) || WriteFaceClassifier(d) != again)
        std::abort();
    // Bytes equal up to the unused rectangles and the padding, which are written as zero.
    if (again.size() != size) std::abort();

    GreyPlane plane(30, 30);
    for (int x = 0; x < 30; ++x)
        for (int y = 0; y < 30; ++y)
            plane(x, y) = uint8_t(x * 29 + y * 7);
    Int32Plane integral;
    IntegralImage(30, 30, plane, integral);
    int32_t progress = -1, score = -1;
    bool all = EvaluateWindow(c, 2, 27, 2, 27, integral, progress);
    if (progress < 0 || progress >= 10000) std::abort();
    bool none = FaceStageScore(c, 30, 30, plane, score);
    if (score < 0 || score > 10000 || none != (score == 10000)) std::abort();
    GreyPlane small(5, 5);
    FaceStageScore(c, 5, 5, small, score);  // windows below 24 pixels: empty rectangles
    volatile int keep = int(all) + int(none) + score + progress;
    (void)keep;
    return 0;
}
