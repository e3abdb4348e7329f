// Writes the upright copy of a photo from its EXIF orientation. Quarter and half turns are the
// kit's rotations; the mirrored orientations (2, 4, 5, 7) are mirrored left-right first and then
// turned. A non-empty result always names the copy this call wrote.
#include "imaging/RotationCheck.h"

#include <unistd.h>

#include <cstdio>

#include "base/FileSafety.h"
#include "imaging/Exif.h"
#include "imaging/KitImage.h"

namespace kestrova {

namespace {

bool Turn(KitImage& image, int orientation) {
    switch (orientation) {
        case kOrientationMirrored:
            return image.MirrorHorizontal();
        case kOrientationHalfTurn:
            return image.Rotate180();
        case kOrientationFlipped:
            return image.MirrorHorizontal() && image.Rotate180();
        case kOrientationTransposed:
            return image.MirrorHorizontal() && image.Rotate(-90);
        case kOrientationQuarterClockwise:
            return image.Rotate(90);
        case kOrientationTransverse:
            return image.MirrorHorizontal() && image.Rotate(90);
        case kOrientationQuarterCounter:
            return image.Rotate(-90);
    }
    return true;
}

}  // namespace

bool UprightPicture(const std::vector<uint8_t>& jpeg, KitImage& upright) {
    int orientation = kOrientationNone;
    if (!ReadExifOrientation(std::span<const uint8_t>(jpeg), orientation) ||
        orientation <= kOrientationUpright)
        return false;
    return upright.LoadMemory(jpeg.data(), jpeg.size()) && Turn(upright, orientation);
}

std::string RotationCheck(const std::string& srcImagePath) {
    const int fd = OpenRegularFile(srcImagePath);
    if (fd < 0) return {};
    std::FILE* file = ::fdopen(fd, "rb");
    if (!file) {
        ::close(fd);
        return {};
    }
    int orientation = kOrientationNone;
    const bool read = ReadExifOrientation(file, orientation);
    std::fclose(file);
    if (!read || orientation <= kOrientationUpright) return {};

    const std::string copy = srcImagePath + ".R.jpg";

    // A photo that does not decode or a copy that cannot be written gives the empty result, and
    // whatever is at the copy's name (an earlier copy, a file or folder of the user's) stays.
    bool written = false;
    KitImage image;
    if (image.Load(srcImagePath)) {
        const bool turned = Turn(image, orientation);
        // The copy is written at the kit's default quality, not at the facial images' 99.
        image.SetJpegQuality(KitImage::kDefaultJpegQuality);
        written = turned && image.Save(copy, ImageFormat::JPEG);
    }
    image.Destroy();
    return written ? copy : std::string();
}

}  // namespace kestrova
