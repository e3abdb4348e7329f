// Fuzzes the EXIF orientation reader: the segment walk and the APP1 parser on their own.
#include <cstdlib>

#include "imaging/Exif.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    int orientation = -1;
    const bool ok = kestrova::ReadExifOrientation(bytes, orientation);
    if (orientation < 0 || orientation > 8 || (!ok && orientation != 0)) std::abort();
    // The same bytes as the payload of an APP1 segment.
    const int parsed = kestrova::ParseExifOrientation(bytes);
    if (parsed < 0 || parsed > 8) std::abort();
    return 0;
}
