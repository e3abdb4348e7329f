// Placeholder: Determination, the control's assessment and VerifyFacialImage.
#include "control/CActiveKestrovaCtrl.h"

namespace kestrova {
short CActiveKestrovaCtrl::Determination() { return kDeterminationNotAccepted; }
short CActiveKestrovaCtrl::AssessFacialImage() { return kDeterminationNotAccepted; }
int32_t CActiveKestrovaCtrl::VerifyFacialImage() { return kVerificationNoReference; }
}  // namespace kestrova
