// Construction, destruction and the small methods of the control.
#include "control/CActiveKestrovaCtrl.h"

#include "imaging/RotationCheck.h"

namespace kestrova {

namespace {
// The site used when the host gave none: silent, cancels every dialog.
class NullSite final : public Site {
public:
    void MessageBox(const std::string&, const std::string&) override {}
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}
    void Invalidate(bool) override {}
    std::optional<std::string> OpenFileDialog(const std::string&, const std::string&,
                                              const std::string&) override {
        return std::nullopt;
    }
    DialogResult RunModal(DialogModel&) override { return DialogResult::kCancel; }
    Rect ClientRect() const override { return {0, 0, 120, 160}; }
};
}  // namespace

ModuleState& Module() {
    static ModuleState state;
    return state;
}

void ReleaseSharedStores() {
    ModuleState& m = Module();
    delete m.sharedStore1;
    delete m.sharedStore2;
    m.sharedStore1 = m.sharedStore2 = nullptr;
    m.engineHolder = nullptr;
}

CActiveKestrovaCtrl::CActiveKestrovaCtrl() : m_ownStore(std::make_unique<FacialStore>()) {
    m_facialImage.Create(FacialStore::kWidth, FacialStore::kHeight);
    m_facialImageCopy = m_facialImage;
    ModuleState& m = Module();
    if (!m.sharedStore1) m.sharedStore1 = new FacialStore();
    if (!m.sharedStore2) m.sharedStore2 = new FacialStore();
    m.sharedStore1->filled = false;
    m.sharedStore2->filled = false;
}

CActiveKestrovaCtrl::~CActiveKestrovaCtrl() {
    if (Module().engineHolder == this) Module().engineHolder = nullptr;
}

Site& CActiveKestrovaCtrl::site() {
    static NullSite nullSite;
    return m_site ? *m_site : nullSite;
}

FacialStore* CActiveKestrovaCtrl::SelectedStore(short selector) {
    switch (selector) {
        case 0: return m_ownStore.get();
        case 1: return Module().sharedStore1;
        case 2: return Module().sharedStore2;
        default: return nullptr;
    }
}

bool CActiveKestrovaCtrl::ManualDlg() {
    if (m_displayState < 0) return false;
    return ManualNormalizationFlow();
}

std::string CActiveKestrovaCtrl::RotationCheck(const std::string& srcImagePath) {
    return kestrova::RotationCheck(srcImagePath);
}

void CActiveKestrovaCtrl::AboutBox() {}

}  // namespace kestrova
