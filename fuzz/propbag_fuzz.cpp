// Fuzzes the Name=Value text reader and the property bag loader. A loaded bag must save and load
// again to the same values; a refused one must leave the control at its defaults.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "control/CActiveKestrovaCtrl.h"
#include "control/Dispatch.h"
#include "control/Persistence.h"

using namespace kestrova;

namespace {
size_t Touch(const std::vector<uint8_t>& bytes) {
    size_t sum = 0;
    for (uint8_t b : bytes)
        sum += b;
    return sum;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    PropertyBag bag;
    if (!ParsePropertyBagText(text, &bag).ok()) return 0;

    CActiveKestrovaCtrl control;
    control.m_inputImageURL = "in";
    const PersistResult r = LoadFromPropertyBag(control, bag);
    const std::vector<uint8_t> first = SaveToStream(control, false);
    volatile size_t sink = Touch(first);
    (void)sink;
    if (!r.ok()) {
        // Refused: defaults, URLs as they were.
        CActiveKestrovaCtrl fresh;
        fresh.m_inputImageURL = "in";
        if (SaveToStream(fresh, false) != first) std::abort();
        if (r.message.empty()) std::abort();
        return 0;
    }
    // Whatever loaded must survive a save and a load in both forms.
    CActiveKestrovaCtrl again;
    if (!LoadFromPropertyBag(again, SaveToPropertyBag(control, false)).ok()) std::abort();
    control.m_loginPW.clear();
    if (SaveToStream(again, false) != SaveToStream(control, false)) std::abort();
    CActiveKestrovaCtrl fromStream;
    if (!LoadFromStream(fromStream, first).ok()) std::abort();
    return 0;
}
