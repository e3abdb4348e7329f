// The planted defects and the in-process registration they are measured with. Pixels are worked
// on as rows of red, green, blue, top row first, as the kit's view holds them.
#include "tools/diagnostics/PlantedDefects.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "control/CActiveKestrovaCtrl.h"
#include "engine/Engine.h"
#include "hosts/cli/DiagnosticsFields.h"
#include "hosts/cli/HeadlessSite.h"

namespace kestrova::diagnostics {

namespace {

// Makes test copies of a photo with one known flaw each, and runs a photo through the control to
// obtain its diagnostics. PlantDefect unpacks the image into a tightly packed RGB buffer, sends it
// through at most one pixel operation and packs the result into a new image, so the source photo
// is untouched. PlantedEyes follows the pupils through the same geometry without touching pixels,
// so a change to the block reduction or the rotation must be made in both places. MeasurePhoto
// stands apart from the planting: it drives a control of its own and then reads the engine's face
// result and run record.
struct Pixels {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    uint8_t* at(int x, int y) { return &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3]; }
    const uint8_t* at(int x, int y) const {
        return &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
    }
};

Pixels From(const KitImage& image) {
    Pixels p;
    const ImageView v = image.View();
    p.width = v.width;
    p.height = v.height;
    p.rgb.resize(size_t(v.width) * size_t(v.height) * 3);
    // Copied row by row because the view's stride may be larger than width * 3, while Pixels has
    // no padding between rows.
    for (int y = 0; y < v.height; ++y)
        std::copy_n(v.pixels + size_t(y) * size_t(v.strideBytes), size_t(v.width) * 3, p.at(0, y));
    return p;
}

KitImage To(Pixels&& p) {
    codecs::DecodedImage d;
    d.width = p.width;
    d.height = p.height;
    d.format = ImageFormat::BMP;
    d.rgb = std::move(p.rgb);
    KitImage image;
    image.Assign(std::move(d));
    return image;
}

// Rounds to nearest and limits before narrowing, so 254.6 gives 255 and -3 gives 0 instead of
// wrapping round.
uint8_t Clamp(double v) {
    return uint8_t(std::clamp(std::lround(v), 0L, 255L));
}

Pixels Blur(const Pixels& in, double sigma) {
    // Three sigmas hold nearly all of the Gaussian's weight: sigma 2 gives r = 6 and 13 weights.
    const int r = std::max(1, int(std::ceil(3 * sigma)));
    std::vector<double> k(size_t(2 * r + 1));
    double total = 0;
    for (int i = -r; i <= r; ++i)
        total += k[size_t(i + r)] = std::exp(-0.5 * i * i / (sigma * sigma));
    // The weights must sum to 1, or the blur would also change the brightness of flat areas.
    for (double& w : k)
        w /= total;
    // A Gaussian separates into a row pass and a column pass, so 13 weights cost 26 samples a
    // pixel instead of 169. Each pass reads src and writes a separate copy, so values already
    // blurred never feed their neighbours.
    auto pass = [&](const Pixels& src, bool horizontal) {
        Pixels out = src;
        for (int y = 0; y < src.height; ++y)
            for (int x = 0; x < src.width; ++x)
                for (int c = 0; c < 3; ++c) {
                    double s = 0;
                    for (int i = -r; i <= r; ++i) {
                        const int sx = horizontal ? std::clamp(x + i, 0, src.width - 1) : x;
                        const int sy = horizontal ? y : std::clamp(y + i, 0, src.height - 1);
                        s += k[size_t(i + r)] * src.at(sx, sy)[c];
                    }
                    out.at(x, y)[c] = Clamp(s);
                }
        return out;
    };
    return pass(pass(in, true), false);
}

Pixels Smaller(const Pixels& in, int f) {
    Pixels out;
    // Division drops an incomplete last block: width 10 with f = 4 gives 2 columns, and source
    // columns 8 and 9 are unused. A side shorter than f still gives one pixel, averaged over the
    // pixels that exist.
    out.width = std::max(1, in.width / f);
    out.height = std::max(1, in.height / f);
    out.rgb.resize(size_t(out.width) * size_t(out.height) * 3);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            for (int c = 0; c < 3; ++c) {
                int s = 0, n = 0;
                for (int j = 0; j < f; ++j)
                    for (int i = 0; i < f; ++i)
                        if (x * f + i < in.width && y * f + j < in.height) {
                            s += in.at(x * f + i, y * f + j)[c];
                            ++n;
                        }
                // Adding n / 2 rounds to nearest: a sum of 10 over 4 pixels gives 3. n is 0 only
                // when the source is empty.
                out.at(x, y)[c] = uint8_t(n ? (s + n / 2) / n : 0);
            }
    return out;
}

Pixels Turned(const Pixels& in, double degrees) {
    Pixels out = in;
    const double t = degrees * std::numbers::pi / 180.0;
    const double cs = std::cos(t), sn = std::sin(t);
    const double cx = (in.width - 1) / 2.0, cy = (in.height - 1) / 2.0;
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            // The source of an output pixel: the output turned back (y down, so clockwise as
            // seen is a positive angle).
            const double dx = x - cx, dy = y - cy;
            // Walking the output and looking up its source leaves no holes. Clamping comes before
            // the truncation to int, so x0 and y0 are valid indices and the fractions stay within
            // 0 to 1.
            const double sx = std::clamp(cx + cs * dx + sn * dy, 0.0, in.width - 1.0);
            const double sy = std::clamp(cy - sn * dx + cs * dy, 0.0, in.height - 1.0);
            const int x0 = int(sx), y0 = int(sy);
            const int x1 = std::min(x0 + 1, in.width - 1), y1 = std::min(y0 + 1, in.height - 1);
            const double fx = sx - x0, fy = sy - y0;
            for (int c = 0; c < 3; ++c) {
                const double top = in.at(x0, y0)[c] * (1 - fx) + in.at(x1, y0)[c] * fx;
                const double bottom = in.at(x0, y1)[c] * (1 - fx) + in.at(x1, y1)[c] * fx;
                out.at(x, y)[c] = Clamp(top * (1 - fy) + bottom * fy);
            }
        }
    return out;
}

