// Placeholder until the EXIF reader lands.
#include "imaging/RotationCheck.h"

namespace kestrova {
std::string RotationCheck(const std::string&) { return {}; }
}  // namespace kestrova
