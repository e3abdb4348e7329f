// The brightness correction's arithmetic in extended precision where the compiler has none:
// channel x (stretched / grey) as the x87 80-bit format computes it, each of the two operations
// rounded to a 64-bit significand (nearest, ties to even), then truncated toward zero and
// saturated at 255. Where long double is that format, the correction uses long double itself;
// elsewhere (WebAssembly's long double is a 113-bit one, which truncates differently when the
// product is an integer) this gives the same bytes.
#pragma once

#include <cstdint>

namespace kestrova {

namespace extended_detail {

using u128 = unsigned __int128;

// Rounds v (v < 2^72) to 64 significant bits, nearest with ties to even.
inline u128 RoundTo64Bits(u128 v) {
    const uint64_t hi = uint64_t(v >> 64);
    const uint64_t lo = uint64_t(v);
    const int bits = hi ? 128 - __builtin_clzll(hi) : lo ? 64 - __builtin_clzll(lo) : 0;
    if (bits <= 64) return v;
    int shift = bits - 64;
    u128 keep = v >> shift;
    const u128 rest = v & ((u128(1) << shift) - 1);
    const u128 half = u128(1) << (shift - 1);
    if (rest > half || (rest == half && (keep & 1))) ++keep;
    return keep << shift;  // a carry to 2^64 is still exact: 2^64 << shift
}

}  // namespace extended_detail

// stretched / grey as m * 2^-e, m in [2^63, 2^64) (m = 0 for grey 0 or stretched 0).
struct ExtendedRatio {
    unsigned __int128 m = 0;
    int e = 0;
};

inline ExtendedRatio MakeExtendedRatio(uint8_t stretched, uint8_t grey) {
    using extended_detail::u128;
    ExtendedRatio r;
    if (grey == 0 || stretched == 0) return r;
    for (int e = 56; e <= 72; ++e) {
        const u128 num = u128(stretched) << e;
        u128 q = num / grey;
        if (q < (u128(1) << 63)) continue;
        const u128 rem = num % grey;
        if (2 * rem > grey || (2 * rem == grey && (q & 1))) ++q;
        if (q == (u128(1) << 64)) {
            q >>= 1;
            --e;
        }
        r.m = q;
        r.e = e;
        break;
    }
    return r;
}

// channel * ratio rounded once, then saturated at 255 or truncated. The product (below 2^72) is
// kept in two 64-bit words: WebAssembly has no 128-bit arithmetic and calls out for each
// operation, which made this the costliest step of a determination in the browser.
inline uint8_t ScaleByExtendedRatio(uint8_t channel, const ExtendedRatio& r) {
    if (r.m == 0 || channel == 0) return 0;
    const uint64_t m = uint64_t(r.m);
    const uint64_t a = channel * (m & 0xffffffffu);  // below 2^40
    const uint64_t b = channel * (m >> 32);          // below 2^40
    const uint64_t lo = a + (b << 32);
    const uint64_t hi = (b >> 32) + (lo < a ? 1 : 0);
    // p / 2^e truncated, and 255 for anything above 255 (p > 255 * 2^e gives at least 255).
    auto limit = [](uint64_t q) { return uint8_t(q > 255 ? 255 : q); };
    if (hi == 0) return r.e >= 64 ? 0 : limit(lo >> r.e);  // 64 bits or fewer: exact
    // More than 64 bits: round to 64 significant bits, nearest with ties to even.
    const int shift = 64 - __builtin_clzll(hi);  // the bits beyond 64: 1 to 8
    uint64_t keep = (lo >> shift) | (hi << (64 - shift));
    const uint64_t rest = lo & ((uint64_t(1) << shift) - 1);
    const uint64_t half = uint64_t(1) << (shift - 1);
    if (rest > half || (rest == half && (keep & 1))) ++keep;
    // p is keep * 2^shift, or 2^(64 + shift) when the rounding carried out of keep.
    if (keep == 0) {
        const int up = 64 + shift - r.e;
        return up < 0 ? 0 : limit(up >= 9 ? 256 : uint64_t(1) << up);
    }
    const int down = r.e - shift;
    return down >= 64 ? 0 : limit(keep >> down);
}

inline uint8_t ScaleChannelExtended(uint8_t channel, uint8_t stretched, uint8_t grey) {
    return ScaleByExtendedRatio(channel, MakeExtendedRatio(stretched, grey));
}

}  // namespace kestrova
