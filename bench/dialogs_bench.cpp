// The operator dialog's costs: a paint stroke's mouse moves (they only mark a redraw), one redraw
// tick, and the manual flow's hand-over of the photo to the engine (enlarged four times when
// small).
#include <benchmark/benchmark.h>

#include "control/CActiveKestrovaCtrl.h"
#include "control/Module.h"
#include "dialogs/ManualNormalizationDialog.h"
#include "engine/Engine.h"
#include "hosts/cli/HeadlessSite.h"

namespace kestrova {
namespace {

// Draws nothing; what remains is the model's own work.
class NullCanvas final : public Canvas {
  public:
    void FillRect(const Rect&, Colour) override {}
    void FrameRect(const Rect&, Colour, int) override {}
    void Line(Point, Point, Colour, int) override {}
    void Polygon(const std::vector<Point>&, Colour, int) override {}
    void Text(Point, const std::string&, const std::string&, int, Colour) override {}
    void DrawImage(const ImageView& image, const Rect&, bool) override {
        benchmark::DoNotOptimize(image.pixels);
    }
    void ButtonFrame(const Rect&, bool) override {}
    bool GradientFillVertical(const Rect&, Colour, Colour) override { return true; }
};

KitImage Photo(int w, int h) {
    KitImage img;
    img.Create(w, h);
    return img;
}

// A dialog in paint mode over a 642 x 482 photo.
struct PaintingDialog {
    KitImage photo = Photo(642, 482);
    CManualNormalizationDlg dlg{&photo, [](int, int, int, int) {}};
    NullCanvas screen;
    PaintingDialog() {
        std::vector<uint8_t> buf(642 * 482 * 3, 100);
        SetWorkingImage(642, 482, 24, buf.data(), false, false);
        dlg.OnInitDialog(screen);
        dlg.OnLButtonDown({115, 85}, kKeyLeft, screen);
        dlg.OnLButtonDown({315, 95}, kKeyLeft, screen);
        dlg.OnLButtonDown({300, 60}, kKeyLeft, screen);
        dlg.OnBrushSizeSelected(3);
    }
};

void BM_PaintStrokeMove(benchmark::State& state) {
    PaintingDialog d;
    int i = 0;
    for (auto _ : state) {
        d.dlg.OnMouseMove({270 + 1 + (i % 358), 35 + 1 + (i / 358) % 478}, kKeyLeft, d.screen);
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PaintStrokeMove);

void BM_RedrawTick(benchmark::State& state) {
    PaintingDialog d;
    for (auto _ : state) {
        d.dlg.OnControlColour();
        d.dlg.OnTimer(CManualNormalizationDlg::kTimerId, d.screen);
    }
}
BENCHMARK(BM_RedrawTick);

void BM_FlowPhotoToEngine(benchmark::State& state) {
    ModuleStartup();
    HeadlessSite site(false);
    CActiveKestrovaCtrl control;
    control.SetSite(&site);
    control.m_photo = Photo(int(state.range(0)), int(state.range(1)));
    control.m_displayState = kDisplayPhoto;
    for (auto _ : state)
        benchmark::DoNotOptimize(control.ManualDlg());  // cancelled at once
    state.counters["working_px"] =
        double(GetWorkingImage().width) * double(GetWorkingImage().height);
}
BENCHMARK(BM_FlowPhotoToEngine)
    ->Args({239, 319})
    ->Args({640, 480})
    ->Args({2000, 3000})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrova

BENCHMARK_MAIN();
