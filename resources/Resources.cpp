// Placeholder until the model data are embedded: no resources.
#include "resources/Resources.h"

namespace kestrova::resources {
Blob FindBinary(int) { return {}; }
}  // namespace kestrova::resources
