// Module start-up and shut-down.
#include "control/Module.h"

#include "control/FacialStore.h"
#include "engine/Engine.h"
#include "resources/Resources.h"

namespace kestrova {

bool ModuleStartup() {
    resources::Blob mask = resources::FindBinary(resources::kFaceMaskSetId);
    resources::Blob classifier = resources::FindBinary(resources::kFaceClassifierId);
    return StartEngine(int32_t(mask.size), mask.data, 0, nullptr, 0, nullptr,
                       int32_t(classifier.size), classifier.data);
}

void ModuleShutdown() {
    StopEngine();
    ReleaseSharedStores();
}

}  // namespace kestrova
