// Small synthetic planes and facial images for the assessment tests.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/Assessment.h"
#include "engine/Plane.h"

namespace kestrova::test {

inline GreyPlane Filled(int w, int h, uint8_t v) {
    GreyPlane p(w, h);
    p.Fill(v);
    return p;
}

// Sets every element of the inclusive rectangle to v.
inline void FillRect(GreyPlane& p, int x0, int x1, int y0, int y1, uint8_t v) {
    for (int x = x0; x <= x1; ++x)
        for (int y = y0; y <= y1; ++y)
            p(x, y) = v;
}

inline int64_t SumRect(const GreyPlane& p, int x0, int x1, int y0, int y1) {
    int64_t s = 0;
    for (int x = x0; x <= x1; ++x)
        for (int y = y0; y <= y1; ++y)
            s += p(x, y);
    return s;
}

// Spreads total over the inclusive rectangle as evenly as whole values allow.
inline void SpreadSum(GreyPlane& p, int x0, int x1, int y0, int y1, int64_t total) {
    const int64_t count = int64_t(x1 - x0 + 1) * (y1 - y0 + 1);
    int64_t each = total / count, extra = total % count;
    for (int x = x0; x <= x1; ++x)
        for (int y = y0; y <= y1; ++y)
            p(x, y) = uint8_t(each + (extra-- > 0 ? 1 : 0));
}

// A texture with no two equal neighbours along either axis.
inline GreyPlane Texture(int w, int h) {
    GreyPlane p(w, h);
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y)
            p(x, y) = uint8_t(20 + (x * 7 + y * 13) % 200);
    return p;
}

// A 120 x 160 facial image, column first, as a facial store holds it.
using Facial = std::vector<Rgb>;
inline Facial UniformFacial(Rgb c) {
    return Facial(size_t(kAssessWidth) * kAssessHeight, c);
}
inline Rgb& At(Facial& f, int x, int y) {
    return f[size_t(x) * kAssessHeight + y];
}

}  // namespace kestrova::test
