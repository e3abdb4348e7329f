// The control's side of the facial image pipeline: handing the photo to the engine (enlarging
// small photos), the automatic facial image run, taking over a photo that already is a normalized
// facial image, and copying the current face result into the facial stores.
//
// A control without a photo hands nothing to the engine and makes no facial image: the engine may
// still hold another control's photo, whose face must not become this control's.

#include <new>
#include <string>

#include "control/CActiveKestrovaCtrl.h"
#include "engine/Engine.h"
#include "imaging/codecs/Codecs.h"

namespace kestrova {

namespace {

constexpr int kEnlargeBelowWidth = 240;
constexpr int kEnlargeBelowHeight = 320;

// The current face result's colour facial image into the control's facial image; kit rows count
// from the bottom, so engine row y is kit row 159 - y.
void CopyFacialImage(const ColourPlane& facial, KitImage& image) {
    if (image.Width() != kFacialWidth || image.Height() != kFacialHeight)
        image.Create(kFacialWidth, kFacialHeight);
    for (int y = 0; y < kFacialHeight; ++y)
        for (int x = 0; x < kFacialWidth; ++x) {
            const Rgb& c = facial(x, y);
            image.SetPixelColor(x, kFacialHeight - 1 - y, RgbQuad{c.blue, c.green, c.red, 0});
        }
}

// The enlarged copy for the engine is held to the pixel limit only: it is never written as a
// JPEG, so the side limit of decoded photos does not apply to it.
constexpr codecs::DecodeLimits kEngineBufferLimits{.maxSide = UINT32_MAX};

}  // namespace

bool IntakeHeld(const KitImage& photo, int factor) {
    const ModuleState& m = Module();
    return m.intakePhoto != 0 && m.intakePhoto == photo.ContentId() && m.intakeFactor == factor &&
           m.intakeVersion == WorkingImageVersion();
}

bool TakeInPhoto(const KitImage& photo, int factor) {
    if (IntakeHeld(photo, factor)) return true;
    ModuleState& m = Module();
    const ImageView view = photo.View();  // top row first, red, green, blue
    const std::size_t stride = std::size_t(view.strideBytes);
    const bool samePicture =
        m.intakePhoto != 0 && m.intakePhoto == photo.ContentId() && m.intakeFactor == factor;
    if (!(samePicture && RetakeTidiedFromRows(view.width, view.height, view.pixels, stride, factor,
                                              m.intakeVersion)) &&
        !SetWorkingImageFromRows(view.width, view.height, view.pixels, stride, factor))
        return false;
    m.intakePhoto = photo.ContentId();
    m.intakeFactor = factor;
    m.intakeVersion = WorkingImageVersion();
    return true;
}

void CActiveKestrovaCtrl::PassPhotoToEngine() {
    if (GivePhotoToEngine()) m_displayState = kDisplayPhoto;
}

bool CActiveKestrovaCtrl::GivePhotoToEngine() {
    if (!m_photo.IsValid()) return false;
    const ImageView view = m_photo.View();
    const int W = view.width, H = view.height;
    // A normalized facial image keeps its size; other small photos are doubled, unless the
    // doubled photo (a very long and narrow one) would pass the pixel limit of the kit.
    int k = 1;
    if (!m_normalizedImage && (W < kEnlargeBelowWidth || H < kEnlargeBelowHeight) &&
        codecs::DimensionsAllowed(int64_t(W) * 2, int64_t(H) * 2, kEngineBufferLimits))
        k = 2;
    // Working pixel (x, y) is picture pixel (x / k, y / k). Without memory for the working
    // images the engine keeps what it holds, and so does the control.
    if (!TakeInPhoto(m_photo, k)) return false;
    Module().engineHolder = this;
    return true;
}

void CActiveKestrovaCtrl::NoteOutOfMemory(const char* during) {
    m_outOfMemory = true;
    m_lastFailure = std::string("out of memory ") + during;
    site().EndWaitCursor();
}

bool CActiveKestrovaCtrl::MakeFacialImage() {
    // The engine's per-photo work allocates planes and lists; without the memory for them the
    // answer is an error, never "no face".
    m_outOfMemory = false;
    try {
        return MakeFacialImageRun();
    } catch (const std::bad_alloc&) {
        NoteOutOfMemory("while making the facial image");
        return false;
    }
}

bool CActiveKestrovaCtrl::MakeFacialImageRun() {
    if (!m_photo.IsValid()) return false;
    const bool lenient = m_normalizedImage || m_autoRun;
    Site& s = site();
    s.BeginWaitCursor();
    if (Module().engineHolder != this) PassPhotoToEngine();

    const WorkingImage& work = GetWorkingImage();
    FaceResult& current = GetFaceResult(0);
    bool made = false;
    if (m_normalizedImage && work.width == kFacialWidth && work.height == kFacialHeight) {
        // The photo already is a facial image: take it over as it is.
        m_detectionResultCode = kDetectionOk;
        if (current.colourFacial.width() != kFacialWidth ||
            current.colourFacial.height() != kFacialHeight)
            current.colourFacial.Reset(kFacialWidth, kFacialHeight);
        for (int x = 0; x < kFacialWidth; ++x)
            for (int y = 0; y < kFacialHeight; ++y)
                current.colourFacial(x, y) = work.colour(x, y);
        CopyFacialImage(current.colourFacial, m_facialImage);
        made = true;
    } else if (MakeFacialImageCore(1, 1, lenient, m_precisePupils)) {
        m_detectionResultCode = kDetectionOk;
        CopyFacialImage(GetFaceResult(0).colourFacial, m_facialImage);
        made = true;
    }
    if (made) m_facialImageOfPhoto = m_photoLoaded;

    if (!made) {
        m_detectionResultCode = kDetectionNoFace;
        m_ownStore->filled = false;
        s.EndWaitCursor();
        if (m_silentMode) return false;
        if (!ManualNormalizationFlow()) return false;
        m_photoCopy = m_photo;
        m_facialImageCopy = m_facialImage;
        m_savedDisplayState = m_displayState;
        m_savedDetectionCode = m_detectionResultCode;
        return true;
    }

    m_displayState = kDisplayAutomatic;
    s.Invalidate(true);
    StoreFacialImage(m_imageMode);
    m_photoCopy = m_photo;
    m_facialImageCopy = m_facialImage;
    m_savedDisplayState = m_displayState;
    m_savedDetectionCode = m_detectionResultCode;
    s.EndWaitCursor();
    return true;
}

void CActiveKestrovaCtrl::StoreFacialImage(short selector) {
    FacialStore* store = SelectedStore(selector);
    if (!store) return;
    const ColourPlane& facial = GetFaceResult(0).colourFacial;
    if (facial.width() != FacialStore::kWidth || facial.height() != FacialStore::kHeight) return;
    store->filled = true;
    for (int x = 0; x < FacialStore::kWidth; ++x)
        for (int y = 0; y < FacialStore::kHeight; ++y)
            store->at(x, y) = facial(x, y);
}

}  // namespace kestrova
