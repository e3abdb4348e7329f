// A facial store: 120 columns by 160 rows of red, green, blue cells, addressed column first (row 0
// the top row), with a filled flag. Each control has its own; the module owns shared stores 1 and
// 2, which link a reference facial image (ImageMode 1) and one to check (ImageMode 2).
#pragma once

#include <array>
#include <vector>

#include "engine/Plane.h"
#include "imaging/KitImage.h"

namespace kestrova {

struct FacialStore {
    static constexpr int kWidth = 120;
    static constexpr int kHeight = 160;
    std::array<Rgb, kWidth * kHeight> cells{};
    bool filled = false;

    // The assessment corrects the cells in place. It keeps the cells it started from and the ones
    // its correction left (both empty before the first assessment), so that assessing the same
    // facial image again starts from the uncorrected one instead of correcting it twice.
    std::vector<Rgb> assessedFrom;
    std::vector<Rgb> correctedTo;

    Rgb& at(int x, int y) { return cells[size_t(x) * kHeight + size_t(y)]; }
    const Rgb& at(int x, int y) const { return cells[size_t(x) * kHeight + size_t(y)]; }
};

class CActiveKestrovaCtrl;

// Module-wide state shared by every control of the process (one user-interface thread, no lock).
struct ModuleState {
    FacialStore* sharedStore1 = nullptr;  // allocated by the first control, freed at unload
    FacialStore* sharedStore2 = nullptr;
    CActiveKestrovaCtrl* engineHolder = nullptr;  // whose photo the engine holds
    // What the last intake of a photo gave the engine: the photo (ContentId), the factor, and
    // the working images' version right after it. While all three still hold, the engine has
    // that very picture and handing it over again would change nothing.
    uint64_t intakePhoto = 0;
    int intakeFactor = 0;
    uint64_t intakeVersion = 0;
    int storeReleases = 0;  // how often ReleaseSharedStores freed the allocated stores
};
ModuleState& Module();

// Whether the engine's working images are the intake of photo at that factor, untouched since:
// taking it in again would give them as they are.
bool IntakeHeld(const KitImage& photo, int factor);
// Gives the engine photo with each pixel taken factor times in both directions: nothing when it
// is held, only the rows a background tidy wrote when that was the only change since its intake,
// the whole photo otherwise. False, the working images as they were, without memory for them.
bool TakeInPhoto(const KitImage& photo, int factor);

// Frees both shared stores (module unload). Safe to call more than once: only a call that finds
// them allocated frees them (and counts in storeReleases).
void ReleaseSharedStores();

}  // namespace kestrova
