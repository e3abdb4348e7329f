// Writes the upright copy of a photo from its EXIF orientation. Quarter and half turns are the
// kit's rotations; the mirrored orientations (2, 4, 5, 7) are mirrored left-right first and then
// turned, so every non-empty result names a file that holds the upright picture when the photo
// decodes and the copy can be written.
#include "imaging/RotationCheck.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "imaging/Exif.h"
#include "imaging/KitImage.h"

namespace kestrova {

std::string RotationCheck(const std::string& srcImagePath) {
    std::FILE* file = std::fopen(srcImagePath.c_str(), "rb");
    if (!file) return {};
    int orientation = kOrientationNone;
    const bool read = ReadExifOrientation(file, orientation);
    std::fclose(file);
    if (!read || orientation <= kOrientationUpright) return {};

    const std::string copy = srcImagePath + ".R.jpg";

    // Undecodable photos and unwritable copies are not reported: the caller finds no usable file
    // under the returned name and its load fails as any load does. A copy left by an earlier
    // check is removed then, so that the name never leads to a picture of another photo.
    bool written = false;
    KitImage image;
    if (image.Load(srcImagePath)) {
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
        }
        // The copy is written at the kit's default quality, not at the facial images' 99.
        image.SetJpegQuality(KitImage::kDefaultJpegQuality);
        written = turned && image.Save(copy, ImageFormat::JPEG);
    }
    image.Destroy();
    if (!written) {
        std::error_code ignored;
        std::filesystem::remove(copy, ignored);
    }
    return copy;
}

}  // namespace kestrova
