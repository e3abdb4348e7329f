// The manual normalization flow: the photo goes to the engine (enlarged four times when small, so
// that the operator's clicks land on a fine grid), the dialog runs until the operator saves or
// cancels (a Reset runs it again), and the control then takes the hand-made facial image, stores
// and assesses it, or is put back exactly as it was when the dialog opened.
#include <cstddef>
#include <cstdint>

#include "control/CActiveKestrovaCtrl.h"
#include "dialogs/ManualNormalizationDialog.h"
#include "engine/Engine.h"
#include "imaging/codecs/Codecs.h"

namespace kestrova {

namespace {

// The enlarged copy for the engine is held to the pixel limit only: it is never written as a
// JPEG, so the side limit of decoded photos does not apply to it.
constexpr codecs::DecodeLimits kEngineBufferLimits{.maxSide = UINT32_MAX};

// Hands the photo to the engine with each pixel repeated k times in both directions. False when
// the enlarged photo would exceed the pixel limit.
bool PhotoToEngine(const KitImage& photo) {
    const int w = photo.Width();
    const int h = photo.Height();
    const int k = (w < 240 || h < 320) ? 4 : 1;
    if (!codecs::DimensionsAllowed(int64_t(w) * k, int64_t(h) * k, kEngineBufferLimits))
        return false;
    return TakeInPhoto(photo, k);
}

// The engine's eye-based normalization into the current face result.
void NormalizeCurrentFace(int c, int d, int e, int f) {
    WorkingImage& working = MutableWorkingImage();
    FaceResult& face = GetFaceResult(0);
    if (face.greyFacial.width() != kGreyFacialWidth ||
        face.greyFacial.height() != kGreyFacialHeight)
        face.greyFacial.Reset(kGreyFacialWidth, kGreyFacialHeight);
    if (face.colourFacial.width() != kFacialWidth || face.colourFacial.height() != kFacialHeight)
        face.colourFacial.Reset(kFacialWidth, kFacialHeight);
    if (working.width < 1 || working.height < 1) return;
    MakeGreyFacialImage(working.width, working.height, working.grey, kGreyFacialWidth,
                        kGreyFacialHeight, face.greyFacial, c, d, e, f);
    MakeColourFacialImage(working.width, working.height, working.colour, kFacialWidth,
                          kFacialHeight, face.colourFacial, c, d, e, f);
}

}  // namespace

bool CActiveKestrovaCtrl::ManualNormalizationFlow() {
    if (!m_photo.IsValid() || !PhotoToEngine(m_photo)) return false;

    // A cancelled dialog leaves the control as it found it, whatever was loaded or assessed
    // since the last accepted normalization.
    const KitImage entryPhoto = m_photo;
    const KitImage entryFacial = m_facialImage;
    const short entryDetection = m_detectionResultCode;
    const short entryDetermination = m_determinationResultCode;
    const int entryDisplay = m_displayState;

    CManualNormalizationDlg dialog(&m_photo, NormalizeCurrentFace);
    dialog.SetWindowPosition({0, 0});
    DialogResult result = site().RunModal(dialog);
    while (result == DialogResult::kCancel && dialog.ResetRequested())
        result = site().RunModal(dialog);

    if (result != DialogResult::kOk) {
        m_photo = entryPhoto;
        m_facialImage = entryFacial;
        m_detectionResultCode = entryDetection;
        m_determinationResultCode = entryDetermination;
        m_displayState = entryDisplay;
        GiveBackPhoto();
        site().Invalidate(true);
        return false;
    }

    const FaceResult& face = GetFaceResult(0);
    if (face.colourFacial.width() == kFacialWidth && face.colourFacial.height() == kFacialHeight) {
        for (int c = 0; c < kFacialWidth; ++c) {
            for (int r = 0; r < kFacialHeight; ++r) {
                const Rgb& v = face.colourFacial(c, r);
                m_facialImage.SetPixelColor(c, kFacialHeight - 1 - r,
                                            MakeColour(v.red, v.green, v.blue));
            }
        }
        m_facialImageOfPhoto = m_photoLoaded;
    }
    m_displayState = kDisplayManual;
    m_photoCopy = m_photo;
    m_facialImageCopy = m_facialImage;
    m_savedDeterminationCode = m_determinationResultCode;
    m_savedDetectionCode = m_detectionResultCode;
    m_savedDisplayState = kDisplayManual;
    site().Invalidate(true);
    // The store and the assessment take the face result the clicks made; setting the working
    // images again leaves the face results alone.
    StoreFacialImage(m_imageMode);
    GiveBackPhoto();
    AssessFacialImage();
    if (m_imageMode == 2) VerifyFacialImage();
    return true;
}

void CActiveKestrovaCtrl::GiveBackPhoto() {
    // The dialog worked on an enlarged photo whose background its normalization tidied; the next
    // automatic run must search the photo as loading gave it, or it finds another face. Without
    // memory for that, no control may count on the engine's photo.
    if (!GivePhotoToEngine()) Module().engineHolder = nullptr;
}

}  // namespace kestrova