Pixels SecondFace(const Pixels& in, const EyeHint& eyes) {
    const double d = eyes.Distance();
    const int side = std::max(8, int(2.6 * d));
    const int cx = int((eyes.lx + eyes.rx) / 2), cy = int((eyes.ly + eyes.ry) / 2 + 0.5 * d);
    // Slides the crop back inside the photo. When the photo is smaller than the crop, the corner
    // becomes 0 and w or h shrinks to the photo's side.
    const int x0 = std::clamp(cx - side / 2, 0, std::max(0, in.width - side));
    const int y0 = std::clamp(cy - side / 2, 0, std::max(0, in.height - side));
    const int w = std::min(side, in.width), h = std::min(side, in.height);
    const int gap = int(0.3 * d);
    Pixels out;
    // With d = 40 the side is 104 and the gap 12, so a photo 200 wide becomes 200 + 12 + 104 + 12
    // = 328.
    out.width = in.width + gap + w + gap;
    out.height = in.height;
    out.rgb.resize(size_t(out.width) * size_t(out.height) * 3);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const uint8_t* src = x < in.width ? in.at(x, y) : in.at(in.width - 1, y);
            std::copy_n(src, 3, out.at(x, y));
        }
    // Runs after the fill, which would otherwise overwrite it. The crop keeps its own rows, so
    // both faces sit level and y0 + h stays within the height.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            std::copy_n(in.at(x0 + x, y0 + y), 3, out.at(in.width + gap + x, y0 + y));
    return out;
}

}  // namespace

double EyeHint::Distance() const {
    return std::hypot(rx - lx, ry - ly);
}

const char* ToString(Defect defect) {
    switch (defect) {
        case Defect::kNone:
            return "none";
        case Defect::kBlur:
            return "blur";
        case Defect::kSmaller:
            return "smaller";
        case Defect::kBrighter:
            return "brighter";
        case Defect::kDarker:
            return "darker";
        case Defect::kTurned:
            return "turned";
        case Defect::kSecondFace:
            return "second_face";
        case Defect::kGrey:
            return "grey";
    }
    return "none";
}

std::span<const Defect> AllDefects() {
    // Static storage keeps the returned span valid after the call. A new enumerator must be added
    // here too.
    static constexpr std::array kAll{Defect::kNone,       Defect::kBlur,   Defect::kSmaller,
                                     Defect::kBrighter,   Defect::kDarker, Defect::kTurned,
                                     Defect::kSecondFace, Defect::kGrey};
    return kAll;
}

