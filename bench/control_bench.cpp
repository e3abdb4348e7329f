// The control's own overheads: constructing an instance, name lookup and property access through
// the dispatch table, saving and loading state in both forms, and its window (the automatic run
// and drawing) linked and through the module.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <filesystem>

#include "control/CActiveKestrovaCtrl.h"
#include "control/ClassFactory.h"
#include "control/Dispatch.h"
#include "control/Module.h"
#include "control/Persistence.h"
#include "imaging/KitImage.h"

namespace kestrova {
namespace {

void BM_ConstructControl(benchmark::State& state) {
    for (auto _ : state) {
        CActiveKestrovaCtrl c;
        benchmark::DoNotOptimize(c.m_ownStore.get());
    }
}
BENCHMARK(BM_ConstructControl);

void BM_NameLookup(benchmark::State& state) {
    int32_t id = 0;
    for (auto _ : state) {
        GetIdOfName("determinationthresholdhigh", &id);
        benchmark::DoNotOptimize(id);
    }
}
BENCHMARK(BM_NameLookup);

void BM_PutShortFromText(benchmark::State& state) {
    CActiveKestrovaCtrl c;
    const Variant v = Variant::String("80");
    for (auto _ : state)
        benchmark::DoNotOptimize(PutProperty(c, 31, v));
}
BENCHMARK(BM_PutShortFromText);

void BM_GetString(benchmark::State& state) {
    CActiveKestrovaCtrl c;
    c.m_inputImageURL = "http://127.0.0.1:8080/photos/registration/photo.jpg";
    Variant v;
    for (auto _ : state)
        benchmark::DoNotOptimize(GetProperty(c, 2, &v));
}
BENCHMARK(BM_GetString);

void BM_StreamSaveLoad(benchmark::State& state) {
    CActiveKestrovaCtrl c;
    c.m_inputImageURL = "photo.jpg";
    for (auto _ : state) {
        const std::vector<uint8_t> bytes = SaveToStream(c, false);
        benchmark::DoNotOptimize(LoadFromStream(c, bytes).error);
    }
}
BENCHMARK(BM_StreamSaveLoad);

void BM_BagTextSaveLoad(benchmark::State& state) {
    CActiveKestrovaCtrl c;
    c.m_inputImageURL = "photo.jpg";
    for (auto _ : state) {
        std::string text;
        FormatPropertyBagText(SaveToPropertyBag(c, false), &text);
        PropertyBag bag;
        ParsePropertyBagText(text, &bag);
        benchmark::DoNotOptimize(LoadFromPropertyBag(c, bag).error);
    }
}
BENCHMARK(BM_BagTextSaveLoad);

// Opening the module (which starts its engine), creating one control through the class
// factory, releasing it and closing the module: what a host pays to bring the control up.
void BM_ModuleLoadCreateUnload(benchmark::State& state) {
    std::error_code ec;
    const auto module =
        std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / "lib" /
        "libactivekestrova.so";
    using GetClassObjectFn = HResult (*)(const Guid*, const Guid*, void**);
    for (auto _ : state) {
        void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            state.SkipWithError("the module was not built");
            return;
        }
        auto getClass = reinterpret_cast<GetClassObjectFn>(dlsym(handle, "DllGetClassObject"));
        IClassFactoryObject* factory = nullptr;
        getClass(&kCLSID_ActiveKestrova, &kIID_IClassFactory, reinterpret_cast<void**>(&factory));
        IUnknownObject* control = nullptr;
        factory->CreateInstance(nullptr, kIID_IDispatch, reinterpret_cast<void**>(&control));
        factory->Release();
        control->Release();
        dlclose(handle);
    }
}
BENCHMARK(BM_ModuleLoadCreateUnload)->Unit(benchmark::kMillisecond);

// A canvas that only takes the calls, so that the control's own drawing work is measured.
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

// A 640 x 480 JPEG without a face: the automatic run loads it and searches it in vain.
const std::string& BenchPhoto() {
    static const std::string path = [] {
        const auto p = std::filesystem::temp_directory_path() / "kestrova-bench-window.jpg";
        KitImage photo;
        photo.Create(640, 480);
        for (int x = 0; x < 640; ++x)
            for (int y = 0; y < 480; ++y)
                photo.SetPixelColor(x, y, MakeColour(uint8_t(x / 3), uint8_t(y / 2), 120));
        photo.Save(p.string());
        return p.string();
    }();
    return path;
}

// The window surface of a module control, or null when the module is not there.
IControlWindowObject* ModuleWindow(void** handle) {
    std::error_code ec;
    const auto module =
        std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / "lib" /
        "libactivekestrova.so";
    *handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!*handle) return nullptr;
    using GetClassObjectFn = HResult (*)(const Guid*, const Guid*, void**);
    auto getClass = reinterpret_cast<GetClassObjectFn>(dlsym(*handle, "DllGetClassObject"));
    IClassFactoryObject* factory = nullptr;
    getClass(&kCLSID_ActiveKestrova, &kIID_IClassFactory, reinterpret_cast<void**>(&factory));
    IControlWindowObject* window = nullptr;
    factory->CreateInstance(nullptr, kIID_IControlWindow, reinterpret_cast<void**>(&window));
    factory->Release();
    return window;
}

