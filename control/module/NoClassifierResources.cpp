// Resources of a test build of the module that lacks the face classifier (BINARY 203): the face
// mask set is there, the classifier is not, so the engine cannot start and loading the module
// must end the process after its message. Linked only into libactivekestrova_noclassifier.so.
#include <array>

#include "resources/CompiledClassifier.h"
#include "resources/Resources.h"

namespace kestrova::resources {

Blob FindBinary(int id) {
    static const std::array<uint8_t, 15002> kMaskSet{};
    if (id == kFaceMaskSetId) return {kMaskSet.data(), kMaskSet.size()};
    return {};
}

const CompiledCascade::Tables* CompiledFaceClassifier() {
    return nullptr;
}

}  // namespace kestrova::resources
