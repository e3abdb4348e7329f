// The EXIF orientation of a JPEG, read by a bounded walk over its marker segments.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

namespace kestrova {

// Orientation values as EXIF defines them; 0 when the file carries none (or an invalid one).
enum ExifOrientation : int {
    kOrientationNone = 0,
    kOrientationUpright = 1,
    kOrientationMirrored = 2,          // mirror left-right to see it upright
    kOrientationHalfTurn = 3,          // turn by 180 degrees
    kOrientationFlipped = 4,           // mirror top-bottom
    kOrientationTransposed = 5,        // mirror left-right, then turn 90 counter-clockwise
    kOrientationQuarterClockwise = 6,  // turn 90 degrees clockwise
    kOrientationTransverse = 7,        // mirror left-right, then turn 90 clockwise
    kOrientationQuarterCounter = 8,    // turn 90 degrees counter-clockwise
};

// Requires: `jpeg` is the start of a file (the whole file, or at least its header segments).
// Ensures: true when the data begin with the start-of-image marker 0xFF 0xD8 and every marker
// segment up to the start of scan (0xFF 0xDA) can be read; `orientation` is then the value of
// tag 0x0112 in IFD0 of the first APP1 segment that begins with "Exif\0\0" (TIFF header in
// either byte order), or 0 when there is none or it lies outside 1 to 8. False otherwise, with
// `orientation` 0. The walk reads at most kMaxExifSegments segments and never past the data; a
// damaged EXIF block only means orientation 0.
constexpr int kMaxExifSegments = 1000;
bool ReadExifOrientation(std::span<const uint8_t> jpeg, int& orientation);

// The same over an open file, read from its current position; reads the header segments only
// (never the compressed image). The file is left open at an unspecified position.
bool ReadExifOrientation(std::FILE* file, int& orientation);

// The orientation value in an APP1 payload that begins with "Exif\0\0"; 0 when it has none.
int ParseExifOrientation(std::span<const uint8_t> app1Payload);

// Sets the orientation tag of the first EXIF block of a JPEG to 1 (upright) in place, leaving
// every other byte as it is, for a copy whose pixels were turned upright. True when a tag that
// ReadExifOrientation reads was found (and is now 1); false, the data unchanged, otherwise.
bool ResetExifOrientation(std::span<uint8_t> jpeg);

}  // namespace kestrova
