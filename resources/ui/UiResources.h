// The user-interface resources of the module: the string table, menu 209, the dialog templates
// (1 About box, 139 manual normalization, 200 property page) in dialog units, the cursors 208 to
// 211 and the bitmaps 1 (toolbox) and 209 (button bullet). They are data that the models and the
// hosts read; every text shown to a user comes from here.
//
// Texts are UTF-8. Pictures are stored as small character grids (one character per pixel, a
// palette per picture) and decoded on first use.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kestrova::resources {

// ---- String table ----------------------------------------------------------------------
constexpr int kIdsControlType = 1;      // "ActiveKestrova Control"
constexpr int kIdsPropPageType = 2;     // "ActiveKestrova Property Page"
constexpr int kIdsPropPageTitle = 200;  // "General"
// The text of a string resource; empty for an unknown id.
std::string_view LoadString(int id);

// Texts the control and the dialogs show (not part of the numbered string table).
namespace text {
inline constexpr std::string_view kNeedPhoto1 = "----------";
inline constexpr std::string_view kNeedPhoto2 = "사진등록이";
inline constexpr std::string_view kNeedPhoto3 = "필요합니다.";
inline constexpr std::string_view kCannotLoad = "이미지를 불러올 수 없습니다.";
inline constexpr std::string_view kLoadFirst = "먼저 이미지를 불러와주시기 바랍니다.";
inline constexpr std::string_view kCaption = "Kestrova";
inline constexpr std::string_view kPupilInstruction = "※ 두 눈의 눈동자를 차례 차례 클릭하십시오.";
inline constexpr std::string_view kColourInstruction = "※ 배경색을 마우스로 선택하십시오.";
inline constexpr std::string_view kPaintInstruction = "※ 선택된 색상으로 색칠하십시오.";
// The invalid-number messages of the property page.
inline constexpr std::string_view kEnterInteger = "정수를 입력하십시오.";
inline constexpr std::string_view kEnterPositiveInteger = "0 이상의 정수를 입력하십시오.";
// The image file dialog of the context menu: default extension, initial name, filter list.
inline constexpr std::string_view kImageDefaultExtension = "Image Files";
inline constexpr std::string_view kImageInitialName = "*.bmp;*.jpg;*.gif;*.tif;*.pcx";
inline constexpr std::string_view kMenuImageFilter =
    "Image Files(*.bmp;*.jpg;*.gif;*.tif;*.pcx)|*.bmp;*.jpg;*.gif;*.tif;*.pcx|"
    "\t\tImage Files(*.*)|*.*|";
}  // namespace text

// ---- Menu 209 --------------------------------------------------------------------------
constexpr int kContextMenuId = 209;
constexpr int kCmdRotationCheck = 32768;
constexpr int kCmdLoad = 32769;
constexpr int kCmdManualNormalize = 32770;
constexpr int kCmdLoadAndNormalize = 32771;
constexpr int kCmdNormalize = 32773;

struct MenuItem {
    int commandId;
    // The item text; "&&" stands for one "&" (a single "&" would mark a mnemonic).
    std::string_view text;
    bool grayed = false;  // shown disabled
};
// The items of the first popup of a menu resource, in order; empty for an unknown menu.
std::span<const MenuItem> MenuFirstPopup(int menuId);

// ---- Dialog templates ------------------------------------------------------------------
enum class ControlKind {
    kStatic,        // text or empty static
    kSunkenStatic,  // static with a sunken frame
    kIcon,          // the control's icon
    kGroupBox,
    kPushButton,
    kDefaultPushButton,
    kDropDownCombo,  // combo box with an edit field and a drop-down list
    kEdit,           // single line, scrolls sideways
    kPasswordEdit,   // single line, masked
};

struct DialogControl {
    int id;
    ControlKind kind;
    std::string_view caption;  // for a combo box: its items separated by "|"
    int x, y, cx, cy;          // dialog units
    bool visible;              // visible when the dialog opens
};

struct DialogTemplate {
    int id;
    std::string_view caption;
    std::string_view fontFace;
    int fontPoints;
    int cx, cy;  // dialog units
    std::span<const DialogControl> controls;

    // The control with that id, or null.
    const DialogControl* Find(int controlId) const;
};

constexpr int kAboutDialogId = 1;
constexpr int kManualDialogId = 139;
constexpr int kPropPageDialogId = 200;
// The template with that id, or null.
const DialogTemplate* FindDialogTemplate(int id);

// Dialog base units in pixels: the dialog font's average character width and its height. A
// horizontal dialog unit is a quarter of the width, a vertical one an eighth of the height.
struct DialogBaseUnits {
    int x = 8;
    int y = 16;
};
// The base units the original platform gives the template fonts at 96 dpi: "System" 8 x 16,
// "MS Sans Serif" 8 point 6 x 13. Those faces do not exist on Linux, so their metrics are
// taken from here rather than from the substitute face; other faces answer 8 x 16.
DialogBaseUnits PlatformBaseUnits(std::string_view fontFace, int points);

struct PixelRect {
    int left = 0, top = 0, width = 0, height = 0;
};
// Converts dialog units to pixels, each value rounded to the nearest pixel.
PixelRect DialogUnitsToPixels(const DialogBaseUnits& units, int x, int y, int cx, int cy);
inline PixelRect ControlRectPixels(const DialogBaseUnits& units, const DialogControl& c) {
    return DialogUnitsToPixels(units, c.x, c.y, c.cx, c.cy);
}

// ---- Pictures --------------------------------------------------------------------------
// A decoded picture: width x height pixels, top row first, 4 bytes each (red, green, blue,
// alpha 0 or 255).
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
    uint8_t alphaAt(int x, int y) const { return rgba[(size_t(y) * width + x) * 4 + 3]; }
};

constexpr int kToolboxBitmapId = 1;   // 16 x 15, the control's toolbox picture
constexpr int kBulletBitmapId = 209;  // 20 x 20, a round bullet on white
// The bitmap with that id (every pixel opaque), or an empty picture.
const Picture& FindBitmap(int id);

constexpr int kCursorPipette = 208;
constexpr int kCursorBrushSmall = 209;   // 16-pixel square, brush sizes 1 and 2
constexpr int kCursorBrushMedium = 210;  // 22-pixel square, brush size 4
constexpr int kCursorBrushLarge = 211;   // 28-pixel square, brush size 8
struct Cursor {
    Picture picture;  // 32 x 32, alpha 0 where the screen shows through
    int hotX = 7;
    int hotY = 7;
};
// The cursor with that id, or one with an empty picture.
const Cursor& FindCursor(int id);

}  // namespace kestrova::resources
