// The manual normalization dialog as a model: the operator clicks both pupils on the photo, the
// engine's eye-based normalization makes the 120 x 160 facial image from them, and the operator
// may flip it upside down and paint over it (as a rule the background) with a colour picked from
// the image, using a square brush of 1, 2, 4 or 8 facial-image pixels. Every change lands in the
// colour facial image of the engine's current face result; the opener takes it from there after
// Save.
//
// The model owns the dialog's state and geometry (pixels of the dialog's client area, converted
// from template 139) and reacts to events. A host view forwards mouse, button, combo box, timer,
// close and cursor requests, and gives each handler the dialog's drawing surface: like a window,
// the surface keeps what was drawn on it until it is drawn over. Child buttons and the combo box
// are the host's widgets; the model says which are shown and where.
//
// What a view calls that does more than read a member is virtual: a view in a host that opened
// the module then runs the module's code (and so reaches the module's engine), not a copy of its
// own that the host happens to link.
//
// A run: OnInitDialog(), then events until Ended(). The same object may run again after a run that
// ended through Reset (ResetRequested()); state that matters to the user is not carried over.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "dialogs/DialogModel.h"
#include "dialogs/HoverButton.h"
#include "imaging/KitImage.h"
#include "resources/ui/UiResources.h"

namespace kestrova {

// Mouse-key state that comes with a mouse message.
enum MouseKeys : unsigned {
    kKeyLeft = 0x01,
    kKeyRight = 0x02,
    kKeyShift = 0x04,
    kKeyControl = 0x08,
    kKeyMiddle = 0x10,
};

class CManualNormalizationDlg : public DialogModel {
  public:
    // Control ids of template 139.
    static constexpr int kBanner = 220;
    static constexpr int kPictureArea = 1003;
    static constexpr int kPreviewFrame = 221;
    static constexpr int kPreviewBox = 1004;
    static constexpr int kFlip = 218;
    static constexpr int kColourFrame = 216;
    static constexpr int kSelectColour = 210;
    static constexpr int kSwatch = 212;
    static constexpr int kSizeFrame = 217;
    static constexpr int kPaint = 211;
    static constexpr int kBrushSizeBox = 213;
    static constexpr int kReset = 215;
    static constexpr int kSave = 1063;
    static constexpr int kCancel = 1064;

    static constexpr int kTimerId = 1;
    static constexpr int kTimerPeriodMs = 200;
    static constexpr int kWindowWidth = 680;
    static constexpr int kWindowHeight = 600;
    // Width of a sunken static's frame on each side.
    static constexpr int kSunkenFrame = 1;
    // Answer of CursorFor() when the platform's default cursor applies.
    static constexpr int kDefaultCursor = 0;

    static constexpr Colour kDialogFace = MakeColour(240, 240, 240);
    static constexpr Colour kBannerFill = MakeColour(100, 200, 250);
    static constexpr Colour kBannerOutline = MakeColour(100, 150, 200);
    static constexpr Colour kBannerText = MakeColour(20, 50, 30);
    static constexpr Colour kMarker = MakeColour(150, 200, 255);
    static const FontSpec& BannerFont();  // "굴림체", 18 high, 12 wide, weight 500
    static const FontSpec& DialogFont();  // the template's font, for captions

    // Makes the eye-normalized facial images of the engine's current face result from the left
    // eye (c, d) and the right eye (e, f), working-image pixels. The opener passes the engine's
    // grey and colour facial image operations; tests may pass their own.
    using Normalizer = std::function<void(int c, int d, int e, int f)>;

    // photo: the photo to show, read only, must outlive the dialog. The preview image is made here.
    CManualNormalizationDlg(const KitImage* photo, Normalizer normalizer);

    int TemplateId() const override { return resources::kManualDialogId; }

    // ---- Inputs set by the opener ----
    void SetWindowPosition(Point p) { windowPos_ = p; }
    Rect WindowRect() const {
        return {windowPos_.x, windowPos_.y, windowPos_.x + kWindowWidth,
                windowPos_.y + kWindowHeight};
    }

    // ---- Run ----
    // Start of a run: state, controls as the template has them, the photo fitted into the picture
    // area, the redraw timer started. screen: the dialog's surface, painted here in full.
    virtual void OnInitDialog(Canvas& screen);
    bool Ended() const { return ended_; }
    DialogResult Result() const { return result_; }
    bool ResetRequested() const { return reset_; }

