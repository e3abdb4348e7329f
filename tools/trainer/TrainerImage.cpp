/*
 * Loads JPEGs as 8-bit grey and provides the pixel work around finding a face and its eyes.
 * BuildDetectionImage shrinks a photo and returns the scale it used, and RotateDetectionImage
 * tilts an image of that kind while RotatePointForward moves single points by the same angle.
 * Integral and PreFilterPasses reject windows by comparing mean brightness, and EyeRegions yields
 * the rectangles that FindDarkSpots can search. Two warps then cut a square patch aligned to a
 * pair of points. Much of the arithmetic is truncating integer maths, so the order of
 * multiplications and divisions affects the resulting pixels.
 */
#include "tools/trainer/TrainerImage.h"

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <memory>

namespace kestrova::trainer {

namespace {

// mgr must stay the first member: OnJpegError casts the library's jpeg_error_mgr pointer back to
// this struct.
struct JpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default handler, which would exit the process. The text is formatted before
// the jump because the decompressor is destroyed after it.
void OnJpegError(j_common_ptr info) {
    auto* err = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, err->message);
    longjmp(err->jump, 1);
}

}  // namespace

// Returns false with error set on failure. Since out is sized before the rows are decoded, a
// failure midway leaves it partly filled.
bool LoadJpegGrey(const std::string& path, Grey& out, std::string& error) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) {
        error = "cannot open " + path;
        return false;
    }
    jpeg_decompress_struct info{};
    JpegError err{};
    info.err = jpeg_std_error(&err.mgr);
    // Has to follow jpeg_std_error, which fills in every handler and would overwrite this one.
    err.mgr.error_exit = OnJpegError;
    std::vector<uint8_t> row;
    // Armed before the first decompressor call, as any of them may raise an error. The file and
    // row objects are constructed earlier, so the jump skips no destructors and both are released
    // on return.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&info);
        error = path + ": " + err.message;
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file.get());
    jpeg_read_header(&info, TRUE);
    // Set after the header is read, because jpeg_read_header picks the default output colour
    // space, and before decompression starts, which fixes it.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    const int w = int(info.output_width), h = int(info.output_height);
    const int comps = info.output_components;
    out.w = w;
    out.h = h;
    out.px.assign(std::size_t(w) * std::size_t(h), 0);
    row.resize(std::size_t(w) * std::size_t(comps));
    while (info.output_scanline < info.output_height) {
        const int y = int(info.output_scanline);
        JSAMPROW rows[1] = {row.data()};
        jpeg_read_scanlines(&info, rows, 1);
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = &row[std::size_t(x) * std::size_t(comps)];
            // Plain truncated average, not weighted luma: 10, 20, 31 gives 20.
            out.at(x, y) = comps >= 3 ? uint8_t((p[0] + p[1] + p[2]) / 3) : p[0];
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// Doubles once by pixel repetition if either side is too small, and returns the factor applied.
// 200x400 becomes 400x800 because of its width alone; a tiny image may still be under the limits
// afterwards.
int EnlargeLikeIntake(Grey& img) {
    if (img.w >= 240 && img.h >= 320) return 1;
    Grey big;
    big.w = img.w * 2;
    big.h = img.h * 2;
    big.px.resize(std::size_t(big.w) * std::size_t(big.h));
    for (int y = 0; y < big.h; ++y)
        for (int x = 0; x < big.w; ++x)
            big.at(x, y) = img.at(x / 2, y / 2);
    img = std::move(big);
    return 2;
}

// Fits the photo into 320x240 and returns the scale in 100000ths, where 100000 means unchanged. A
// 480x640 photo is limited by height: r is 37500 and the result is 180x240.
int BuildDetectionImage(const Grey& g, Grey& det) {
    const int w = g.w, h = g.h;
    int W, H, r;
    if (w <= 320 && h <= 240) {
        W = w;
        H = h;
        r = 100000;
    } else if (int64_t(w) * 100000 / h < 133333) {
        r = 24000000 / h;
        H = 240;
        W = w * 240 / h;
        // Truncation can leave the last source column without a target. At 301x320, W is 225, yet
        // column 300 maps to 225, so W grows to 226.
        if (int64_t(w - 1) * r / 100000 > W - 1) ++W;
    } else {
        r = 32000000 / w;
        W = 320;
        H = h * 320 / w;
        if (int64_t(h - 1) * r / 100000 > H - 1) ++H;
    }
    det.w = W;
    det.h = H;
    det.px.assign(std::size_t(W) * std::size_t(H), 0);
    if (W == w && H == h) {
        // Exact ratios such as 640x480 to 320x240 average equal blocks; other ratios drop each
        // source pixel into its scaled target below.
        det.px = g.px;
    } else if (w % W == 0 && h % H == 0) {
        const int bw = w / W, bh = h / H;
        for (int Y = 0; Y < H; ++Y)
            for (int X = 0; X < W; ++X) {
                int sum = 0;
                const int sx = X * w / W, sy = Y * h / H;
                for (int yy = 0; yy < bh; ++yy)
                    for (int xx = 0; xx < bw; ++xx)
                        sum += g.at(sx + xx, sy + yy);
                det.at(X, Y) = uint8_t(sum / (bw * bh));
            }
    } else {
        std::vector<int32_t> sum(det.px.size(), 0), count(det.px.size(), 0);
        for (int y = 0; y < h; ++y) {
            const int Y = int(int64_t(y) * r / 100000);
            for (int x = 0; x < w; ++x) {
                const int X = int(int64_t(x) * r / 100000);
                if (X >= W || Y >= H) continue;
                sum[std::size_t(Y) * W + X] += g.at(x, y);
                count[std::size_t(Y) * W + X] += 1;
            }
        }
        for (std::size_t i = 0; i < det.px.size(); ++i)
            det.px[i] = uint8_t(sum[i] / (count[i] ? count[i] : 1));
    }
    return r;
}

// Rotates about the centre by roughly ten degrees, in the direction of sign. Each source pixel is
// pushed forward as four half-pixel samples, which leaves fewer holes than one would; targets that
// receive none become 0.
void RotateDetectionImage(int sign, const Grey& det, Grey& rot) {
    const int W = det.w, H = det.h;
    const int64_t s = sign > 0 ? 17365 : -17365;
    const int64_t Wc = W / 2, Hc = H / 2;
    std::vector<int32_t> sum(std::size_t(W) * H, 0), count(std::size_t(W) * H, 0);
    for (int j = 0; j < 2 * H; ++j)
        for (int i = 0; i < 2 * W; ++i) {
            // i and j are in half pixels, hence the divisor 200000. The 3040 term is 2 * (100000 -
            // 98480), which keeps the centre fixed.
            int64_t X = (98480 * int64_t(i) - s * j + 3040 * Wc + 2 * s * Hc) / 200000;
            int64_t Y = (s * i + 98480 * int64_t(j) - 2 * s * Wc + 3040 * Hc) / 200000;
            // Samples turned out of the frame pile up on the border pixels and are averaged into
            // them.
            X = std::clamp<int64_t>(X, 0, W - 1);
            Y = std::clamp<int64_t>(Y, 0, H - 1);
            sum[std::size_t(Y) * W + std::size_t(X)] += det.at(i / 2, j / 2);
            count[std::size_t(Y) * W + std::size_t(X)] += 1;
        }
    rot.w = W;
    rot.h = H;
    rot.px.assign(std::size_t(W) * H, 0);
    for (std::size_t k = 0; k < rot.px.size(); ++k)
        rot.px[k] = count[k] ? uint8_t(sum[k] / count[k]) : 0;
}

// Floating-point counterpart of RotateDetectionImage; w and h must be that image's size so the
// centres agree. With 320x240 and positive sign, (260, 120) goes to (258.48, 137.365).
void RotatePointForward(int sign, double w, double h, double& x, double& y) {
    const double s = sign > 0 ? 0.17365 : -0.17365, c = 0.98480;
    const double cx = std::floor(w / 2), cy = std::floor(h / 2);
    const double X = cx + c * (x - cx) - s * (y - cy);
    const double Y = cy + s * (x - cx) + c * (y - cy);
    x = X;
    y = Y;
}

// Square root in thousandths, interpolated linearly between neighbouring squares: 10 gives b = 3
// and 3000 + 1000 * 1 / 7 = 3142. The loops correct any rounding in the floating-point estimate.
int32_t SqrtMilli(int32_t n) {
    if (n <= 0) return 0;
    int64_t b = int64_t(std::sqrt(double(n)));
    while (b * b > n)
        --b;
    while ((b + 1) * (b + 1) <= n)
        ++b;
    return int32_t(1000 * b + 1000 * (n - b * b) / (2 * b + 1));
}

// Cuts a square whose side is twice the distance between (c, d) and (e, f), turned to follow their
// line, with 4x4 samples per patch pixel. Coincident points leave the patch black.
void WarpFacePatch(const Grey& grey, int n, Grey& dst, int c, int d, int e, int f) {
    dst.w = n;
    dst.h = n;
    dst.px.assign(std::size_t(n) * n, 0);
    const int64_t dx = e - c, dy = f - d;
    const int64_t g = SqrtMilli(int32_t(dx * dx + dy * dy));
    if (g < 1) return;
    const int64_t S = (2 * g + 500) / 1000;
    // The centre lies half the distance below the midpoint, measured in the tilted frame. For
    // (100, 100) and (160, 100) it is (130, 130) with side 120, so the points land a quarter and
    // three quarters across and a quarter down.
    const int64_t X0 = (c + e + d - f) / 2, Y0 = (d + f + e - c) / 2;
    std::vector<int32_t> sum(std::size_t(n) * n, 0), count(std::size_t(n) * n, 0);
    for (int i = 0; i < 4 * n; ++i) {
        const int64_t A = 10000 * dx * (i - 2 * n) / g;
        const int64_t B = 10000 * dy * (i - 2 * n) / g;
        for (int j = 0; j < 4 * n; ++j) {
            const int64_t t = 10000 * (d - f) * (j - 2 * n) / g + A;
            const int64_t u = 10000 * dx * (j - 2 * n) / g + B;
            const int64_t x = (t * S / 10) / (4 * n) + X0;
            const int64_t y = (u * S / 10) / (4 * n) + Y0;
            if (x >= 0 && x < grey.w && y >= 0 && y < grey.h) {
                const std::size_t k = std::size_t(j / 4) * n + std::size_t(i / 4);
                sum[k] += grey.at(int(x), int(y));
                count[k] += 1;
            }
        }
    }
    for (std::size_t k = 0; k < sum.size(); ++k) {
        // Rounded half down: (2 sum + count - 1) / (2 count).
        const int v = count[k] > 1 ? (2 * sum[k] + count[k] - 1) / (2 * count[k]) : sum[k];
        dst.px[k] = uint8_t(v);
    }
}

// Maps (c, d) to patch position (plx, py) and (e, f) to (prx, py) by rotation and uniform scale,
// so plx and prx must differ. Each pixel averages sub x sub samples, ignoring those outside the
// photo.
void WarpToEyes(const Grey& grey, int n, int sub, double plx, double prx, double py, Grey& dst,
                double c, double d, double e, double f) {
    dst.w = n;
    dst.h = n;
    dst.px.assign(std::size_t(n) * n, 0);
    const double pd = prx - plx;
    const double ux = (e - c) / pd, uy = (f - d) / pd;  // photo step per patch pixel along x
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            int sum = 0, cnt = 0;
            for (int b = 0; b < sub; ++b)
                for (int a = 0; a < sub; ++a) {
                    // Centres the samples on the pixel: sub = 2 gives offsets of -0.25 and +0.25.
                    const double qx = x + (a + 0.5) / sub - 0.5 - plx;
                    const double qy = y + (b + 0.5) / sub - 0.5 - py;
                    const int sx = int(std::lround(c + qx * ux - qy * uy));
                    const int sy = int(std::lround(d + qx * uy + qy * ux));
                    if (sx >= 0 && sx < grey.w && sy >= 0 && sy < grey.h) {
                        sum += grey.at(sx, sy);
                        ++cnt;
                    }
                }
            dst.at(x, y) = uint8_t(cnt ? sum / cnt : 0);
        }
}

