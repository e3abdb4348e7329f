// The upright copy of a JPEG that `kestrova rotate` writes: turned without decoding where the
// JPEG allows it (libjpeg-turbo's lossless transform moves the DCT blocks), re-encoded only where
// it does not, and keeping the photo's EXIF with the orientation reset to 1.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kestrova::cli {

struct UprightCopy {
    std::vector<uint8_t> jpeg;  // the upright JPEG
    // True when the turn moved the coded blocks without decoding them; false when the picture
    // had to be decoded, turned and encoded again (a size that is not a whole number of the
    // JPEG's blocks along an edge the turn moves).
    bool lossless = true;
};

// Quality of a copy that has to be re-encoded.
constexpr int kReencodeQuality = 95;

// Requires: jpeg is a whole JPEG file whose EXIF orientation is orientation (2 to 8).
// Ensures: true with the upright copy in out (every other marker segment, EXIF included, copied
// over; the EXIF orientation set to 1). False with the reason in error when the JPEG cannot be
// turned or decoded.
bool MakeUprightCopy(std::span<const uint8_t> jpeg, int orientation, UprightCopy& out,
                     std::string& error);

}  // namespace kestrova::cli
