// Construction, destruction and the small methods of the control: the site, the facial store
// selector, ManualDlg, RotationCheck, AboutBox, the DblClick connections and the verbs.
#include "control/CActiveKestrovaCtrl.h"

#include <unistd.h>

#include "control/Dispatch.h"
#include "control/PathConfinement.h"
#include "dialogs/AboutDialogModel.h"
#include "dialogs/PropertyPage.h"
#include "imaging/RotationCheck.h"
#include "transfer/Download.h"
#include "transfer/FileUtil.h"
#include "transfer/TempImageFile.h"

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

// The page over the dispatch table; the access object lives in a base so that it exists before
// the page that keeps a reference to it.
struct DispatchAccessHolder {
    explicit DispatchAccessHolder(CActiveKestrovaCtrl& control) : access(control) {}
    DispatchPropertyAccess access;
};
class DefaultPropertyPage final : private DispatchAccessHolder, public CActiveKestrovaPropPage {
  public:
    explicit DefaultPropertyPage(CActiveKestrovaCtrl& control)
        : DispatchAccessHolder(control), CActiveKestrovaPropPage(access) {
        Open();
    }
};

std::unique_ptr<DialogModel> MakeDefaultPropertyPage(CActiveKestrovaCtrl& control) {
    return std::make_unique<DefaultPropertyPage>(control);
}

CActiveKestrovaCtrl::PropertyPageFactory g_propertyPageFactory = &MakeDefaultPropertyPage;
}  // namespace

ModuleState& Module() {
    static ModuleState state;
    return state;
}

void ReleaseSharedStores() {
    ModuleState& m = Module();
    if (m.sharedStore1 || m.sharedStore2) ++m.storeReleases;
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
    // Every new instance empties both shared stores' flags (their cells stay as they are).
    m.sharedStore1->filled = false;
    m.sharedStore2->filled = false;
}

CActiveKestrovaCtrl::~CActiveKestrovaCtrl() {
    if (Module().engineHolder == this) Module().engineHolder = nullptr;
}

Site& CActiveKestrovaCtrl::site() {
    static NullSite nullSite;
    m_shownSite.SetTarget(m_site ? m_site : &nullSite);
    return m_shownSite;
}

std::string ShownText(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

FacialStore* CActiveKestrovaCtrl::SelectedStore(short selector) {
    switch (selector) {
        case 0:
            return m_ownStore.get();
        case 1:
            return Module().sharedStore1;
        case 2:
            return Module().sharedStore2;
        default:
            return nullptr;
    }
}

bool CActiveKestrovaCtrl::ManualDlg() {
    // Nothing loaded: no dialog and no message.
    if (m_displayState < 0) return false;
    return ManualNormalizationFlow();
}

void CActiveKestrovaCtrl::NoteChosenFile(const std::string& path) {
    if (std::string canonical = CanonicalPath(path); !canonical.empty())
        m_chosenFiles.insert(std::move(canonical));
}

std::string CActiveKestrovaCtrl::RotationCheck(const std::string& srcImagePath) {
    if (m_confined && (!MayReadConfined(srcImagePath, m_chosenFiles) ||
                       !MayWriteConfined(srcImagePath + ".R.jpg", m_chosenFiles)))
        return {};
    std::string upright =
        m_confined ? ConfinedRotationCheck(srcImagePath) : kestrova::RotationCheck(srcImagePath);
    // The upright copy of a picked photo may be loaded like the photo itself.
    if (!upright.empty() && m_chosenFiles.count(CanonicalPath(srcImagePath)))
        NoteChosenFile(upright);
    return upright;
}

// RotationCheck for a confined control: the photo is read through the descriptor that was
// checked and the copy written through the folder that was checked, as loads and saves are.
std::string CActiveKestrovaCtrl::ConfinedRotationCheck(const std::string& srcImagePath) {
    const int fd = OpenConfinedForReading(srcImagePath, m_chosenFiles);
    if (fd < 0) return {};
    LocalCopy source;
    source.Reset(fd);
    std::vector<uint8_t> bytes;
    KitImage upright;
    if (!source.ReadAll(bytes) || !UprightPicture(bytes, upright)) return {};
    source.Close();
    upright.SetJpegQuality(KitImage::kDefaultJpegQuality);
    std::vector<uint8_t> jpeg;
    if (!upright.EncodeJpeg(jpeg)) return {};
    std::string tempPath;
    const int out = CreateTempImageFile(tempPath);
    if (out < 0) return {};
    const bool written = WriteAll(out, jpeg.data(), jpeg.size());
    const bool closed = ::close(out) == 0;
    const std::string copy = srcImagePath + ".R.jpg";
    const bool delivered = written && closed && WriteConfined(copy, m_chosenFiles, tempPath);
    ::unlink(tempPath.c_str());
    return delivered ? copy : std::string();
}

void CActiveKestrovaCtrl::AboutBox() {
    // Asked for by the host, so SilentMode does not hold it back.
    CAboutDialogModel about;
    site().RunModal(about);
}

uint32_t CActiveKestrovaCtrl::ConnectDblClick(std::function<void()> handler) {
    const uint32_t cookie = m_nextDblClickCookie++;
    if (m_nextDblClickCookie == 0) m_nextDblClickCookie = 1;
    m_dblClickHandlers.emplace_back(cookie, std::move(handler));
    return cookie;
}

bool CActiveKestrovaCtrl::DisconnectDblClick(uint32_t cookie) {
    for (auto it = m_dblClickHandlers.begin(); it != m_dblClickHandlers.end(); ++it) {
        if (it->first == cookie) {
            m_dblClickHandlers.erase(it);
            return true;
        }
    }
    return false;
}

void CActiveKestrovaCtrl::FireDblClick() {
    // A handler may disconnect itself or others: run a snapshot, skipping the disconnected.
    const auto snapshot = m_dblClickHandlers;
    for (const auto& [cookie, handler] : snapshot) {
        bool connected = false;
        for (const auto& h : m_dblClickHandlers)
            connected |= h.first == cookie;
        if (connected && handler) handler();
    }
}

bool CActiveKestrovaCtrl::DoVerb(int verb) {
    constexpr int kVerbPrimary = 0, kVerbShow = -1, kVerbProperties = -7;
    switch (verb) {
        case kVerbPrimary:
        case kVerbShow:
            return true;
        case kVerbProperties: {
            if (!g_propertyPageFactory) return false;
            std::unique_ptr<DialogModel> page = g_propertyPageFactory(*this);
            if (!page) return false;
            site().RunModal(*page);
            return true;
        }
        default:
            return false;
    }
}

void CActiveKestrovaCtrl::SetPropertyPageFactory(PropertyPageFactory factory) {
    g_propertyPageFactory = factory ? factory : &MakeDefaultPropertyPage;
}

}  // namespace kestrova