// Window creation with the automatic run (load, face search, no face) on a new control each
// time; arg 0 linked, 1 through the module.
void BM_WindowAutomaticRun(benchmark::State& state) {
    const PropertyBag bag{{"InputImageURL", BenchPhoto()}, {"SilentMode", "TRUE"}};
    if (state.range(0) == 0) {
        if (!ModuleStartup()) return state.SkipWithError("the engine does not start");
        for (auto _ : state) {
            CActiveKestrovaCtrl c;
            LoadFromPropertyBag(c, bag);
            c.OnCreateWindow();
            benchmark::DoNotOptimize(c.m_detectionResultCode);
        }
        return;
    }
    void* handle = nullptr;
    IControlWindowObject* first = ModuleWindow(&handle);
    if (!first) return state.SkipWithError("the module was not built");
    IClassFactoryObject* factory = nullptr;
    auto getClass = reinterpret_cast<HResult (*)(const Guid*, const Guid*, void**)>(
        dlsym(handle, "DllGetClassObject"));
    getClass(&kCLSID_ActiveKestrova, &kIID_IClassFactory, reinterpret_cast<void**>(&factory));
    for (auto _ : state) {
        IPersistPropertyBagObject* persist = nullptr;
        factory->CreateInstance(nullptr, kIID_IPersistPropertyBag,
                                reinterpret_cast<void**>(&persist));
        persist->Load(bag);
        IControlWindowObject* window = nullptr;
        persist->QueryInterface(kIID_IControlWindow, reinterpret_cast<void**>(&window));
        benchmark::DoNotOptimize(window->CreateControlWindow());
        window->Release();
        persist->Release();
    }
    factory->Release();
    first->Release();
    dlclose(handle);
}
BENCHMARK(BM_WindowAutomaticRun)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One paint of a loaded photo at 240 x 320; arg 0 linked, 1 through the module.
void BM_WindowDraw(benchmark::State& state) {
    NullCanvas canvas;
    const Rect bounds{0, 0, 240, 320};
    if (state.range(0) == 0) {
        CActiveKestrovaCtrl c;
        c.m_photo.Create(640, 480);
        c.m_displayState = kDisplayPhoto;
        for (auto _ : state)
            c.OnDraw(canvas, bounds);
        return;
    }
    void* handle = nullptr;
    IControlWindowObject* window = ModuleWindow(&handle);
    if (!window) return state.SkipWithError("the module was not built");
    IPersistPropertyBagObject* persist = nullptr;
    window->QueryInterface(kIID_IPersistPropertyBag, reinterpret_cast<void**>(&persist));
    persist->Load({{"InputImageURL", BenchPhoto()}, {"SilentMode", "TRUE"}});
    persist->Release();
    window->CreateControlWindow();
    for (auto _ : state)
        window->Draw(&canvas, bounds);
    window->Release();
    dlclose(handle);
}
BENCHMARK(BM_WindowDraw)->Arg(0)->Arg(1);

}  // namespace
}  // namespace kestrova

BENCHMARK_MAIN();