KitImage PlantDefect(const KitImage& photo, Defect defect, const EyeHint& eyes) {
    Pixels p = From(photo);
    switch (defect) {
        case Defect::kNone:
            break;
        case Defect::kBlur:
            // The floor keeps sigma above zero when the pupils coincide, since Blur divides by its
            // square. A distance of 32 gives sigma 2.
            p = Blur(p, std::max(0.5, eyes.Distance() * kBlurSigmaPerEyeDistance));
            break;
        case Defect::kSmaller:
            p = Smaller(p, kSmallerFactor);
            break;
        case Defect::kBrighter:
        case Defect::kDarker: {
            const int step = defect == Defect::kBrighter ? kBrightnessStep : -kBrightnessStep;
            // Added as int, then limited, so 200 + 80 saturates at 255.
            for (uint8_t& v : p.rgb)
                v = uint8_t(std::clamp(int(v) + step, 0, 255));
            break;
        }
        case Defect::kTurned:
            p = Turned(p, kTurnDegrees);
            break;
        case Defect::kSecondFace:
            p = SecondFace(p, eyes);
            break;
        case Defect::kGrey:
            // Plain mean of the channels, rounded down: 10, 20, 31 gives 20.
            for (size_t i = 0; i + 2 < p.rgb.size(); i += 3) {
                const uint8_t g = uint8_t((p.rgb[i] + p.rgb[i + 1] + p.rgb[i + 2]) / 3);
                p.rgb[i] = p.rgb[i + 1] = p.rgb[i + 2] = g;
            }
            break;
    }
    return To(std::move(p));
}

// Takes the original photo, whose size fixes the turning centre. Defects without a branch here
// keep the coordinates; the second face only adds columns on the right.
EyeHint PlantedEyes(const KitImage& photo, Defect defect, const EyeHint& eyes) {
    EyeHint e = eyes;
    if (defect == Defect::kSmaller) {
        // Block k covers pixels k * f .. k * f + f - 1: its centre is (k + 1/2) f - 1/2.
        auto shrink = [](double v) { return (v + 0.5) / kSmallerFactor - 0.5; };
        // A pupil at 9.5, the middle of block 2 (pixels 8 to 11), maps to 10 / 4 - 0.5 = 2.
        e = {shrink(eyes.lx), shrink(eyes.ly), shrink(eyes.rx), shrink(eyes.ry)};
    } else if (defect == Defect::kTurned) {
        const double t = kTurnDegrees * std::numbers::pi / 180.0;
        const double cs = std::cos(t), sn = std::sin(t);
        const double cx = (photo.Width() - 1) / 2.0, cy = (photo.Height() - 1) / 2.0;
        // The forward turn, so its sine signs are opposite to those in Turned, which maps output
        // back to source. A point 50 pixels right of the centre lands about 48.9 right and 10.4
        // down.
        auto turn = [&](double x, double y, double& ox, double& oy) {
            ox = cx + cs * (x - cx) - sn * (y - cy);
            oy = cy + sn * (x - cx) + cs * (y - cy);
        };
        turn(eyes.lx, eyes.ly, e.lx, e.ly);
        turn(eyes.rx, eyes.ry, e.rx, e.ry);
    }
    return e;
}

bool MeasurePhoto(const KitImage& photo, FaceDiagnostics& out, EyeHint* pupils) {
    // Declared before ctrl so that it is destroyed after it, as ctrl is given its address.
    HeadlessSite site(false);
    CActiveKestrovaCtrl ctrl;
    ctrl.SetSite(&site);
    ctrl.m_silentMode = true;
    ctrl.m_photo = photo;
    ctrl.PassPhotoToEngine();
    // On failure, out and pupils keep the values the caller had.
    if (!ctrl.MakeFacialImage()) return false;
    ctrl.Determination();
    out = cli::MeasureDiagnostics(ctrl);
    if (pupils) {
        const FaceResult& face = GetFaceResult(0);
        // Integer ratio of working width to photo width: 400 over 200 gives 2, which brings the
        // eyes back to photo pixels. The inner max prevents division by zero, the outer one a zero
        // k.
        const double k =
            std::max(1, LastFacialImageRun().workingWidth / std::max(1, photo.Width()));
        *pupils = {face.leftEye.x / k, face.leftEye.y / k, face.rightEye.x / k,
                   face.rightEye.y / k};
    }
    return true;
}

}  // namespace kestrova::diagnostics
