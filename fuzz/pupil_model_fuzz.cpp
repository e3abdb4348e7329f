// The pupil model readers (copying and in place) on hostile bytes, and the trees of any model
// they accept walked over a patch warped from a seed pair anywhere: a model they read never reads
// outside its tables or the patch, and both readings place the same pupils.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/PupilRegressor.h"

using namespace kestrova;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PupilModel m, inPlace;
    const bool read = ReadPupilModel(data, size, m);
    // Both readers accept the same blocks, and the one that leaves the leaves in place walks to
    // the same moves (below).
    if (ReadPupilModelInPlace(data, size, inPlace) != read) std::abort();
    if (!read) {
        if (!m.empty() || !inPlace.empty()) std::abort();
        return 0;
    }
    // A photo of the model's own bytes, and seed eyes from its first bytes.
    const int w = 64, h = 48;
    GreyPlane grey(w, h);
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y)
            grey(x, y) = data[(std::size_t(x) * h + std::size_t(y)) % size];
    int8_t s[4];
    std::memcpy(s, data + 8, sizeof s);
    EnginePoint left{32 + s[0] / 4, 24 + s[1] / 4}, right{32 + s[2] / 2, 24 + s[3] / 4};
    const EnginePoint l0 = left, r0 = right;
    EnginePoint left2 = left, right2 = right;
    const bool placed2 = PlacePrecisePupils(inPlace, w, h, grey, left2, right2);
    const bool placed = PlacePrecisePupils(m, w, h, grey, left, right);
    if (placed != placed2 || !(left == left2) || !(right == right2)) std::abort();
    if (placed) {
        if (left.x < 0 || left.x >= w || left.y < 0 || left.y >= h || right.x < 0 || right.x >= w ||
            right.y < 0 || right.y >= h)
            std::abort();
    } else if (!(left == l0) || !(right == r0)) {
        std::abort();  // a refused pair is left as it was
    }
    return 0;
}