    // ---- Events (positions in dialog client pixels) ----
    virtual void OnLButtonDown(Point p, unsigned keys, Canvas& screen);
    virtual void OnMouseMove(Point p, unsigned keys, Canvas& screen);
    virtual void OnLButtonUp(Point p, unsigned keys, Canvas& screen);
    // A button click (Flip, Select colour, Paint, Reset, Save, Cancel).
    virtual void OnCommand(int controlId, Canvas& screen);
    // The brush size box's selection changed to index (-1: none).
    virtual void OnBrushSizeSelected(int index);
    // The window's close command (or Escape).
    virtual void OnClose();
    virtual void OnTimer(int timerId, Canvas& screen);
    // The platform asked for the colours of a control (it is repainting).
    void OnControlColour() { redraw_ = true; }
    // The cursor to show now: a cursor resource id, or kDefaultCursor.
    virtual int CursorFor() const;

    // ---- State ----
    const std::string& BannerText() const { return banner_; }
    bool PupilPhase() const { return pupilPhase_; }
    int PupilCount() const { return pupilCount_; }
    Point PupilPoint(int i) const { return pupils_[i]; }
    bool FacialPhase() const { return facialPhase_; }
    bool ColourPickMode() const { return pickMode_; }
    bool PaintMode() const { return paintMode_; }
    RgbQuad BrushColour() const { return brushColour_; }
    int BrushSize() const { return brushSize_; }
    int BrushSizeSelection() const { return sizeSelection_; }
    bool PointerInside() const { return pointerInside_; }
    bool RedrawPending() const { return redraw_; }
    bool TimerRunning() const { return timerRunning_; }
    const KitImage& Preview() const { return preview_; }

    // ---- Geometry ----
    virtual bool IsVisible(int controlId) const;
    // The control's outer rectangle in dialog client pixels (empty for an unknown id).
    virtual Rect ControlRect(int controlId) const;
    Rect PictureArea() const { return ControlRect(kPictureArea); }
    static Rect Inner(const Rect& r) {
        return {r.left + kSunkenFrame, r.top + kSunkenFrame, r.right - kSunkenFrame,
                r.bottom - kSunkenFrame};
    }
    // Whether p lies inside the picture area (its left and top edges are outside).
    bool InsidePictureArea(Point p) const;
    // Increments whenever a control is shown or moved, so that a view can sync its widgets.
    int LayoutGeneration() const { return layoutGeneration_; }

    virtual CHoverButton& Button(int controlId);
    const std::vector<CHoverButton>& Buttons() const { return buttons_; }

  private:
    void Show(int controlId);
    void Move(int controlId, const Rect& r);
    void FitPhoto();
    void PupilClick(Point p, Point d, Canvas& screen);
    void EnterFacialPhase();
    void PickColour(Point d, Canvas& screen);
    void PaintBrush(Point d);
    void FacialPixel(Point d, int& fx, int& fy) const;
    void FillPreviewFromResult();
    void CopyPreviewToResult();
    void Flip();
    void DrawMarker(Canvas& screen, Point p) const;
    void DrawBanner(Canvas& screen) const;
    void DrawPreviewBox(Canvas& screen) const;
    void PaintControl(Canvas& screen, int controlId) const;
    void FlushPaints(Canvas& screen);
    void EndRun(DialogResult result);

    const KitImage* photo_;
    Normalizer normalize_;
    resources::DialogBaseUnits units_;
    const resources::DialogTemplate* template_;
    Point windowPos_{0, 0};

    std::string banner_;
    bool pupilPhase_ = true;
    int pupilCount_ = 0;
    std::array<Point, 2> pupils_{};  // kept from the previous run
    bool facialPhase_ = false;
    bool pickMode_ = false;
    bool paintMode_ = false;
    RgbQuad brushColour_{};  // kept from the previous run
    int brushSize_ = 2;
    int sizeSelection_ = 1;
    bool pointerInside_ = false;
    bool redraw_ = false;
    bool reset_ = false;
    bool timerRunning_ = false;
    bool ended_ = false;
    DialogResult result_ = DialogResult::kCancel;
    KitImage preview_;

    std::map<int, Rect> rects_;
    std::map<int, bool> visible_;
    // Regions the platform would repaint once the current event is handled: erased areas and
    // controls to paint.
    std::vector<Rect> pendingErase_;
    std::vector<int> pendingControls_;
    int layoutGeneration_ = 0;
    std::vector<CHoverButton> buttons_;
};

}  // namespace kestrova