void StretchContrast(Grey& g) {
    int lo = 255, hi = 0;
    for (uint8_t v : g.px) {
        lo = std::min<int>(lo, v);
        hi = std::max<int>(hi, v);
    }
    for (uint8_t& v : g.px) {
        // Tested before the low end, so a uniform image turns entirely 255. With lo 50 and hi 150,
        // a value of 100 becomes 50 * 255 / 101 = 126.
        if (v >= hi)
            v = 255;
        else if (v <= lo)
            v = 0;
        else
            v = uint8_t((v - lo) * 255 / (hi - lo + 1));
    }
}

void Integral::Build(const Grey& g) {
    w = g.w;
    h = g.h;
    const int W = w + 1;
    // The extra zero row and column let sums starting at the image edge be taken without special
    // cases.
    s.assign(std::size_t(W) * (h + 1), 0);
    for (int y = 0; y < h; ++y) {
        int32_t row = 0;
        for (int x = 0; x < w; ++x) {
            row += g.at(x, y);
            s[std::size_t(y + 1) * W + x + 1] = s[std::size_t(y) * W + x + 1] + row;
        }
    }
}

// Passes only if both upper side blocks are strictly darker than the two blocks beneath them and
// the one between those; ties fail. For s = 24 the left block spans offsets 4 to 7 both ways.
bool PreFilterPasses(const Integral& ii, int x, int y, int s) {
    const int t6 = s / 6, t3 = s / 3, t2 = s / 2;
    const int a = ii.Mean(x + t6, x + t3 - 1, y + t6, y + t3 - 1);
    const int b = ii.Mean(x + t6, x + t3 - 1, y + t3, y + t2 - 1);
    const int c = ii.Mean(x + 2 * t3, x + 5 * t6 - 1, y + t6, y + t3 - 1);
    const int d = ii.Mean(x + 2 * t3, x + 5 * t6 - 1, y + t3, y + t2 - 1);
    const int e = ii.Mean(x + 5 * s / 12, x + 7 * s / 12 - 1, y + t3, y + t2 - 1);
    return a < b && c < d && a < d && c < b && a < e && c < e;
}

