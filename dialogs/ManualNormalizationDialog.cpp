// The manual normalization dialog's rules: fitting the photo, the pupil clicks and their mapping
// to working-image pixels, the facial phase with colour pick, brush and flip, and the redraw that
// a 200 ms timer throttles. Drawing goes to the dialog's surface as the events arrive; repaints
// the platform would make after an event (controls shown or moved) are collected and made at the
// end of each handler, so a pupil marker drawn over a region that is then repainted disappears,
// as it would on screen.
#include "dialogs/ManualNormalizationDialog.h"

#include <algorithm>
#include <utility>

#include "engine/Engine.h"

namespace kestrova {

namespace {

constexpr Colour kShadow = MakeColour(160, 160, 160);
constexpr Colour kHighlight = MakeColour(255, 255, 255);
constexpr Colour kText = MakeColour(0, 0, 0);

// The rectangles are half-open, so edges that only touch do not count: x ranges 0 to 10 and 10 to
// 20 do not intersect.
bool Intersects(const Rect& a, const Rect& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// The current face result's colour facial image, sized 120 x 160 if the engine has not sized it.
ColourPlane& FacialResult() {
    ColourPlane& plane = GetFaceResult(0).colourFacial;
    // The plane is reset only on a size mismatch, so pixels already in it survive the repeated
    // calls made while painting, flipping and drawing.
    if (plane.width() != kFacialWidth || plane.height() != kFacialHeight)
        plane.Reset(kFacialWidth, kFacialHeight);
    return plane;
}

}  // namespace

const FontSpec& CManualNormalizationDlg::BannerFont() {
    static const FontSpec font{"굴림체", 18, 12, 500};
    return font;
}

const FontSpec& CManualNormalizationDlg::DialogFont() {
    static const FontSpec font{"System", 16, 0, 700};
    return font;
}

CManualNormalizationDlg::CManualNormalizationDlg(const KitImage* photo, Normalizer normalizer)
    : photo_(photo),
      normalize_(std::move(normalizer)),
      template_(resources::FindDialogTemplate(resources::kManualDialogId)) {
    units_ = resources::PlatformBaseUnits(template_->fontFace, template_->fontPoints);
    preview_.Create(kFacialWidth, kFacialHeight);
    for (const auto& c : template_->controls) {
        if (c.kind == resources::ControlKind::kPushButton)
            buttons_.emplace_back(c.id, std::string(c.caption), DialogFont());
    }
}

// An unknown id yields the first button instead of an error, so a caller that is not sure of the
// id has to compare it with the returned button's id().
CHoverButton& CManualNormalizationDlg::Button(int controlId) {
    for (auto& b : buttons_)
        if (b.id() == controlId) return b;
    return buttons_.front();
}

bool CManualNormalizationDlg::IsVisible(int controlId) const {
    auto it = visible_.find(controlId);
    return it != visible_.end() && it->second;
}

Rect CManualNormalizationDlg::ControlRect(int controlId) const {
    auto it = rects_.find(controlId);
    return it == rects_.end() ? Rect{} : it->second;
}

// Strict comparisons leave out the border on both sides: for an area with left 270 and width 360,
// p.x from 271 to 629 is inside. FacialPixel() relies on this range to stay within the facial
// image.
bool CManualNormalizationDlg::InsidePictureArea(Point p) const {
    const Rect a = PictureArea();
    const int dx = p.x - a.left;
    const int dy = p.y - a.top;
    return dx > 0 && dx < a.Width() && dy > 0 && dy < a.Height();
}

// A control that is already shown is left alone and not repainted; PickColour() depends on that
// for the swatch. A newly shown one is only queued here and gets painted by FlushPaints() at the
// end of the handler.
void CManualNormalizationDlg::Show(int controlId) {
    if (IsVisible(controlId)) return;
    visible_[controlId] = true;
    pendingControls_.push_back(controlId);
    ++layoutGeneration_;
}

// A hidden control just gets its new rectangle. For a visible one the old region is queued for
// erasing too, and FlushPaints() then repaints the other visible controls that lie under it.
void CManualNormalizationDlg::Move(int controlId, const Rect& r) {
    const Rect old = ControlRect(controlId);
    if (old == r) return;
    rects_[controlId] = r;
    if (IsVisible(controlId)) {
        pendingErase_.push_back(old);
        pendingControls_.push_back(controlId);
    }
    ++layoutGeneration_;
}

// The rectangles and visibility are filled in first because FitPhoto() goes through Move(), which
// reads both. redraw_ is cleared here, but the closing FlushPaints() sets it again for the
// controls it paints, and that makes the first timer tick draw the banner and the photo.
void CManualNormalizationDlg::OnInitDialog(Canvas& screen) {
    rects_.clear();
    visible_.clear();
    for (const auto& c : template_->controls) {
        const auto px = resources::ControlRectPixels(units_, c);
        rects_[c.id] = {px.left, px.top, px.left + px.width, px.top + px.height};
        visible_[c.id] = c.visible;
    }
    ++layoutGeneration_;

    redraw_ = false;
    pupilPhase_ = true;
    pupilCount_ = 0;
    facialPhase_ = false;
    pickMode_ = false;
    paintMode_ = false;
    sizeSelection_ = 1;
    brushSize_ = 2;
    pointerInside_ = false;
    reset_ = false;
    ended_ = false;
    result_ = DialogResult::kCancel;
    for (auto& b : buttons_) {
        b.OnMouseLeave();
        b.ConfigureLook();
    }
    banner_ = std::string(resources::text::kPupilInstruction);
    FitPhoto();
    timerRunning_ = true;

    pendingErase_.push_back({0, 0, kWindowWidth, kWindowHeight});
    for (const auto& c : template_->controls)
        if (c.visible) pendingControls_.push_back(c.id);
    FlushPaints(screen);
}

// Scales by the larger of the two size ratios, so that the whole photo fits, and shrinks the
// picture area to the photo's shape, centred in the template's space. For an 800 x 600 photo and a
// 400 x 400 area, s is 2, w and h are 400 and 300, my is 50, and the area becomes {15, 85, 415,
// 385}. Without a photo, or with an empty size, the template's rectangle stays.
void CManualNormalizationDlg::FitPhoto() {
    const auto* area = template_->Find(kPictureArea);
    const auto px = resources::ControlRectPixels(units_, *area);
    const int fw = px.width;
    const int fh = px.height;
    const int w0 = photo_ ? photo_->Width() : 0;
    const int h0 = photo_ ? photo_->Height() : 0;
    if (w0 <= 0 || h0 <= 0 || fw <= 0 || fh <= 0) return;
    const float s =
        std::max(static_cast<float>(double(w0) / fw), static_cast<float>(double(h0) / fh));
    const int w = static_cast<int>(double(w0) / double(s));
    const int h = static_cast<int>(double(h0) / double(s));
    const int mx = (fw - w) / 2;
    const int my = (fh - h) / 2;
    const int left = 15 + mx;
    const int top = 35 + my;
    // Taking off twice the halved margin, rather than using w and h, leaves an odd spare pixel in
    // the area: with fw 400 and w 397, mx is 1 and the width is 398.
    Move(kPictureArea, {left, top, left + fw - 2 * mx, top + fh - 2 * my});
}

void CManualNormalizationDlg::OnLButtonDown(Point p, unsigned keys, Canvas& screen) {
    pointerInside_ = InsidePictureArea(p);
    if (pointerInside_) {
        const Rect a = PictureArea();
        const Point d{p.x - a.left, p.y - a.top};
        // The order of these tests matters. paintMode_ stays set when Select colour turns
        // pickMode_ on again, so testing pickMode_ first makes the next press pick a colour
        // instead of painting.
        if (pupilPhase_) {
            PupilClick(p, d, screen);
        } else if (pickMode_) {
            PickColour(d, screen);
            DrawMarker(screen, p);
        } else if (paintMode_) {
            // The comparison is exact: with Shift held as well, keys is 0x05 and nothing is
            // painted, though a redraw is still requested.
            if (keys == kKeyLeft) PaintBrush(d);
            redraw_ = true;
        }
    }
    FlushPaints(screen);
}

void CManualNormalizationDlg::OnMouseMove(Point p, unsigned keys, Canvas& screen) {
    pointerInside_ = InsidePictureArea(p);
    if (pointerInside_ && paintMode_) {
        const Rect a = PictureArea();
        if (keys == kKeyLeft) PaintBrush({p.x - a.left, p.y - a.top});
        redraw_ = true;
    }
    FlushPaints(screen);
}

void CManualNormalizationDlg::OnLButtonUp(Point p, unsigned, Canvas& screen) {
    pointerInside_ = InsidePictureArea(p);
    if (pointerInside_ && paintMode_) {
        // Strokes live only in preview_ until this copy, which has to come before DrawPreviewBox()
        // because that draws from the result.
        CopyPreviewToResult();
        DrawPreviewBox(screen);
    }
    FlushPaints(screen);
}

// pupilCount_ is 0 or 1 on entry, since reaching 2 ends the pupil phase, so the index stays within
// pupils_. p is in dialog pixels and places the marker; d is relative to the picture area and is
// what gets stored.
void CManualNormalizationDlg::PupilClick(Point p, Point d, Canvas& screen) {
    pupils_[pupilCount_] = d;
    ++pupilCount_;
    // A second click on the very same pixel, as from a double click, is dropped, and the dialog
    // goes on waiting for the other pupil.
    if (pupilCount_ == 2 && pupils_[1] == pupils_[0]) pupilCount_ = 1;
    if (pupilCount_ == 2) {
        pupilPhase_ = false;
        // Ordering by x makes the click order irrelevant: the pupil further left in the picture
        // becomes leftEye.
        if (pupils_[0].x > pupils_[1].x) std::swap(pupils_[0], pupils_[1]);
        timerRunning_ = false;
        redraw_ = false;

        const Rect inner = Inner(PictureArea());
        const WorkingImage& working = GetWorkingImage();
        // With an inner width of 300 and a working width of 600, rx is 2 and a click at x 100
        // becomes 200. The casts below truncate, and only the vertical ratio is rounded to float,
        // so changing the precision of either can move an eye by a pixel.
        const double rx = inner.Width() > 0 ? double(working.width) / inner.Width() : 0.0;
        const double ry = inner.Height() > 0
                              ? double(static_cast<float>(double(working.height) / inner.Height()))
                              : 0.0;
        EnginePoint eyes[2];
        for (int i = 0; i < 2; ++i)
            eyes[i] = {static_cast<int32_t>(pupils_[i].x * rx),
                       static_cast<int32_t>(pupils_[i].y * ry)};
        SetFaceResultCount(1);
        FaceResult& face = GetFaceResult(0);
        face.leftEye = eyes[0];
        face.rightEye = eyes[1];
        // Called for its sizing alone: the colour plane is 120 x 160 before normalize_ runs, and
        // also when no normalizer was given.
        FacialResult();
        if (normalize_) normalize_(eyes[0].x, eyes[0].y, eyes[1].x, eyes[1].y);
        redraw_ = true;
        for (int id : {kFlip, kSave, kReset, kPreviewFrame, kPreviewBox})
            Show(id);
        // This has to follow normalize_, because it copies the facial image into preview_.
        EnterFacialPhase();
    }
    DrawMarker(screen, p);
}

void CManualNormalizationDlg::EnterFacialPhase() {
    timerRunning_ = false;
    FillPreviewFromResult();
    facialPhase_ = true;
    for (int id : {kSelectColour, kColourFrame, kSwatch})
        Show(id);
    pickMode_ = true;
    // Three dialog pixels per facial pixel, so the area becomes {270, 35, 630, 515}. The move also
    // queues the photo's old area for erasing before the timer draws the preview.
    Move(kPictureArea, {270, 35, 270 + 3 * kFacialWidth, 35 + 3 * kFacialHeight});
    banner_ = std::string(resources::text::kColourInstruction);
    timerRunning_ = true;
}

void CManualNormalizationDlg::FacialPixel(Point d, int& fx, int& fy) const {
    const Rect a = PictureArea();
    // Multiplying before dividing keeps the integer arithmetic from losing the fraction: in an
    // area 360 wide, d.x 1 gives 0, 3 gives 1 and 359 gives 119.
    fx = a.Width() > 0 ? d.x * kFacialWidth / a.Width() : 0;
    fy = a.Height() > 0 ? d.y * kFacialHeight / a.Height() : 0;
}

void CManualNormalizationDlg::PickColour(Point d, Canvas& screen) {
    int fx = 0, fy = 0;
    FacialPixel(d, fx, fy);
    // preview_ is addressed bottom-up while fy counts from the top, so fy 0 reads row 159.
    brushColour_ = preview_.GetPixelColor(fx, kFacialHeight - 1 - fy);
    // The swatch is coloured at once. EnterFacialPhase() has already shown it, so the Show() below
    // does not queue a repaint over the new colour.
    screen.FillRect(Inner(ControlRect(kSwatch)),
                    MakeColour(brushColour_.red, brushColour_.green, brushColour_.blue));
    pickMode_ = false;
    for (int id : {kColourFrame, kSizeFrame, kPaint, kSwatch, kBrushSizeBox})
        Show(id);
    banner_ = std::string(resources::text::kPaintInstruction);
    paintMode_ = true;
}

// The pixel hit is the top left corner of the brush, not its centre: size 2 at fx 10, fy 20 sets
// columns 10 and 11 in preview rows 139 and 138.
void CManualNormalizationDlg::PaintBrush(Point d) {
    int fx = 0, fy = 0;
    FacialPixel(d, fx, fy);
    for (int i = 0; i < brushSize_; ++i)
        for (int j = 0; j < brushSize_; ++j)
            preview_.SetPixelColor(fx + i, kFacialHeight - 1 - fy - j, brushColour_);
}

// Result row r goes to preview row 159 - r. CopyPreviewToResult() applies the same mapping
// backwards, so the two have to change together. The whole preview is overwritten, including
// strokes not yet copied to the result.
void CManualNormalizationDlg::FillPreviewFromResult() {
    const ColourPlane& result = FacialResult();
    for (int c = 0; c < kFacialWidth; ++c) {
        for (int r = 0; r < kFacialHeight; ++r) {
            const Rgb& v = result(c, r);
            preview_.SetPixelColor(c, kFacialHeight - 1 - r, RgbQuad{v.blue, v.green, v.red, 0});
        }
    }
}

void CManualNormalizationDlg::CopyPreviewToResult() {
    ColourPlane& result = FacialResult();
    for (int c = 0; c < kFacialWidth; ++c) {
        for (int r = 0; r < kFacialHeight; ++r) {
            const RgbQuad q = preview_.GetPixelColor(c, kFacialHeight - 1 - r);
            result(c, r) = Rgb{q.red, q.green, q.blue};
        }
    }
}

void CManualNormalizationDlg::Flip() {
    ColourPlane& result = FacialResult();
    // Stopping at half the height is essential: rows 0 to 79 trade places with rows 159 to 80, and
    // going on would swap them back.
    for (int r = 0; r < kFacialHeight / 2; ++r)
        for (int c = 0; c < kFacialWidth; ++c)
            std::swap(result(c, r), result(c, kFacialHeight - 1 - r));
    FillPreviewFromResult();
}

void CManualNormalizationDlg::OnCommand(int controlId, Canvas& screen) {
    // Commands for controls not yet shown, and those arriving after the run has ended, are
    // ignored.
    if (!IsVisible(controlId) || ended_) return;
    switch (controlId) {
        case kFlip:
            Flip();
            DrawPreviewBox(screen);
            break;
        case kSelectColour:
            pickMode_ = true;
            break;
        case kPaint:
            banner_ = std::string(resources::text::kPaintInstruction);
            paintMode_ = true;
            break;
        case kSave:
            redraw_ = false;
            EndRun(DialogResult::kOk);
            break;
        case kCancel:
            redraw_ = false;
            facialPhase_ = false;
            EndRun(DialogResult::kCancel);
            break;
        case kReset:
            redraw_ = false;
            facialPhase_ = false;
            // Reset ends with the same kCancel result as Cancel; reset_ is what tells the two
            // apart.
            reset_ = true;
            EndRun(DialogResult::kCancel);
            break;
        default:
            break;
    }
    FlushPaints(screen);
}

void CManualNormalizationDlg::OnBrushSizeSelected(int index) {
    if (index > 3) return;  // the box has four items
    sizeSelection_ = index;
    // Indexes 0 to 3 give sizes 1, 2, 4 and 8; no selection gives 1.
    brushSize_ = index < 0 ? 1 : 1 << index;
}

void CManualNormalizationDlg::OnClose() {
    // Once a run has ended its outcome stands: closing after Save leaves kOk.
    if (!ended_) EndRun(DialogResult::kCancel);
}

void CManualNormalizationDlg::EndRun(DialogResult result) {
    timerRunning_ = false;
    ended_ = true;
    result_ = result;
}

void CManualNormalizationDlg::OnTimer(int timerId, Canvas& screen) {
    // However many events set redraw_ between two ticks, they lead to one drawing. After EndRun()
    // the timer counts as stopped, so a late tick draws nothing.
    if (timerId != kTimerId || !timerRunning_ || !redraw_) return;
    DrawBanner(screen);
    const Rect inner = Inner(PictureArea());
    if (facialPhase_)
        preview_.Draw(screen, inner, false);
    else if (photo_)
        photo_->Draw(screen, inner, false);
    if (pupilCount_ == 2) DrawPreviewBox(screen);
    redraw_ = false;
}

int CManualNormalizationDlg::CursorFor() const {
    if (!pointerInside_) return kDefaultCursor;
    // Picking is tested before painting, as in OnLButtonDown(), so the cursor matches what a press
    // will do when both modes are on.
    if (pickMode_) return resources::kCursorPipette;
    if (paintMode_) {
        switch (brushSize_) {
            case 1:
            case 2:
                return resources::kCursorBrushSmall;
            case 4:
                return resources::kCursorBrushMedium;
            case 8:
                return resources::kCursorBrushLarge;
            default:
                return kDefaultCursor;
        }
    }
    return kDefaultCursor;
}

void CManualNormalizationDlg::DrawMarker(Canvas& screen, Point p) const {
    screen.Polygon({{p.x - 8, p.y}, {p.x, p.y - 5}, {p.x + 8, p.y}, {p.x, p.y + 5}}, kMarker, 2);
}

void CManualNormalizationDlg::DrawBanner(Canvas& screen) const {
    const Rect r = ControlRect(kBanner);
    screen.FillRect(r, kBannerFill);
    screen.FrameRect(r, kBannerOutline, 2);
    screen.StyledText({r.left + 2, r.top + 4}, banner_, BannerFont(), kBannerText);
}

void CManualNormalizationDlg::DrawPreviewBox(Canvas& screen) const {
    if (!IsVisible(kPreviewBox)) return;
    // Drawn from the result and not from preview_, so a stroke in progress is not seen here. The
    // rows are packed without padding, 360 bytes apart.
    const ColourPlane& result = FacialResult();
    std::vector<uint8_t> rgb(size_t(kFacialWidth) * kFacialHeight * 3);
    for (int r = 0; r < kFacialHeight; ++r) {
        for (int c = 0; c < kFacialWidth; ++c) {
            const Rgb& v = result(c, r);
            uint8_t* d = &rgb[(size_t(r) * kFacialWidth + c) * 3];
            d[0] = v.red;
            d[1] = v.green;
            d[2] = v.blue;
        }
    }
    screen.DrawImage({rgb.data(), kFacialWidth, kFacialHeight, kFacialWidth * 3},
                     Inner(ControlRect(kPreviewBox)), true);
}

void CManualNormalizationDlg::PaintControl(Canvas& screen, int controlId) const {
    const auto* c = template_->Find(controlId);
    if (!c) return;
    const Rect r = ControlRect(controlId);
    switch (c->kind) {
        case resources::ControlKind::kStatic:
            screen.FillRect(r, kDialogFace);
            break;
        case resources::ControlKind::kSunkenStatic:
            // Filling the whole rectangle also wipes a picture drawn inside it; the redraw that
            // FlushPaints() requests brings back the banner, picture area and preview box. The
            // one-pixel edges match kSunkenFrame, so drawing into Inner() leaves them standing.
            screen.FillRect(r, kDialogFace);
            screen.FillRect({r.left, r.top, r.right, r.top + 1}, kShadow);
            screen.FillRect({r.left, r.top, r.left + 1, r.bottom}, kShadow);
            screen.FillRect({r.left, r.bottom - 1, r.right, r.bottom}, kHighlight);
            screen.FillRect({r.right - 1, r.top, r.right, r.bottom}, kHighlight);
            break;
        case resources::ControlKind::kGroupBox: {
            const FontSpec& font = DialogFont();
            // The top line runs through the middle of the caption: with a font 16 high it lies 8
            // pixels below r.top.
            const int lineY = r.top + font.height / 2;
            screen.FrameRect({r.left, lineY, r.right - 1, r.bottom - 1}, kShadow, 1);
            screen.FrameRect({r.left + 1, lineY + 1, r.right, r.bottom}, kHighlight, 1);
            // The highlight frame, shifted by one pixel, crosses the shadow frame, so the shadow
            // is drawn again to lie on top.
            screen.FrameRect({r.left, lineY, r.right - 1, r.bottom - 1}, kShadow, 1);
            const std::string caption(c->caption);
            const int tw = screen.TextWidth(caption, font);
            // Clears a gap in the top line that reaches 2 pixels past the caption on each side, so
            // it has to come after the frames and before the text.
            screen.FillRect({r.left + 7, r.top, r.left + 11 + tw, r.top + font.height},
                            kDialogFace);
            screen.StyledText({r.left + 9, r.top}, caption, font, kText);
            break;
        }
        default:
            break;  // buttons and the combo box are the host's widgets
    }
}

void CManualNormalizationDlg::FlushPaints(Canvas& screen) {
    if (pendingErase_.empty() && pendingControls_.empty()) return;
    for (const Rect& r : pendingErase_)
        screen.FillRect(r, kDialogFace);
    // Controls under an erased region repaint too; each static that paints asks for its colours.
    std::vector<int> paint = pendingControls_;
    for (const auto& c : template_->controls) {
        if (!IsVisible(c.id)) continue;
        for (const Rect& r : pendingErase_)
            if (Intersects(r, ControlRect(c.id))) paint.push_back(c.id);
    }
    // Painting follows the template's order whatever order the controls were queued in, and a
    // control queued several times is painted once.
    for (const auto& c : template_->controls) {
        if (!IsVisible(c.id) || std::find(paint.begin(), paint.end(), c.id) == paint.end())
            continue;
        PaintControl(screen, c.id);
        // Sets redraw_, so the next timer tick draws the contents that this repaint has covered.
        OnControlColour();
    }
    pendingErase_.clear();
    pendingControls_.clear();
}

}  // namespace kestrova
