// What the control does on its own window: drawing each display state, the automatic load and
// normalization at window creation, the double-click and the five context-menu commands.
#include <string>

#include "control/CActiveKestrovaCtrl.h"
#include "resources/ui/UiResources.h"

namespace kestrova {

namespace {

namespace text = resources::text;

// The system colours an OLE_COLOR with the high byte 0x80 names (its low byte is the index).
Colour SystemColour(uint32_t index) {
    switch (index) {
        case 1:
            return MakeColour(0, 0, 0);  // desktop
        case 4:
            return MakeColour(240, 240, 240);  // menu
        case 5:
            return MakeColour(255, 255, 255);  // window
        case 6:
            return MakeColour(100, 100, 100);  // window frame
        case 7:
            return MakeColour(0, 0, 0);  // menu text
        case 8:
            return MakeColour(0, 0, 0);  // window text
        case 12:
            return MakeColour(171, 171, 171);  // application workspace
        case 13:
            return MakeColour(0, 120, 215);  // highlight
        case 14:
            return MakeColour(255, 255, 255);  // highlight text
        case 15:
            return MakeColour(240, 240, 240);  // button face
        case 16:
            return MakeColour(160, 160, 160);  // button shadow
        case 17:
            return MakeColour(109, 109, 109);  // grey text
        case 18:
            return MakeColour(0, 0, 0);  // button text
        case 20:
            return MakeColour(255, 255, 255);  // button highlight
        default:
            // An index without a case of its own, such as 2 or 3, comes out white, the same as the
            // window colour.
            return MakeColour(255, 255, 255);
    }
}

// The font is built on the first call and then kept, so the reference stays valid for every text
// line that OnDraw draws with it.
const FontSpec& NeedPhotoFont() {
    static const FontSpec font{"굴림체", 12, 6, 700};
    return font;
}

Colour TranslateOleColour(uint32_t oleColour) {
    // Only a high byte of exactly 0x80 selects the table: 0x8000000F has index 15 and gives the
    // button face, 240, 240, 240. With another high byte that byte is dropped, so 0x02123456
    // becomes 0x123456.
    if ((oleColour & 0xFF000000u) == 0x80000000u) return SystemColour(oleColour & 0xFFu);
    return oleColour & 0xFFFFFFu;
}

}  // namespace

void CActiveKestrovaCtrl::OnDraw(Canvas& canvas, const Rect& bounds) {
    // The background goes first because the picture or text is painted over it.
    canvas.FillRect(bounds, TranslateOleColour(m_backColor));
    if (m_displayState == kDisplayPhoto) {
        m_photo.Draw(canvas, bounds, false);
    } else if (m_displayState == kDisplayAutomatic || m_displayState == kDisplayManual) {
        m_facialImage.Draw(canvas, bounds, false);
    } else {
        const Colour ink = MakeColour(0, 0, 0);
        canvas.StyledText({28, 30}, std::string(text::kNeedPhoto1), NeedPhotoFont(), ink);
        canvas.StyledText({28, 50}, std::string(text::kNeedPhoto2), NeedPhotoFont(), ink);
        canvas.StyledText({28, 70}, std::string(text::kNeedPhoto3), NeedPhotoFont(), ink);
        canvas.StyledText({28, 90}, std::string(text::kNeedPhoto1), NeedPhotoFont(), ink);
    }
}

void CActiveKestrovaCtrl::OnCreateWindow() {
    m_autoRun = false;
    if (m_inputImageURL.empty()) return;
    // ImageLoadURL shows no box for content its decoder does not recognise or support, nor when
    // the engine's working images lack memory, so the box below covers those cases. It clears
    // m_cannotLoadShown as it starts, so an earlier load cannot suppress the box.
    if (!ImageLoadURL()) {
        // Once is enough: the load may have shown this very box already.
        if (!m_silentMode && !m_cannotLoadShown)
            site().MessageBox(std::string(text::kCannotLoad), m_inputImageURL);
        return;
    }
    // While this is set, MakeFacialImageRun searches leniently even if the photo has no
    // normalization mark. It must be cleared again below, or later menu commands would search
    // leniently too.
    m_autoRun = true;
    // False can mean no face, a manual flow that did not succeed, or too little memory; the code
    // set during the run is then replaced by kDetectionNoPhoto.
    if (MakeFacialImage())
        AssessFacialImage();
    else
        m_detectionResultCode = kDetectionNoPhoto;
    m_autoRun = false;
}

void CActiveKestrovaCtrl::OnLButtonDblClk(Point) {
    // The comparison relies on the states with a picture sorting from kDisplayPhoto upwards. The
    // event below fires even when the flow is skipped, and otherwise only after the flow has
    // returned.
    if (!m_silentMode && m_displayState >= kDisplayPhoto) ManualNormalizationFlow();
    FireDblClick();
}

std::vector<MenuItemInfo> CActiveKestrovaCtrl::ContextMenu() const {
    std::vector<MenuItemInfo> items;
    // Items keep the resource's order, and its grayed flag is inverted into enabled.
    for (const auto& item : resources::MenuFirstPopup(resources::kContextMenuId))
        items.push_back({item.commandId, std::string(item.text), !item.grayed});
    return items;
}

// Commands that pick a file change m_inputImageURL only after a choice, so a cancelled dialog
// leaves the loaded photo and its results alone.
void CActiveKestrovaCtrl::OnMenuCommand(int commandId) {
    auto pickFile = [this]() {
        std::optional<std::string> path = site().OpenFileDialog(
            std::string(text::kMenuImageFilter), std::string(text::kImageDefaultExtension),
            std::string(text::kImageInitialName));
        if (path) NoteChosenFile(*path);
        return path;
    };
    auto loadFirst = [this]() {
        if (!m_silentMode)
            site().MessageBox(std::string(text::kLoadFirst), std::string(text::kCaption));
    };
    switch (commandId) {
        case resources::kCmdLoad: {
            const auto path = pickFile();
            if (!path) return;
            m_inputImageURL = *path;
            // ImageLoadURL fails for modes outside 0 to 2, so Determination is reached here only
            // in mode 1 or 2.
            if (ImageLoadURL() && m_imageMode != 0) Determination();
            return;
        }
        case resources::kCmdNormalize:
            if (m_displayState < kDisplayPhoto) {
                loadFirst();
                return;
            }
            // With no face found and SilentMode off, MakeFacialImage runs the manual flow itself,
            // so Determination may follow a manual result as well.
            if (MakeFacialImage()) Determination();
            return;
        case resources::kCmdLoadAndNormalize: {
            const auto path = pickFile();
            if (!path) return;
            m_inputImageURL = *path;
            if (ImageLoadURL() && MakeFacialImage()) Determination();
            return;
        }
        case resources::kCmdManualNormalize:
            // Unlike the double-click, this command starts the flow in SilentMode too; only the
            // load-first box is held back.
            if (m_displayState >= kDisplayPhoto)
                ManualNormalizationFlow();
            else
                loadFirst();
            return;
        case resources::kCmdRotationCheck: {
            const auto path = pickFile();
            if (!path) return;
            m_inputImageURL = *path;
            const std::string upright = RotationCheck(m_inputImageURL);
            // An empty result keeps the chosen path; otherwise the returned path is the one loaded
            // and shown.
            if (!upright.empty()) m_inputImageURL = upright;
            // Shown whatever SilentMode says: the operator asked for this check.
            if (ImageLoadURL()) site().MessageBox(m_inputImageURL, std::string(text::kCaption));
            return;
        }
        default:
            return;
    }
}

}  // namespace kestrova
