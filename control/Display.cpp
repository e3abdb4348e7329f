// Placeholder: drawing, the automatic run at window creation and the commands.
#include "control/CActiveKestrovaCtrl.h"

namespace kestrova {
void CActiveKestrovaCtrl::OnDraw(Canvas& canvas, const Rect& bounds) {
    canvas.FillRect(bounds, m_backColor & 0xFFFFFF);
}
void CActiveKestrovaCtrl::OnCreateWindow() {}
void CActiveKestrovaCtrl::OnLButtonDblClk(Point) {}
void CActiveKestrovaCtrl::OnMenuCommand(int) {}
}  // namespace kestrova
