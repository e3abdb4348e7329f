// The face mask set: six 50 x 50 masks of bytes 0 or 1, stored column by column (byte 50 a + b is
// column a, row b), followed by two zero bytes; 15,002 bytes. The first mask is the face outline
// (an octagon-like shape, widest in the middle columns); the other five are left zero, since the
// engine reads only the first. Header-only so that the generator and the tests share one rule.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kestrova::facemask {

constexpr int kSide = 50;
constexpr int kMaskCount = 6;
constexpr std::size_t kSetBytes = std::size_t(kSide) * kSide * kMaskCount + 2;  // 15,002

// Rows first..last (inclusive) of a column whose distance from the nearer edge is e.
struct RowSpan {
    int first;
    int last;
};
inline RowSpan OutlineRows(int e) {
    static constexpr RowSpan kRows[9] = {{8, 33}, {7, 34}, {6, 36}, {5, 38}, {4, 40},
                                         {3, 42}, {2, 44}, {1, 46}, {0, 48}};
    return e < 9 ? kRows[e] : RowSpan{0, 49};
}

inline std::vector<uint8_t> BuildFaceMaskSet() {
    std::vector<uint8_t> set(kSetBytes, 0);
    for (int a = 0; a < kSide; ++a) {
        RowSpan rows = OutlineRows(std::min(a, kSide - 1 - a));
        for (int b = rows.first; b <= rows.last; ++b)
            set[std::size_t(kSide) * a + b] = 1;
    }
    return set;
}

}  // namespace kestrova::facemask
