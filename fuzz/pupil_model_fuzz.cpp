// The pupil model reader on hostile bytes, and the trees of any model it accepts walked over a
// patch warped from a seed pair anywhere: a model it reads never reads outside its tables or the
// patch.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/PupilRegressor.h"

using namespace kestrova;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PupilModel m;
    if (!ReadPupilModel(data, size, m)) {
        if (!m.empty()) std::abort();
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
    if (PlacePrecisePupils(m, w, h, grey, left, right)) {
        if (left.x < 0 || left.x >= w || left.y < 0 || left.y >= h || right.x < 0 || right.x >= w ||
            right.y < 0 || right.y >= h)
            std::abort();
    } else if (!(left == l0) || !(right == r0)) {
        std::abort();  // a refused pair is left as it was
    }
    return 0;
}
