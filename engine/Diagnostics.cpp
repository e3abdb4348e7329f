// The diagnostics measures. Every measure reads a fixed window of the normalized images, so that
// it compares faces at the same scale (about 32 pixels per eye distance) whatever the photo's
// size; only the eye distance speaks of the photo's own resolution, and the chroma of the whole
// photo.
#include "engine/Diagnostics.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrova {

const char* ToString(ExposureVerdict verdict) {
    switch (verdict) {
        case ExposureVerdict::kOk:
            return "ok";
        case ExposureVerdict::kUnder:
            return "under";
        case ExposureVerdict::kOver:
            return "over";
    }
    // Reached when the value matches no enumerator, for example one cast from an integer, so that
    // the caller still gets a valid string.
    return "ok";
}

// Both coordinates become double before the subtraction, so far-apart points cannot overflow 32
// bits. Pupils at (100, 200) and (340, 200) with a factor of 2 give 240 / 2 = 120.
double MeasureEyeDistance(EnginePoint left, EnginePoint right, int workingPerPhoto) {
    const double k = workingPerPhoto < 1 ? 1.0 : double(workingPerPhoto);
    return std::hypot(double(right.x) - left.x, double(right.y) - left.y) / k;
}

// Rows grow downward, so a lower right pupil gives a positive angle: 40 columns across and 5 rows
// down is about 7.1 degrees.
double MeasureRoll(EnginePoint left, EnginePoint right) {
    return std::atan2(double(right.y) - left.y, double(right.x) - left.x) * 180.0 /
           std::numbers::pi;
}

double MeasureSharpness(const GreyPlane& g) {
    if (g.width() != kGreyFacialWidth || g.height() != kGreyFacialHeight) return 0;
    const FaceWindow w = kGreyFacialWindow;  // lies inside the plane, so every neighbour exists
    double sum = 0, squares = 0;
    int n = 0;
    for (int x = w.x0; x <= w.x1; ++x)
        for (int y = w.y0; y <= w.y1; ++y) {
            // Flat areas and even ramps give 0, while a pixel 10 levels above flat surroundings
            // gives 40 and each of its four neighbours -10. Blur shrinks these swings, and with
            // them the variance.
            const double l = 4.0 * g(x, y) - g(x - 1, y) - g(x + 1, y) - g(x, y - 1) - g(x, y + 1);
            sum += l;
            squares += l * l;
            ++n;
        }
    const double mean = sum / n;
    // Mean of the squares minus square of the mean needs one pass and no stored values. Rounding
    // can leave a tiny negative result on a uniform window, hence the floor at 0.
    return std::max(0.0, squares / n - mean * mean);
}

void MeasureExposure(const ColourPlane& c, FaceDiagnostics& d) {
    d.exposureMean = d.clippedShare = d.clippedDark = d.clippedBright = 0;
    d.exposure = ExposureVerdict::kOk;
    if (c.width() != kFacialWidth || c.height() != kFacialHeight) return;
    const FaceWindow w = kColourFacialWindow;
    double sum = 0;
    int n = 0, dark = 0, bright = 0, clipped = 0;
    for (int x = w.x0; x <= w.x1; ++x)
        for (int y = w.y0; y <= w.y1; ++y) {
            const Rgb p = c(x, y);
            sum += (int(p.red) + int(p.green) + int(p.blue)) / 3.0;
            const bool lo = std::min({p.red, p.green, p.blue}) == 0;
            const bool hi = std::max({p.red, p.green, p.blue}) == 255;
            dark += lo;
            bright += hi;
            // A pixel such as (255, 0, 0) counts as dark and as bright but once here, so
            // clippedShare can be less than the two other shares together.
            clipped += lo || hi;
            ++n;
        }
    d.exposureMean = sum / n;
    d.clippedShare = double(clipped) / n;
    d.clippedDark = double(dark) / n;
    d.clippedBright = double(bright) / n;
    // Under-exposure is tested first and wins when both apply. The window has 48 x 60 = 2880
    // pixels, so 14 dark ones (0.00486) pass the dark limit and 13 do not.
    if (d.exposureMean < kUnderExposedBelowMean || d.clippedDark > kUnderExposedAboveDarkShare)
        d.exposure = ExposureVerdict::kUnder;
    else if (d.exposureMean > kOverExposedAboveMean ||
             d.clippedBright > kOverExposedAboveBrightShare)
        d.exposure = ExposureVerdict::kOver;
}

