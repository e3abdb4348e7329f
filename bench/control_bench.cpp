// The control's own overheads: constructing an instance, name lookup and property access through
// the dispatch table, and saving and loading state in both forms.
#include <benchmark/benchmark.h>

#include "control/CActiveKestrovaCtrl.h"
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

}  // namespace
}  // namespace kestrova

BENCHMARK_MAIN();
