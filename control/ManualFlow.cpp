// Placeholder: the manual normalization flow lands with the dialogs.
#include "control/CActiveKestrovaCtrl.h"

namespace kestrova {
bool CActiveKestrovaCtrl::ManualNormalizationFlow() { return false; }
}  // namespace kestrova
