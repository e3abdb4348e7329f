// Module start-up and shut-down. The first start-up's answer is kept: an engine whose start
// failed is unusable, so a later call must not report it ready.
#include "control/Module.h"

#include "control/FacialStore.h"
#include "engine/Engine.h"
#include "engine/PupilRegressor.h"
#include "resources/CompiledClassifier.h"
#include "resources/Resources.h"

namespace kestrova {

namespace {
enum class StartState { kNotTried, kReady, kFailed };
StartState g_state = StartState::kNotTried;
}  // namespace

bool ModuleStartup() {
    if (g_state != StartState::kNotTried) return g_state == StartState::kReady;
    // A missing or empty resource leaves its slot empty; the engine decides whether it can start.
    resources::Blob mask = resources::FindBinary(resources::kFaceMaskSetId);
    resources::Blob classifier = resources::FindBinary(resources::kFaceClassifierId);
    resources::Blob pupils = resources::FindBinary(resources::kPupilRegressorId);
    // The classifier's tables were compiled at build time from these very bytes.
    OfferCompiledCascade(classifier.data, int32_t(classifier.size),
                         resources::CompiledFaceClassifier());
    // The pupil model lives in the program as constant data: its leaves are read where they lie.
    OfferLastingPupilModel(pupils.data, int32_t(pupils.size));
    const bool ok = StartEngine(int32_t(mask.size), mask.data, int32_t(pupils.size), pupils.data, 0,
                                nullptr, int32_t(classifier.size), classifier.data);
    g_state = ok ? StartState::kReady : StartState::kFailed;
    return ok;
}

void ModuleShutdown() {
    StopEngine();
    ReleaseSharedStores();
    g_state = StartState::kNotTried;
}

}  // namespace kestrova
