// Placeholder until the engine lands: starts, holds a photo, finds nothing.
#include "engine/Engine.h"

namespace kestrova {
namespace {
// These four globals are the stub's whole state. Starting and stopping change only the flag, so
// the recorded size and the face count outlive a stop.
bool g_started = false;
WorkingImage g_working;
FaceResult g_faces[kMaxFaceResults];
int g_faceCount = 0;
}  // namespace

bool StartEngine(int32_t size1, const uint8_t* bytes1, int32_t, const uint8_t*, int32_t,
                 const uint8_t*, int32_t size4, const uint8_t* bytes4) {
    if (g_started) return true;
    // Slots one and four must hold at least one byte, but their contents are not read.
    if (size1 < 1 || !bytes1 || size4 < 1 || !bytes4) return false;
    g_started = true;
    return true;
}
bool StopEngine() {
    g_started = false;
    return true;
}
bool EngineStarted() { return g_started; }
bool SetWorkingImage(int32_t width, int32_t height, int32_t, const uint8_t* buffer, bool, bool) {
    if (!buffer) return false;
    // Only the dimensions are recorded: the pixels are not copied, and pixelBits becomes 24
    // whatever the caller passed.
    g_working.width = width;
    g_working.height = height;
    g_working.pixelBits = 24;
    return true;
}
const WorkingImage& GetWorkingImage() { return g_working; }
WorkingImage& MutableWorkingImage() { return g_working; }
FaceResult& GetFaceResult(int index) { return g_faces[index]; }
int FaceResultCount() { return g_faceCount; }
void SetFaceResultCount(int count) { g_faceCount = count; }
bool MakeFacialImageCore(int, int, bool) { return false; }

}  // namespace kestrova
