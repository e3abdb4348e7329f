// The lossless path asks TurboJPEG for a perfect transform, which refuses rather than trimming
// the edge blocks it cannot move; only then is the photo decoded and encoded again. Orientation
// to transform: 2 mirror, 3 half turn, 4 flip, 5 transpose, 6 quarter clockwise, 7 transverse,
// 8 quarter counter-clockwise, as jpegtran's EXIF auto-rotation does.
#include "hosts/cli/UprightCopy.h"

#include <turbojpeg.h>

#include <cstring>

#include "imaging/Exif.h"
#include "imaging/KitImage.h"
#include "imaging/codecs/Codecs.h"

namespace kestrova::cli {

namespace {

int TransformOf(int orientation) {
    switch (orientation) {
        case kOrientationMirrored:
            return TJXOP_HFLIP;
        case kOrientationHalfTurn:
            return TJXOP_ROT180;
        case kOrientationFlipped:
            return TJXOP_VFLIP;
        case kOrientationTransposed:
            return TJXOP_TRANSPOSE;
        case kOrientationQuarterClockwise:
            return TJXOP_ROT90;
        case kOrientationTransverse:
            return TJXOP_TRANSVERSE;
        case kOrientationQuarterCounter:
            return TJXOP_ROT270;
        default:
            return TJXOP_NONE;
    }
}

bool LosslessTurn(std::span<const uint8_t> jpeg, int orientation, std::vector<uint8_t>& out) {
    tjhandle handle = tjInitTransform();
    if (!handle) return false;
    tjtransform transform{};
    transform.op = TransformOf(orientation);
    transform.options = TJXOPT_PERFECT;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const bool ok =
        tjTransform(handle, jpeg.data(), jpeg.size(), 1, &buffer, &size, &transform, 0) == 0;
    if (ok) out.assign(buffer, buffer + size);
    tjFree(buffer);
    tjDestroy(handle);
    return ok;
}

// The first APP1 segment holding EXIF (marker and length included), or empty.
std::vector<uint8_t> ExifSegment(std::span<const uint8_t> jpeg) {
    size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        const uint8_t marker = jpeg[at + 1];
        if (marker == 0xDA || marker == 0xD9 || marker == 0xFF) break;
        const size_t length = size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
        if (length < 2 || at + 2 + length > jpeg.size()) break;
        if (marker == 0xE1 && length >= 8 && std::memcmp(&jpeg[at + 4], "Exif\0\0", 6) == 0)
            return {jpeg.begin() + long(at), jpeg.begin() + long(at + 2 + length)};
        at += 2 + length;
    }
    return {};
}

bool Reencode(std::span<const uint8_t> jpeg, int orientation, std::vector<uint8_t>& out,
              std::string& error) {
    KitImage image;
    if (!image.LoadMemory(jpeg.data(), jpeg.size())) {
        error = "cannot decode the photo: " + codecs::DescribeFailure(jpeg, image.LastError());
        return false;
    }
    bool turned = true;
    switch (orientation) {
        case kOrientationMirrored:
            turned = image.MirrorHorizontal();
            break;
        case kOrientationHalfTurn:
            turned = image.Rotate180();
            break;
        case kOrientationFlipped:
            turned = image.MirrorHorizontal() && image.Rotate180();
            break;
        case kOrientationTransposed:
            turned = image.MirrorHorizontal() && image.Rotate(-90);
            break;
        case kOrientationQuarterClockwise:
            turned = image.Rotate(90);
            break;
        case kOrientationTransverse:
            turned = image.MirrorHorizontal() && image.Rotate(90);
            break;
        case kOrientationQuarterCounter:
            turned = image.Rotate(-90);
            break;
        default:
            break;
    }
    image.SetJpegQuality(kReencodeQuality);
    std::vector<uint8_t> encoded;
    if (!turned || !image.EncodeJpeg(encoded) || encoded.size() < 2) {
        error = "cannot turn and encode the photo (out of memory?)";
        return false;
    }
    // The EXIF block goes right after the start of image, as EXIF files carry it.
    const std::vector<uint8_t> exif = ExifSegment(jpeg);
    out.assign(encoded.begin(), encoded.begin() + 2);
    out.insert(out.end(), exif.begin(), exif.end());
    out.insert(out.end(), encoded.begin() + 2, encoded.end());
    return true;
}

}  // namespace

bool MakeUprightCopy(std::span<const uint8_t> jpeg, int orientation, UprightCopy& out,
                     std::string& error) {
    out = {};
    // The whole photo must decode first: a cut or damaged JPEG is an error, never a copy whose
    // missing part the transform filled in.
    {
        KitImage check;
        if (!check.LoadMemory(jpeg.data(), jpeg.size())) {
            error = "cannot decode the photo: " + codecs::DescribeFailure(jpeg, check.LastError());
            return false;
        }
    }
    if (LosslessTurn(jpeg, orientation, out.jpeg)) {
        out.lossless = true;
    } else {
        out.lossless = false;
        if (!Reencode(jpeg, orientation, out.jpeg, error)) return false;
    }
    ResetExifOrientation(out.jpeg);
    return true;
}

}  // namespace kestrova::cli