// Rectangles are ordered x0, x1, y0, y1, as FindDarkSpots reads them. Heights derive from the
// width: for x 0 to 99 and y0 = 0, left is 10 to 40, right 59 to 89, rows 12 to 37.
void EyeRegions(int x0, int x1, int y0, int /*y1*/, int left[4], int right[4]) {
    const int s = x1 - x0 + 1, e = s / 10;
    left[0] = x0 + e;
    left[1] = x0 + e + 3 * s / 10;
    right[0] = x1 - e - 3 * s / 10;
    right[1] = x1 - e;
    left[2] = right[2] = y0 + s / 8;
    left[3] = right[3] = y0 + s / 8 + s / 4;
}

// Slides a box a quarter of the region's size over its upper and lower halves and reports the
// centre of the darkest position in each. The preset spots stand when a region is too small to
// scan.
void FindDarkSpots(const Grey& g, const int rg[4], Spot& upper, Spot& lower) {
    const int x0 = std::max(0, rg[0]), x1 = std::min(g.w - 1, rg[1]);
    const int y0 = std::max(0, rg[2]), y1 = std::min(g.h - 1, rg[3]);
    const int bw = std::max(1, (x1 - x0 + 1) / 4), bh = std::max(1, (y1 - y0 + 1) / 4);
    const int h = y1 - y0 + 1;
    auto mean = [&](int X, int Y) {
        int sum = 0;
        for (int yy = 0; yy < bh; ++yy)
            for (int xx = 0; xx < bw; ++xx)
                sum += g.at(X + xx, Y + yy);
        return sum / (bw * bh);
    };
    int best = 1 << 30;
    upper = {x0 + bw / 2, y0 + bh / 2};
    for (int X = x0; X <= x1 - bw; ++X)
        for (int Y = y0; Y <= y1 - h / 2; ++Y) {
            const int m = mean(X, Y);
            // Ties go to the last position scanned, the rightmost and then lowest, whereas the
            // lower search keeps the first. Truncated means make ties common, so changing either
            // comparison moves spots.
            if (m <= best) {
                best = m;
                upper = {X + bw / 2, Y + bh / 2};
            }
        }
    best = 1 << 30;
    lower = {x0 + bw / 2, y0 + h / 2 + bh / 2};
    for (int X = x0; X <= x1 - bw; ++X)
        for (int Y = y0 + h / 2; Y <= y1 - bh; ++Y) {
            const int m = mean(X, Y);
            if (m < best) {
                best = m;
                lower = {X + bw / 2, Y + bh / 2};
            }
        }
}

}  // namespace kestrova::trainer
