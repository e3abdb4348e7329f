// The facial image run: face search, eye finding on its candidates, and the capacity applied to
// the face results; in the precise mode also its second chances and pupils (PreciseRun.cpp).
#include <algorithm>

#include "engine/EngineState.h"
#include "engine/EyeFinding.h"
#include "engine/PreciseRun.h"

namespace kestrova {

bool MakeFacialImageCore(int capacity, int startSizeCode, bool lenient, bool precise) {
    EngineState& e = EngineData();
    e.run.capacity = std::max(capacity, 1);
    e.run.startSizeCode = startSizeCode;
    e.run.lenient = lenient;
    e.faceCount = 0;
    e.lenientFallbackOnly = false;
    e.lastRun = {};
    ClearFaceCandidates();
    // Without a started engine or a photo there is nothing to search.
    if (!e.started || e.working.width < 1 || e.working.height < 1) return false;

    RunFaceSearch();
    if (e.candidateCount > 0) FindEyes(e.working.width, e.working.height, e.working.grey);
    e.lastRun.workingWidth = e.working.width;
    e.lastRun.workingHeight = e.working.height;
    if (!(precise && RunSecondChances())) KeepFaceResults(precise);
    return e.faceCount != 0;
}

const FacialImageRunRecord& LastFacialImageRun() {
    return EngineData().lastRun;
}

}  // namespace kestrova
