// Placeholder: MakeFacialImage, PassPhotoToEngine and StoreFacialImage land with the engine.
#include "control/CActiveKestrovaCtrl.h"

namespace kestrova {
bool CActiveKestrovaCtrl::MakeFacialImage() { return false; }
void CActiveKestrovaCtrl::PassPhotoToEngine() {}
void CActiveKestrovaCtrl::StoreFacialImage(short) {}
}  // namespace kestrova
