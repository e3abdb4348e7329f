// The facial image run: face search, eye finding on its candidates, and the capacity applied to
// the face results.
#include <algorithm>

#include "engine/EngineState.h"
#include "engine/EyeFinding.h"

namespace kestrova {

bool MakeFacialImageCore(int capacity, int startSizeCode, bool lenient) {
    EngineState& e = EngineData();
    e.run.capacity = std::max(capacity, 1);
    e.run.startSizeCode = startSizeCode;
    e.run.lenient = lenient;
    e.faceCount = 0;
    e.lastRun = {};
    ClearFaceCandidates();
    // Without a started engine or a photo there is nothing to search.
    if (!e.started || e.working.width < 1 || e.working.height < 1) return false;

    RunFaceSearch();
    if (e.candidateCount > 0) FindEyes(e.working.width, e.working.height, e.working.grey);
    e.lastRun = {e.faceCount, e.working.width, e.working.height};
    if (e.run.capacity < e.faceCount) {
        if (e.run.capacity == 1) SelectBestFace();
        e.faceCount = e.run.capacity;
    }
    return e.faceCount != 0;
}

const FacialImageRunRecord& LastFacialImageRun() {
    return EngineData().lastRun;
}

}  // namespace kestrova
