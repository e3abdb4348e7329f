// The string table, menu 209 and the dialog templates, as constant tables.
#include "resources/ui/UiResources.h"

#include <array>

namespace kestrova::resources {

namespace {

// Holds the module's texts, context menu and dialog layouts as compile-time tables and answers
// lookups by id with a linear search. The results are views, spans or pointers into those tables,
// so nothing is allocated and callers may keep them. Unknown ids give an empty view, an empty span
// or null. Layouts are stored in dialog units; a caller gets the font's base units from
// PlatformBaseUnits and passes them to DialogUnitsToPixels to place a control.
struct StringEntry {
    int id;
    std::string_view text;
};
constexpr std::array kStrings{
    StringEntry{kIdsControlType, "ActiveKestrova Control"},
    StringEntry{kIdsPropPageType, "ActiveKestrova Property Page"},
    StringEntry{kIdsPropPageTitle, "General"},
};

// The order here is the display order and doesn't follow the command numbers: the first item is
// 32769 and the last 32768.
constexpr std::array kContextMenu{
    MenuItem{kCmdLoad, "불러오기"},
    MenuItem{kCmdNormalize, "정규화"},
    MenuItem{kCmdLoadAndNormalize, "불러오기 && 정규화"},
    MenuItem{kCmdManualNormalize, "수동 정규화"},
    MenuItem{kCmdRotationCheck, "회전체크"},
};

using K = ControlKind;

constexpr std::array kAboutControls{
    DialogControl{2, K::kIcon, "", 11, 17, 20, 20, true},
    DialogControl{-1, K::kStatic, "ActiveKestrova Control, Version 1.0", 40, 10, 119, 8, true},
    DialogControl{1, K::kDefaultPushButton, "OK", 178, 7, 50, 14, true},
};

// Only the text 220, the frame 1003 and button 1064 are visible at opening; the other controls
// start hidden. Several ids, such as 213 and 215, occur again in the property page for different
// controls, so an id means something only together with its template.
constexpr std::array kManualControls{
    DialogControl{220, K::kStatic, "", 7, 2, 321, 13, true},
    DialogControl{1003, K::kSunkenStatic, "", 8, 17, 321, 241, true},
    DialogControl{221, K::kGroupBox, "미리보기", 14, 27, 95, 119, false},
    DialogControl{1004, K::kSunkenStatic, "", 28, 42, 61, 81, false},
    DialogControl{218, K::kPushButton, "상하 회전", 32, 127, 53, 14, false},
    DialogControl{216, K::kGroupBox, "붓 색상", 14, 158, 95, 35, false},
    DialogControl{210, K::kPushButton, "색상선택", 18, 173, 53, 14, false},
    DialogControl{212, K::kSunkenStatic, "", 74, 173, 30, 14, false},
    DialogControl{217, K::kGroupBox, "붓 크기", 14, 208, 95, 33, false},
    DialogControl{211, K::kPushButton, "색칠하기", 17, 223, 53, 14, false},
    DialogControl{213, K::kDropDownCombo, "1x1|2x2|4x4|8x8", 73, 224, 32, 46, false},
    DialogControl{215, K::kPushButton, "초기화", 136, 263, 53, 14, false},
    DialogControl{1063, K::kPushButton, "저장", 196, 263, 53, 14, false},
    DialogControl{1064, K::kPushButton, "취소", 258, 263, 53, 14, true},
};

// Labels sit three units below their field's top so that the texts line up.
constexpr std::array kPropPageControls{
    DialogControl{-1, K::kStatic, "ImageMode:", 7, 10, 62, 8, true},
    DialogControl{214, K::kEdit, "", 71, 7, 40, 14, true},
    DialogControl{-1, K::kStatic, "SilentMode:", 7, 29, 62, 8, true},
    DialogControl{215, K::kEdit, "", 71, 26, 40, 14, true},
    DialogControl{-1, K::kStatic, "MenuMode:", 7, 48, 62, 8, true},
    DialogControl{216, K::kEdit, "", 71, 45, 40, 14, true},
    DialogControl{-1, K::kStatic, "ServerIP:", 7, 67, 62, 8, true},
    DialogControl{213, K::kEdit, "", 71, 64, 100, 14, true},
    DialogControl{-1, K::kStatic, "WebServerIP:", 7, 86, 62, 8, true},
    DialogControl{217, K::kEdit, "", 71, 83, 100, 14, true},
    DialogControl{-1, K::kStatic, "WebServerPort:", 7, 105, 62, 8, true},
    DialogControl{218, K::kEdit, "", 71, 102, 100, 14, true},
    DialogControl{-1, K::kStatic, "LoginID:", 7, 124, 62, 8, true},
    DialogControl{207, K::kEdit, "", 71, 121, 40, 14, true},
    DialogControl{-1, K::kStatic, "LoginPW:", 7, 143, 62, 8, true},
    DialogControl{208, K::kPasswordEdit, "", 71, 140, 40, 14, true},
    DialogControl{-1, K::kStatic, "InputImageURL:", 7, 162, 62, 8, true},
    DialogControl{210, K::kEdit, "", 71, 159, 100, 14, true},
    DialogControl{-1, K::kStatic, "OutputImageURL:", 7, 181, 62, 8, true},
    DialogControl{211, K::kEdit, "", 71, 178, 100, 14, true},
    DialogControl{-1, K::kStatic, "BackColor:", 7, 200, 62, 8, true},
    DialogControl{212, K::kEdit, "", 71, 197, 40, 14, true},
};

// The spans point at the arrays above, which have static storage and therefore outlive any use of
// a template.
constexpr std::array kTemplates{
    DialogTemplate{kAboutDialogId, "About ActiveKestrova Control", "MS Sans Serif", 8, 235, 55,
                   kAboutControls},
    DialogTemplate{kManualDialogId, "", "System", 12, 340, 283, kManualControls},
    DialogTemplate{kPropPageDialogId, "", "MS Sans Serif", 8, 178, 218, kPropPageControls},
};

}  // namespace

std::string_view LoadString(int id) {
    for (const auto& s : kStrings)
        if (s.id == id) return s.text;
    return {};
}

std::span<const MenuItem> MenuFirstPopup(int menuId) {
    if (menuId == kContextMenuId) return kContextMenu;
    return {};
}

// Returns the first match. Labels share the id -1, so Find(-1) on the property page gives
// "ImageMode:" and can't reach the later labels.
const DialogControl* DialogTemplate::Find(int controlId) const {
    for (const auto& c : controls)
        if (c.id == controlId) return &c;
    return nullptr;
}

const DialogTemplate* FindDialogTemplate(int id) {
    for (const auto& t : kTemplates)
        if (t.id == id) return &t;
    return nullptr;
}

// Both the face and the size must match exactly: "MS Sans Serif" at 9 points already gets 8 x 16.
DialogBaseUnits PlatformBaseUnits(std::string_view fontFace, int points) {
    if (fontFace == "MS Sans Serif" && points == 8) return {6, 13};
    return {8, 16};
}

namespace {
// value * numerator / denominator rounded to the nearest integer, halves away from zero.
int MulDivRound(int value, int numerator, int denominator) {
    // The product is formed in 64 bits so that it can't overflow before the division brings it
    // down.
    const long long p = static_cast<long long>(value) * numerator;
    const long long half = denominator / 2;
    // Negative products are negated, rounded and negated back, because integer division truncates
    // toward zero. 7 * 6 / 4 is 10.5: (42 + 2) / 4 = 11, and -7 gives -11. The denominator must be
    // positive.
    return static_cast<int>(p >= 0 ? (p + half) / denominator : -((-p + half) / denominator));
}
}  // namespace

// The OK button (178, 7, 50, 14) at base units 6 x 13 becomes (267, 11, 75, 23). Position and size
// are rounded separately, so left + width can differ by a pixel from the converted right edge: 7
// and 7 give 11 + 11 = 22, while 14 gives 21.
PixelRect DialogUnitsToPixels(const DialogBaseUnits& u, int x, int y, int cx, int cy) {
    return {MulDivRound(x, u.x, 4), MulDivRound(y, u.y, 8), MulDivRound(cx, u.x, 4),
            MulDivRound(cy, u.y, 8)};
}

}  // namespace kestrova::resources
