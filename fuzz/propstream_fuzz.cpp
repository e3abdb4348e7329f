// Fuzzes the binary state loader. A loaded stream must save to the same bytes it consumed
// (but for the password, which is never saved); a refused one leaves the defaults.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "control/CActiveKestrovaCtrl.h"
#include "control/Persistence.h"

using namespace kestrova;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CActiveKestrovaCtrl control;
    control.m_outputImageURL = "out";
    size_t consumed = 0;
    const PersistResult r =
        LoadFromStream(control, std::span<const uint8_t>(data, size), &consumed);
    const std::vector<uint8_t> saved = SaveToStream(control, false);
    size_t sum = 0;
    for (uint8_t b : saved)
        sum += b;
    volatile size_t sink = sum;
    (void)sink;
    if (!r.ok()) {
        CActiveKestrovaCtrl fresh;
        fresh.m_outputImageURL = "out";
        if (SaveToStream(fresh, false) != saved) std::abort();
        return 0;
    }
    if (consumed > size || consumed < 16) std::abort();
    if (control.m_loginPW.empty()) {
        const std::vector<uint8_t> input(data, data + consumed);
        if (saved != input) std::abort();
    }
    CActiveKestrovaCtrl again;
    if (!LoadFromStream(again, saved).ok()) std::abort();
    return 0;
}
