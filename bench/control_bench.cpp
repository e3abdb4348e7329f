// The control's own overheads: constructing an instance, name lookup and property access through
// the dispatch table, and saving and loading state in both forms.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <filesystem>

#include "control/CActiveKestrovaCtrl.h"
#include "control/ClassFactory.h"
#include "control/Dispatch.h"
#include "control/Persistence.h"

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

}  // namespace
}  // namespace kestrova

BENCHMARK_MAIN();
