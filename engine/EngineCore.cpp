// Engine start and stop, the module-wide record, the intake of photos and the two helpers every
// engine part uses (SqrtMilli, StretchContrast).
//
// Fixed-size planes (face results, scratch planes, face mask, patches) are allocated once at start;
// only the working images and the detection image follow the photo's size. A start after a stop
// really starts again, so the engine is never reported ready while its planes are released.
#include <algorithm>
#include <cmath>
#include <new>

#include "engine/EngineState.h"

namespace kestrova {

namespace {

struct CascadeOffer {
    const uint8_t* bytes = nullptr;
    int32_t size = 0;
    const CompiledCascade::Tables* tables = nullptr;
};
CascadeOffer g_cascadeOffer;
struct PupilOffer {
    const uint8_t* bytes = nullptr;
    int32_t size = 0;
};
PupilOffer g_pupilOffer;

constexpr int kMaskSide = 50;
constexpr int kMaskBytes = kMaskSide * kMaskSide;
constexpr int kFaceMaskSide = 25;

void ReleaseAll(EngineState& e) {
    WorkingImageChanged();
    e.faceMask.Release();
    e.working = WorkingImage{};
    for (FaceResult& r : e.faces) {
        r.greyFacial.Release();
        r.colourFacial.Release();
        r = FaceResult{};
    }
    e.faceCount = 0;
    e.candidateCount = 0;
    e.nearMisses = NearMissList{};
    e.classifier = FaceClassifier{};
    e.classifierBytes = nullptr;
    e.classifierSize = 0;
    e.cascade = CompiledCascade{};
    e.detection = DetectionImage{};
    e.largeDetection = DetectionImage{};
    e.pupils = PupilModel{};
    e.eyePatch.Release();
    e.pairPatch.Release();
    e.faceRegion.Release();
}

}  // namespace

void CreateDetectionImage(DetectionImage& d, int width, int height) {
    d.width = width;
    d.height = height;
    d.image.Reset(width, height);
    d.sum.Reset(width, height);
    d.count.Reset(width, height);
    d.rotated.Reset(width, height);
    d.integral.Reset(width, height);
    d.scaleRatio = kScaleUnit;
    d.scaleUnit = kScaleUnit;
}

EngineState& EngineData() {
    static EngineState state;
    return state;
}

bool StartEngine(int32_t size1, const uint8_t* bytes1, int32_t size2, const uint8_t* bytes2,
                 int32_t, const uint8_t*, int32_t size4, const uint8_t* bytes4) {
    EngineState& e = EngineData();
    if (e.started) return true;
    WorkingImageChanged();

    e.eyePatch.Reset(25, 25);
    e.pairPatch.Reset(24, 24);
    e.faceRegion.Reset(kGreyFacialWidth, kGreyFacialHeight);
    for (FaceResult& r : e.faces) {
        r.greyFacial.Reset(kGreyFacialWidth, kGreyFacialHeight);
        r.colourFacial.Reset(kFacialWidth, kFacialHeight);
    }
    e.faceCount = 0;

    // The face mask reads the first 50 x 50 mask (column by column) at every second element. A
    // slot shorter than that mask cannot hold it and is refused like an empty one.
    if (size1 < kMaskBytes || !bytes1) {
        ReleaseAll(e);
        return false;
    }
    e.faceMask.Reset(kFaceMaskSide, kFaceMaskSide);
    for (int x = 0; x < kFaceMaskSide; ++x)
        for (int y = 0; y < kFaceMaskSide; ++y)
            e.faceMask(x, y) = bytes1[kMaskSide * (2 * x) + 2 * y];

    e.classifier = FaceClassifier{};
    e.classifierBytes = nullptr;
    e.classifierSize = 0;
    const CascadeOffer& offer = g_cascadeOffer;
    if (size4 >= 1 && bytes4 && offer.tables && offer.bytes == bytes4 && offer.size == size4) {
        // These lasting bytes read when their tables were compiled: the classifier itself waits
        // until something asks for it (a register never does).
        e.cascade = CompiledCascade(*offer.tables);
        e.classifierBytes = bytes4;
        e.classifierSize = std::size_t(size4);
    } else {
        FaceClassifier classifier;
        if (size4 < 1 || !bytes4 || !ReadFaceClassifier(bytes4, std::size_t(size4), classifier)) {
            ReleaseAll(e);
            return false;
        }
        e.classifier = std::move(classifier);
        e.cascade = CompiledCascade(e.classifier);
    }
    // The pupil model is optional: without it (or with a slot that is not one) the precise mode
    // keeps the pupils that eye finding placed.
    const bool lasting = g_pupilOffer.bytes == bytes2 && g_pupilOffer.size == size2;
    if (size2 < 1 || !bytes2 ||
        !(lasting ? ReadPupilModelInPlace : ReadPupilModel)(bytes2, std::size_t(size2), e.pupils))
        e.pupils = PupilModel{};

    CreateDetectionImage(e.detection, kDetectionMaxWidth, kDetectionMaxHeight);
    e.candidateCount = 0;
    ClearNearMissList();
    e.started = true;
    return true;
}

void OfferCompiledCascade(const uint8_t* bytes, int32_t size,
                          const CompiledCascade::Tables* tables) {
    g_cascadeOffer = tables ? CascadeOffer{bytes, size, tables} : CascadeOffer{};
}

void OfferLastingPupilModel(const uint8_t* bytes, int32_t size) {
    g_pupilOffer = bytes ? PupilOffer{bytes, size} : PupilOffer{};
}

bool StopEngine() {
    EngineState& e = EngineData();
    if (!e.started) return true;
    e.started = false;
    ReleaseAll(e);
    return true;
}

bool EngineStarted() {
    return EngineData().started;
}

int64_t SqrtMilli64(int64_t n) {
    if (n <= 0) return 0;
    int64_t b = int64_t(std::sqrt(double(n)));
    while (b * b > n)
        --b;
    while ((b + 1) * (b + 1) <= n)
        ++b;
    return 1000 * b + 1000 * (n - b * b) / (2 * b + 1);
}

int32_t SqrtMilli(int32_t n) {
    return int32_t(SqrtMilli64(n));
}

void StretchContrast(int width, int height, const GreyPlane* mask, GreyPlane& destination,
                     const GreyPlane& source) {
    if (width < 1 || height < 1 || source.width() < width || source.height() < height) return;
    if (mask && (mask->width() < width || mask->height() < height)) return;
    if (destination.width() != width || destination.height() != height)
        destination.Reset(width, height);
    int64_t histogram[256] = {};
    for (int x = 0; x < width; ++x)
        for (int y = 0; y < height; ++y)
            if (!mask || (*mask)(x, y) != 0) ++histogram[source(x, y)];
    int lo = 255, hi = 0;
    for (int v = 0; v < 256; ++v)
        if (histogram[v]) {
            lo = v;
            break;
        }
    for (int v = 255; v >= 0; --v)
        if (histogram[v]) {
            hi = v;
            break;
        }
    // Element by element, so that source and destination may be one plane.
    for (int x = 0; x < width; ++x)
        for (int y = 0; y < height; ++y) {
            if (mask && (*mask)(x, y) == 0) {
                destination(x, y) = 0;
                continue;
            }
            int v = source(x, y);
            if (v >= hi)
                destination(x, y) = 255;
            else if (v <= lo)
                destination(x, y) = 0;
            else
                destination(x, y) = uint8_t((v - lo) * 255 / (hi - lo + 1));
        }
}

namespace {

// Re-creates the working images when the size or pixel bits change. False (the working images as
// they were) without memory for the new planes.
bool SizeWorkingImage(WorkingImage& w, int32_t width, int32_t height, int32_t pixelBits) {
    if (w.width == width && w.height == height && w.pixelBits == pixelBits) return true;
    // The new planes are made before the old ones go, so that a photo too large for the memory
    // leaves the working images as they were.
    WorkingImage fresh;
    try {
        fresh.grey.Reset(width, height);
        fresh.colour.Reset(width, height);
    } catch (const std::bad_alloc&) {
        return false;
    }
    fresh.width = width;
    fresh.height = height;
    fresh.pixelBits = pixelBits;
    w = std::move(fresh);
    return true;
}

// The working images as an intake just made them: nothing tidied since.
void NoteIntakeMade(EngineState& e, int32_t pictureWidth, int32_t pictureHeight, int32_t factor) {
    EngineState::TidyRecord& t = e.tidied;
    t = EngineState::TidyRecord{};
    t.pictureWidth = pictureWidth;
    t.pictureHeight = pictureHeight;
    t.factor = factor;
    t.intakeVersion = t.version = e.workingVersion;
    t.width = e.working.width;
    t.height = e.working.height;
    t.rightStart = t.width;
}

}  // namespace

bool SetWorkingImage(int32_t width, int32_t height, int32_t pixelBits, const uint8_t* buffer,
                     bool mirror, bool topDown) {
    // Only 24-bit buffers are read; a buffer without pixels is refused like a missing one.
    if (!buffer || width < 1 || height < 1 || pixelBits != 24) return false;
    WorkingImage& w = EngineData().working;
    if (!SizeWorkingImage(w, width, height, pixelBits)) return false;
    WorkingImageChanged();
    NoteIntakeMade(EngineData(), 0, 0, 0);
    // The buffer is row by row and the planes column by column: a band of rows at a time keeps
    // both the rows read and the column pieces written in the cache.
    constexpr int32_t kBand = 64;
    const std::size_t rowBytes = std::size_t(width) * 3;
    for (int32_t k0 = 0; k0 < height; k0 += kBand) {
        const int32_t k1 = std::min(height, k0 + kBand);
        for (int32_t j = 0; j < width; ++j) {
            const int x = mirror ? width - 1 - j : j;
            Rgb* colourColumn = w.colour.column(x);
            uint8_t* greyColumn = w.grey.column(x);
            const uint8_t* p = buffer + std::size_t(k0) * rowBytes + std::size_t(j) * 3;
            for (int32_t k = k0; k < k1; ++k, p += rowBytes) {
                const int y = topDown ? k : height - 1 - k;
                const Rgb c{p[2], p[1], p[0]};
                colourColumn[y] = c;
                greyColumn[y] = uint8_t((c.red + c.green + c.blue) / 3);
            }
        }
    }
    return true;
}

bool SetWorkingImageFromRows(int32_t width, int32_t height, const uint8_t* rows,
                             std::size_t strideBytes, int32_t factor) {
    if (!rows || width < 1 || height < 1 || factor < 1 || strideBytes < 3 * std::size_t(width))
        return false;
    const int64_t W = int64_t(width) * factor, H = int64_t(height) * factor;
    if (W > INT32_MAX || H > INT32_MAX) return false;
    WorkingImage& w = EngineData().working;
    if (!SizeWorkingImage(w, int32_t(W), int32_t(H), 24)) return false;
    // Working pixel (x, y) is picture pixel (x / factor, y / factor). The picture is row by row
    // and the planes column by column: a band of rows at a time keeps both the rows read and the
    // column pieces written in the cache.
    constexpr int32_t kBand = 64;
    const uint8_t* band[kBand];
    WorkingImageChanged();
    NoteIntakeMade(EngineData(), width, height, factor);
    for (int32_t y0 = 0; y0 < H; y0 += kBand) {
        const int32_t y1 = int32_t(std::min<int64_t>(H, y0 + kBand));
        for (int32_t y = y0; y < y1; ++y)
            band[y - y0] = rows + std::size_t(y / factor) * strideBytes;
        for (int32_t x = 0; x < W; ++x) {
            const std::size_t offset = std::size_t(x / factor) * 3;
            Rgb* colour = w.colour.column(x);
            uint8_t* grey = w.grey.column(x);
            if (factor == 1) {  // the rows in order, one stride apart
                const uint8_t* p = rows + std::size_t(y0) * strideBytes + offset;
                for (int32_t y = y0; y < y1; ++y, p += strideBytes) {
                    const Rgb c{p[0], p[1], p[2]};
                    colour[y] = c;
                    grey[y] = uint8_t((c.red + c.green + c.blue) / 3);
                }
                continue;
            }
            for (int32_t y = y0; y < y1; ++y) {
                const uint8_t* p = band[y - y0] + offset;
                const Rgb c{p[0], p[1], p[2]};
                colour[y] = c;
                grey[y] = uint8_t((c.red + c.green + c.blue) / 3);
            }
        }
    }
    return true;
}

bool RetakeTidiedFromRows(int32_t width, int32_t height, const uint8_t* rows,
                          std::size_t strideBytes, int32_t factor, uint64_t intakeVersion) {
    if (!rows || width < 1 || height < 1 || factor < 1 || strideBytes < 3 * std::size_t(width))
        return false;
    EngineState& e = EngineData();
    WorkingImage& w = e.working;
    EngineState::TidyRecord& t = e.tidied;
    if (t.intakeVersion != intakeVersion || t.version != e.workingVersion || t.factor != factor ||
        t.pictureWidth != width || t.pictureHeight != height || w.width != t.width ||
        w.height != t.height)
        return false;
    const int32_t W = w.width, H = w.height;
    const int32_t sideRows = H / 2, edgeRows = t.edges ? std::max(2 * H / 3, 1) : 0;
    for (int32_t x = 0; x < W; ++x) {
        int32_t end = t.topRows;
        if (x < t.leftEnd || x >= t.rightStart) end = std::max(end, sideRows);
        if (x == 0 || x == W - 1) end = std::max(end, edgeRows);
        end = std::min(end, H);
        if (end < 1) continue;
        const uint8_t* column = rows + std::size_t(x / factor) * 3;
        Rgb* colour = w.colour.column(x);
        for (int32_t y = 0; y < end; ++y) {
            const uint8_t* p = column + std::size_t(y / factor) * strideBytes;
            colour[y] = Rgb{p[0], p[1], p[2]};
        }
    }
    WorkingImageChanged();
    NoteIntakeMade(e, width, height, factor);
    return true;
}

const WorkingImage& GetWorkingImage() {
    return EngineData().working;
}
WorkingImage& MutableWorkingImage() {
    WorkingImageChanged();
    return EngineData().working;
}
uint64_t WorkingImageVersion() {
    return EngineData().workingVersion;
}

FaceResult& GetFaceResult(int index) {
    return EngineData().faces[std::clamp(index, 0, kMaxFaceResults - 1)];
}
int FaceResultCount() {
    return EngineData().faceCount;
}
void SetFaceResultCount(int count) {
    EngineData().faceCount = std::clamp(count, 0, kMaxFaceResults);
}

const GreyPlane& FaceMask() {
    return EngineData().faceMask;
}
GreyPlane& FaceRegionBuffer() {
    return EngineData().faceRegion;
}
GreyPlane& EyePatch() {
    return EngineData().eyePatch;
}
GreyPlane& PairPatch() {
    return EngineData().pairPatch;
}

}  // namespace kestrova
