// Binary resources embedded in the module at build time (the two model data blocks).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrova::resources {

constexpr int kFaceMaskSetId = 208;     // face mask set, 15,002 bytes
constexpr int kFaceClassifierId = 203;  // face classifier
constexpr int kPupilRegressorId = 204;  // the precise mode's pupil model (optional)

struct Blob {
    const uint8_t* data = nullptr;
    size_t size = 0;
};

// The BINARY resource with that id, or an empty blob when the build has none.
Blob FindBinary(int id);

}  // namespace kestrova::resources
