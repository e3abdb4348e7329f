// Placeholder: ImageLoadURL and CommonDlg land with the transfer layer.
#include "control/CActiveKestrovaCtrl.h"

namespace kestrova {
bool CActiveKestrovaCtrl::ImageLoadURL() { return false; }
std::string CActiveKestrovaCtrl::CommonDlg() { return {}; }
}  // namespace kestrova
