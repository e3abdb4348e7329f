// Reads a JPEG's EXIF orientation and writes an upright copy beside it.
#pragma once

#include <string>

namespace kestrova {

// The name of the upright copy (srcImagePath + ".R.jpg") when the photo needs turning, or an
// empty string when it is upright, has no orientation, or is not a JPEG.
std::string RotationCheck(const std::string& srcImagePath);

}  // namespace kestrova
