// Placeholder: ImageSaveURL lands with the transfer layer.
#include "control/CActiveKestrovaCtrl.h"

namespace kestrova {
bool CActiveKestrovaCtrl::ImageSaveURL() { return false; }
}  // namespace kestrova
