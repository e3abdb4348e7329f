// ScaleColourByStretch gives every channel as the integer part of channel x (stretched / grey) in
// long double, for every grey value and channel and a spread of stretched values, including
// those whose products land exactly on an integer (the case a rounding shortcut gets wrong).
#include <gtest/gtest.h>

#include <cstdint>

#include "engine/Assessment.h"

namespace kestrova {
namespace {

uint8_t Reference(int channel, int stretched, int grey) {
    const long double ratio = grey == 0 ? 0.0L : (long double)stretched / (long double)grey;
    const long double p = channel * ratio;
    return p > 255.0L ? uint8_t(255) : uint8_t(p);
}

TEST(ScaleColourExact, EveryChannelAndGreyValue) {
    // One column per grey value, one row per channel value: red is the channel, green and blue
    // its neighbours, so that each pixel checks three products.
    constexpr int W = 256, H = 256;
    for (int st : {0, 1, 2, 3, 7, 64, 85, 100, 127, 128, 170, 199, 254, 255}) {
        ColourPlane source(W, H), destination(W, H);
        GreyPlane grey(W, H), stretched(W, H);
        for (int g = 0; g < W; ++g)
            for (int c = 0; c < H; ++c) {
                source(g, c) = {uint8_t(c), uint8_t(255 - c), uint8_t((c * 7) & 255)};
                grey(g, c) = uint8_t(g);
                stretched(g, c) = uint8_t(st);
            }
        ScaleColourByStretch(W, H, source, grey, stretched, destination);
        for (int g = 0; g < W; ++g)
            for (int c = 0; c < H; ++c) {
                const Rgb s = source(g, c), d = destination(g, c);
                ASSERT_EQ(d.red, Reference(s.red, st, g))
                    << "st " << st << " grey " << g << " c " << c;
                ASSERT_EQ(d.green, Reference(s.green, st, g)) << "st " << st << " grey " << g;
                ASSERT_EQ(d.blue, Reference(s.blue, st, g)) << "st " << st << " grey " << g;
            }
    }
}

}  // namespace
}  // namespace kestrova
