// Determination and verification over arbitrary facial images: the input's bytes, repeated, are
// the red, green, blue cells of a facial image to judge and of a probe to compare with it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "control/Module.h"
#include "engine/Assessment.h"
#include "engine/Determination.h"
#include "engine/Verification.h"

namespace {

std::vector<kestrova::Rgb> Facial(const uint8_t* data, size_t size, size_t offset) {
    std::vector<kestrova::Rgb> cells(size_t(kestrova::kAssessWidth) * kestrova::kAssessHeight);
    if (size == 0) return cells;
    size_t k = offset % size;
    for (kestrova::Rgb& c : cells) {
        c.red = data[k];
        k = (k + 1) % size;
        c.green = data[k];
        k = (k + 1) % size;
        c.blue = data[k];
        k = (k + 1) % size;
    }
    return cells;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrova;
    static const bool started = [] {
        SetDebugCopyFolder("/nonexistent-kestrova-fuzz-folder");  // no files from fuzzing
        return ModuleStartup();
    }();
    (void)started;

    std::vector<Rgb> judged = Facial(data, size, 0);
    const std::vector<Rgb> reference = judged;
    if (!DetermineFacialImage(judged.data())) std::abort();
    if (g_nDeterminationScore < -50 || g_nDeterminationScore > 100) std::abort();
    for (uint8_t flag : {g_bFramingOk, g_bBackgroundOk, g_bSymmetryOk, g_bCrownOk})
        if (flag > 1) std::abort();
    unsigned sum = 0;
    for (const Rgb& c : judged)
        sum += c.red + c.green + c.blue;

    const std::vector<Rgb> probe = Facial(data, size, size / 2);
    const int32_t value = VerifyFacialImages(probe.data(), reference.data());
    if (value < -320 || value > 100) std::abort();
    // An image compared with itself is fully alike, whatever it holds.
    if (VerifyFacialImages(reference.data(), reference.data()) != 100) std::abort();
    if (sum > 3u * 255u * unsigned(judged.size())) std::abort();
    return 0;
}
