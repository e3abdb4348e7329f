// Drives the manual normalization dialog model with any sequence of events (presses, moves and
// releases anywhere, with any key state, button commands, brush size choices, ticks, closes and
// new runs) over a photo and working image whose sizes come from the input. The model must never
// fault and must keep its invariants: pupil count 0 to 2, brush size 1, 2, 4 or 8, the preview
// 120 x 160, the picture area inside the window.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "dialogs/ManualNormalizationDialog.h"
#include "engine/Engine.h"

namespace kestrova {
namespace {

// Draws nothing but reads every pixel it is given, so sanitizers see what the model hands over.
class SummingCanvas final : public Canvas {
  public:
    uint64_t sum = 0;
    void FillRect(const Rect& r, Colour c) override { sum += uint64_t(r.left) + c; }
    void FrameRect(const Rect&, Colour c, int) override { sum += c; }
    void Line(Point, Point, Colour c, int) override { sum += c; }
    void Polygon(const std::vector<Point>& p, Colour c, int) override { sum += p.size() + c; }
    void Text(Point, const std::string& t, const std::string&, int, Colour) override {
        for (unsigned char ch : t)
            sum += ch;
    }
    void DrawImage(const ImageView& img, const Rect&, bool) override {
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width * 3; ++x)
                sum += img.pixels[size_t(y) * size_t(img.strideBytes) + size_t(x)];
    }
    void ButtonFrame(const Rect&, bool) override {}
    bool GradientFillVertical(const Rect&, Colour, Colour) override { return true; }
};

struct Reader {
    const uint8_t* p;
    size_t n;
    uint8_t Byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    int Word() { return Byte() | (Byte() << 8); }
};

}  // namespace
}  // namespace kestrova

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrova;
    Reader in{data, size};
    const int pw = 1 + in.Byte() * 8;
    const int ph = 1 + in.Byte() * 8;
    const int ww = 1 + in.Byte() * 4;
    const int wh = 1 + in.Byte() * 4;
    KitImage photo;
    if (!photo.Create(pw, ph)) std::abort();
    std::vector<uint8_t> buf(size_t(ww) * size_t(wh) * 3, 77);
    if (!SetWorkingImage(ww, wh, 24, buf.data(), false, false)) std::abort();

    CManualNormalizationDlg dlg(&photo, [](int, int, int, int) {});
    SummingCanvas screen;
    dlg.OnInitDialog(screen);
    while (in.n > 0) {
        const uint8_t op = in.Byte();
        const Point at{in.Word() % 700 - 10, in.Word() % 620 - 10};
        const unsigned keys = in.Byte() & 0x1F;
        switch (op % 9) {
            case 0:
                dlg.OnLButtonDown(at, keys, screen);
                break;
            case 1:
                dlg.OnMouseMove(at, keys, screen);
                break;
            case 2:
                dlg.OnLButtonUp(at, keys, screen);
                break;
            case 3: {
                static const int kButtons[] = {218, 210, 211, 215, 1063, 1064, 213, 1};
                dlg.OnCommand(kButtons[keys % 8], screen);
                break;
            }
            case 4:
                dlg.OnBrushSizeSelected(int(keys % 7) - 2);
                break;
            case 5:
                dlg.OnTimer(keys % 3, screen);
                break;
            case 6:
                dlg.OnClose();
                break;
            case 7:
                if (dlg.Ended()) dlg.OnInitDialog(screen);
                break;
            default:
                dlg.OnControlColour();
                break;
        }
        const int size = dlg.BrushSize();
        if (dlg.PupilCount() < 0 || dlg.PupilCount() > 2) std::abort();
        if (size != 1 && size != 2 && size != 4 && size != 8) std::abort();
        if (dlg.Preview().Width() != 120 || dlg.Preview().Height() != 160) std::abort();
        const Rect a = dlg.PictureArea();
        if (a.left < 0 || a.top < 0 || a.right > 680 || a.bottom > 600) std::abort();
        (void)dlg.CursorFor();
    }
    volatile uint64_t sink = screen.sum;
    (void)sink;
    return 0;
}
