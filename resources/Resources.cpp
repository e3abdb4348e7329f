// The module's BINARY resources: the face mask set (208), the face classifier (203) and the pupil
// model (204), embedded from resources/models/ at build time (see EmbedModels.cmake).
#include "resources/Resources.h"

namespace kestrova::resources {

namespace embedded {
const uint8_t* FaceMaskSet(size_t& size);
const uint8_t* FaceClassifier(size_t& size);
const uint8_t* PupilRegressor(size_t& size);
}  // namespace embedded

Blob FindBinary(int id) {
    Blob blob;
    switch (id) {
        case kFaceMaskSetId:
            blob.data = embedded::FaceMaskSet(blob.size);
            break;
        case kFaceClassifierId:
            blob.data = embedded::FaceClassifier(blob.size);
            break;
        case kPupilRegressorId:
            blob.data = embedded::PupilRegressor(blob.size);
            break;
        default:
            return {};
    }
    if (blob.size == 0) return {};
    return blob;
}

}  // namespace kestrova::resources
