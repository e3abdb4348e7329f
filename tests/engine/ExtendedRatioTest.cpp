// The integer form of the brightness correction's extended-precision arithmetic (used where
// long double is not the x87 format, as in the browser build) against long double itself.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>

#include "engine/ExtendedRatio.h"

namespace kestrova {
namespace {

TEST(ExtendedRatio, SameBytesAsLongDoubleForEveryChannelStretchedAndGrey) {
    if (LDBL_MANT_DIG != 64) GTEST_SKIP() << "long double is not the x87 extended format here";
    int64_t differences = 0;
    for (int g = 0; g < 256; ++g)
        for (int st = 0; st < 256; ++st) {
            const long double ratio = g == 0 ? 0.0L : (long double)st / (long double)g;
            const ExtendedRatio r = MakeExtendedRatio(uint8_t(st), uint8_t(g));
            for (int c = 0; c < 256; ++c) {
                const long double p = c * ratio;
                const uint8_t expected = p > 255.0L ? uint8_t(255) : uint8_t(p);
                differences += ScaleByExtendedRatio(uint8_t(c), r) != expected;
            }
        }
    EXPECT_EQ(differences, 0);
}

TEST(ExtendedRatio, Cases) {
    struct Case {
        int c, st, g, expected;
    } cases[] = {
        {0, 200, 100, 0},     {100, 0, 50, 0},      {100, 50, 0, 0},   // zeros
        {255, 255, 1, 255},   {200, 255, 100, 255},                    // saturation
        {100, 100, 100, 100}, {3, 255, 3, 255},     {7, 100, 7, 100},  // exact integers
        {10, 2, 3, 6},        {254, 255, 254, 255},
    };
    for (const Case& k : cases)
        EXPECT_EQ(ScaleChannelExtended(uint8_t(k.c), uint8_t(k.st), uint8_t(k.g)), k.expected)
            << k.c << " * " << k.st << " / " << k.g;
}

}  // namespace
}  // namespace kestrova
