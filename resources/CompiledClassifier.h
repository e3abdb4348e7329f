// The embedded face classifier compiled for the engine at build time (its tables as constant
// data), offered to the engine at module start-up.
#pragma once

#include "engine/CompiledCascade.h"

namespace kestrova::resources {

// Null when the build has no tables (a cross-compiling build cannot run the compiler, or the
// classifier did not read).
const CompiledCascade::Tables* CompiledFaceClassifier();

}  // namespace kestrova::resources
