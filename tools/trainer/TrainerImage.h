// Images and geometry the trainer needs: JPEG loading into grey planes, the photo intake's
// enlargement, the detection image and its turned copies, the eye-pair patch warp, the contrast
// stretch, the pre-filter and the dark-spot search. Each one reproduces the engine's integer
// arithmetic so that what the trainer learns from is what the engine will present.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrova::trainer {

// Row-major grey image: pixel (x, y) is px[y * w + x].
struct Grey {
    int w = 0;
    int h = 0;
    std::vector<uint8_t> px;
    uint8_t at(int x, int y) const { return px[std::size_t(y) * std::size_t(w) + std::size_t(x)]; }
    uint8_t& at(int x, int y) { return px[std::size_t(y) * std::size_t(w) + std::size_t(x)]; }
};

// The tenth of the train split that training never sees, by a hash of the photo's path: the
// evaluation tool measures it (--split select) to choose between trained models.
inline bool InSelectionPart(const std::string& path) {
    uint32_t h = 2166136261u;
    for (unsigned char c : path)
        h = (h ^ c) * 16777619u;
    return h % 10 == 0;
}

// The fields of one line of the face data's CSV files; some of them end their lines with CR LF.
inline std::vector<std::string> SplitCsvLine(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> f;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = line.find(',', start);
        f.push_back(line.substr(start, comma == std::string::npos ? comma : comma - start));
        if (comma == std::string::npos) return f;
        start = comma + 1;
    }
}

// The crops are 80 x 80 and centred on their face, so eyes marked in the top quarter are off the
// face: some train crops (crops/net_7876/_<angle>_*) are marked about 27 pixels too high, and
// would teach forehead and hair as eyes.
constexpr int kCropSide = 80;
inline bool CropEyesOffFace(double ly, double ry) {
    return (ly + ry) / 2 < kCropSide / 4.0;
}

// Decodes a JPEG file into its grey values ((red + green + blue) / 3). False with a message in
// error when the file cannot be read or decoded.
bool LoadJpegGrey(const std::string& path, Grey& out, std::string& error);

// The intake's enlargement: photos narrower than 240 or lower than 320 are doubled by pixel
// repetition. Returns the factor (1 or 2).
int EnlargeLikeIntake(Grey& img);

// The reduced detection image (at most 320 x 240) and its scale ratio (100000 = same size).
int BuildDetectionImage(const Grey& working, Grey& det);

// The detection image turned by +10 degrees (sign +1) or -10 degrees (sign -1).
void RotateDetectionImage(int sign, const Grey& det, Grey& rotated);

// Forward map of a point of the detection image into its turned copy (floating point; used to
// place annotated eyes in the turned image).
void RotatePointForward(int sign, double w, double h, double& x, double& y);

// Grey patch of side n warped from the eye pair (c, d), (e, f), eyes at (n/4, n/4), (3n/4, n/4).
void WarpFacePatch(const Grey& grey, int n, Grey& dst, int c, int d, int e, int f);

// A square patch of side n whose eyes land at (lx, y) and (rx, y) of the patch, sampled
// sub x sub times per pixel with the nearest photo pixel (the facial image's own sampling).
void WarpToEyes(const Grey& grey, int n, int sub, double plx, double prx, double py, Grey& dst,
                double c, double d, double e, double f);

void StretchContrast(Grey& g);

int32_t SqrtMilli(int32_t n);

// Summed-area table with a zero first row and column: (w + 1) x (h + 1).
struct Integral {
    int w = 0;
    int h = 0;
    std::vector<int32_t> s;
    void Build(const Grey& g);
    int32_t Sum(int x0, int x1, int y0, int y1) const {
        const int W = w + 1;
        return s[std::size_t(y1 + 1) * W + (x1 + 1)] - s[std::size_t(y1 + 1) * W + x0] -
               s[std::size_t(y0) * W + (x1 + 1)] + s[std::size_t(y0) * W + x0];
    }
    int32_t Mean(int x0, int x1, int y0, int y1) const {
        return (Sum(x0, x1, y0, y1) / (x1 - x0 + 1)) / (y1 - y0 + 1);
    }
};

// The five-rectangle pre-filter (two dark eye areas) of the window at (x, y) with side s.
bool PreFilterPasses(const Integral& ii, int x, int y, int s);

struct Spot {
    int x = 0;
    int y = 0;
};
void EyeRegions(int x0, int x1, int y0, int y1, int left[4], int right[4]);
void FindDarkSpots(const Grey& grey, const int region[4], Spot& upper, Spot& lower);

}  // namespace kestrova::trainer
