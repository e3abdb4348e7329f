// Reads a JPEG's EXIF orientation and writes an upright copy beside it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrova {

// Requires: srcImagePath names a local file.
// Ensures: for an EXIF orientation from 2 to 8, returns srcImagePath + ".R.jpg" and writes there
// (replacing any file of that name) a JPEG at quality 90 of the upright picture: orientation 3
// turned by 180 degrees, 6 by +90 (clockwise), 8 by -90; the mirrored ones 2, 4, 5 and 7 are
// mirrored left-right and then turned by 0, 180, -90 and +90 degrees. The copy carries no EXIF
// data, so checking it again gives the empty result.
// Returns the empty string, writing nothing, when the file cannot be opened or is not a regular
// file, is not a JPEG whose header segments can be read, or has orientation 0 (none) or 1. A
// photo that does not decode or a copy that cannot be written also gives the empty string; what
// was at the copy's name is then left as it was. A name is returned only for a copy written now.
std::string RotationCheck(const std::string& srcImagePath);

class KitImage;

// The upright picture of the JPEG bytes in `jpeg` into upright, by the rules above: false when
// its orientation is none or 1, or it does not read or decode.
bool UprightPicture(const std::vector<uint8_t>& jpeg, KitImage& upright);

}  // namespace kestrova