namespace {

// The sum of max - min of the channels over n consecutive pixels.
int64_t SpreadSum(const Rgb* pixels, int n) {
    static_assert(sizeof(Rgb) == 3);
    int64_t sum = 0;
    int y = 0;
#if defined(__SSE2__)
    // Six pixels at a time: the bytes from p, p + 1 and p + 2 put each pixel's max and min of its
    // three channels at its first byte (offsets 0, 3, ..., 15 of the 18 bytes read), which a mask
    // keeps and a sum of absolute differences adds up.
    const auto* bytes = reinterpret_cast<const uint8_t*>(pixels);
    const __m128i firsts = _mm_setr_epi8(-1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1);
    __m128i total = _mm_setzero_si128();
    for (; y + 6 <= n; y += 6) {
        const uint8_t* p = bytes + 3 * std::size_t(y);
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
        // 16 bytes from p + 2 reach p + 17, the last byte of the sixth pixel.
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2));
        const __m128i hi = _mm_max_epu8(a, _mm_max_epu8(b, c));
        const __m128i lo = _mm_min_epu8(a, _mm_min_epu8(b, c));
        const __m128i spread = _mm_and_si128(_mm_sub_epi8(hi, lo), firsts);
        total = _mm_add_epi64(total, _mm_sad_epu8(spread, _mm_setzero_si128()));
    }
    int64_t halves[2];
    std::memcpy(halves, &total, sizeof halves);
    sum = halves[0] + halves[1];
#endif
    for (; y < n; ++y) {
        const Rgb p = pixels[y];
        sum += std::max({p.red, p.green, p.blue}) - std::min({p.red, p.green, p.blue});
    }
    return sum;
}

}  // namespace

double MeasureChroma(const ColourPlane& c) {
    if (c.empty()) return 0;
    const int stepX = std::max(1, c.width() / 512);
    const int stepY = std::max(1, c.height() / 512);
    // The sum is of integers and far below 2^53, so an integer sum gives the same double; it
    // also lets the compiler take many pixels at once where a chain of double additions cannot.
    int64_t sum = 0;
    long n = 0;
    for (int x = 0; x < c.width(); x += stepX) {
        const Rgb* column = c.column(x);
        if (stepY == 1) {  // the column's pixels are consecutive
            sum += SpreadSum(column, c.height());
            n += c.height();
            continue;
        }
        int64_t columnSum = 0;
        for (int y = 0; y < c.height(); y += stepY) {
            const Rgb p = column[y];
            columnSum += std::max({p.red, p.green, p.blue}) - std::min({p.red, p.green, p.blue});
            ++n;
        }
        sum += columnSum;
    }
    return double(sum) / double(n);
}

namespace {

// sRGB component 0..255 to linear light 0..1.
double Linear(uint8_t v) {
    const double s = v / 255.0;
    // The straight part covers bytes 0 to 10; 11 / 255 = 0.0431 is the first on the power curve.
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
}

double LabF(double t) {
    constexpr double d = 6.0 / 29.0;
    // The line replaces the cube root near 0, where that becomes infinitely steep; both give 6/29
    // at the switch point.
    return t > d * d * d ? std::cbrt(t) : t / (3 * d * d) + 4.0 / 29.0;
}

}  // namespace

void MeasureColourCast(const ColourPlane& c, double& a, double& b) {
    a = b = 0;
    if (c.width() != kFacialWidth || c.height() != kFacialHeight) return;
    // A table per component keeps the gamma curve out of the loop.
    double lin[256];
    // The counter is an int because a uint8_t would wrap at 255 and never end the loop.
    for (int v = 0; v < 256; ++v)
        lin[v] = Linear(uint8_t(v));
    const FaceWindow w = kColourFacialWindow;
    double sumA = 0, sumB = 0;
    int n = 0;
    for (int x = w.x0; x <= w.x1; ++x)
        for (int y = w.y0; y <= w.y1; ++y) {
            const Rgb p = c(x, y);
            const double r = lin[p.red], g = lin[p.green], bl = lin[p.blue];
            // XYZ relative to the D65 white (Xn = 0.95047, Zn = 1.08883).
            const double fx = LabF((0.4124564 * r + 0.3575761 * g + 0.1804375 * bl) / 0.95047);
            const double fy = LabF(0.2126729 * r + 0.7151522 * g + 0.0721750 * bl);
            const double fz = LabF((0.0193339 * r + 0.1191920 * g + 0.9503041 * bl) / 1.08883);
            // Each row of weights adds up to its white value, so a grey pixel has fx, fy and fz
            // nearly equal and adds about 0 to both sums. Opposite tints within the window cancel
            // out.
            sumA += 500.0 * (fx - fy);
            sumB += 200.0 * (fy - fz);
            ++n;
        }
    a = sumA / n;
    b = sumB / n;
}

FaceDiagnostics MeasureFaceDiagnostics(const FaceResult& face, const ColourPlane& photo,
                                       int facesSeen, int workingPerPhoto) {
    FaceDiagnostics d;
    d.eyeDistancePx = MeasureEyeDistance(face.leftEye, face.rightEye, workingPerPhoto);
    d.rollDegrees = MeasureRoll(face.leftEye, face.rightEye);
    d.sharpness = MeasureSharpness(face.greyFacial);
    // A grey facial image of the wrong size measures 0 and so counts as blurred, whereas the
    // exposure verdict stays kOk in that case.
    d.blurred = d.sharpness < kBlurredBelowSharpness;
    MeasureExposure(face.colourFacial, d);
    d.facesSeen = facesSeen;
    d.chroma = MeasureChroma(photo);
    d.grey = d.chroma < kGreyBelowChroma;
    MeasureColourCast(face.colourFacial, d.castA, d.castB);
    return d;
}

}  // namespace kestrova
