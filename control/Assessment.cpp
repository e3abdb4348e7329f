// Determination, the control's own assessment after a normalization, and VerifyFacialImage. The
// engine judges the selected facial store in place; the control turns its results into the score
// and the code against the two thresholds and shows the corrected image.
#include <algorithm>
#include <climits>
#include <new>
#include <string>

#include "control/CActiveKestrovaCtrl.h"
#include "engine/Determination.h"
#include "engine/Verification.h"
#include "resources/ui/UiResources.h"
#include "transfer/DocumentsFolder.h"

namespace kestrova {

namespace {

constexpr const char* kSetImageModeText = "m_imageMode를 셋팅하여 주시기 바랍니다.";
constexpr const char* kNormalizationNeededText = "정규화가 필요합니다.";
constexpr const char* kNotNormalizedText = "정규화된 얼굴이미지가 아닙니다.";

short ClampToShort(int32_t v) {
    return short(std::clamp<int32_t>(v, SHRT_MIN, SHRT_MAX));
}

// Runs the engine's determination on the store, correcting each facial image once: a store that
// still holds exactly what the last correction left is the same facial image, so it is judged
// again from the cells that correction started from, which gives the same results and cells.
// Any other content (a new normalization, or cells written by hand) is a new facial image.
void CorrectOnce(FacialStore& store) {
    const bool sameImage = !store.correctedTo.empty() &&
                           std::equal(store.cells.begin(), store.cells.end(),
                                      store.correctedTo.begin(), store.correctedTo.end());
    if (sameImage)
        std::copy(store.assessedFrom.begin(), store.assessedFrom.end(), store.cells.begin());
    else
        store.assessedFrom.assign(store.cells.begin(), store.cells.end());
    DetermineFacialImage(store.cells.data());
    store.correctedTo.assign(store.cells.begin(), store.cells.end());
}

enum class Caller { kHost, kAfterNormalization };

short RunAssessment(CActiveKestrovaCtrl& ctrl, Caller caller) {
    Site& site = ctrl.site();
    const std::string caption(resources::text::kCaption);
    site.BeginWaitCursor();
    ctrl.m_determinationResultCode = kDeterminationOk;
    ctrl.m_determinationResultScore = 0;

    if (ctrl.m_imageMode < 0 || ctrl.m_imageMode > 2) {
        site.EndWaitCursor();
        if (!ctrl.m_silentMode) site.MessageBox(kSetImageModeText, caption);
        return -1;
    }
    // A shared store is missing only after the module let go of it: nothing to judge.
    FacialStore* store = ctrl.SelectedStore(ctrl.m_imageMode);
    if (!store || !store->filled) {
        site.EndWaitCursor();
        if (!ctrl.m_silentMode) site.MessageBox(kNormalizationNeededText, caption);
        ctrl.m_determinationResultCode = kDeterminationNotAccepted;
        return -1;
    }

    SetDebugCopyFolder(DebugCopyLocation());
    CorrectOnce(*store);

    const DeterminationFlags flags{.framing = g_bFramingOk != 0,
                                   .background = g_bBackgroundOk != 0,
                                   .symmetry = g_bSymmetryOk != 0,
                                   .crown = g_bCrownOk != 0};
    // A hand-made normalization of a photo the automatic search failed on is held to a higher
    // bar: its score is lowered by the distance of High from 100 and never lifted.
    const DeterminationAdjust adjust =
        caller == Caller::kAfterNormalization && ctrl.m_detectionResultCode != kDetectionOk
            ? DeterminationAdjust::kManualLower
            : DeterminationAdjust::kLift;
    const DeterminationOutcome outcome = ScoreDetermination(
        ClampToShort(g_nDeterminationScore), flags, ctrl.m_determinationThresholdLow,
        ctrl.m_determinationThresholdHigh, adjust);
    ctrl.m_determinationResultScore = ClampToShort(outcome.score);
    ctrl.m_determinationResultCode = outcome.code;

    bool cursorShown = true;
    if (caller == Caller::kHost && outcome.code != kDeterminationOk &&
        ctrl.m_detectionResultCode == kDetectionOk) {
        // An automatic normalization that did not pass goes to the operator, silent or not.
        site.EndWaitCursor();
        cursorShown = false;
        if (ctrl.ManualNormalizationFlow()) return ctrl.m_determinationResultCode;
    }
    if (cursorShown) site.EndWaitCursor();

    for (int y = 0; y < FacialStore::kHeight; ++y)
        for (int x = 0; x < FacialStore::kWidth; ++x) {
            const Rgb c = store->at(x, y);
            ctrl.m_facialImage.SetPixelColor(
                x, FacialStore::kHeight - 1 - y,
                RgbQuad{.blue = c.blue, .green = c.green, .red = c.red});
        }
    site.Invalidate(true);
    return ctrl.m_determinationResultCode;
}

}  // namespace

short CActiveKestrovaCtrl::Determination() {
    m_outOfMemory = false;
    try {
        return RunAssessment(*this, Caller::kHost);
    } catch (const std::bad_alloc&) {
        NoteOutOfMemory("while judging the facial image");
        m_determinationResultCode = kDeterminationNotAccepted;
        return m_determinationResultCode;
    }
}

short CActiveKestrovaCtrl::AssessFacialImage() {
    m_outOfMemory = false;
    try {
        return RunAssessment(*this, Caller::kAfterNormalization);
    } catch (const std::bad_alloc&) {
        NoteOutOfMemory("while judging the facial image");
        m_determinationResultCode = kDeterminationNotAccepted;
        return m_determinationResultCode;
    }
}

int32_t CActiveKestrovaCtrl::VerifyFacialImage() {
    m_verificationResultCode = 0;
    const ModuleState& module = Module();
    if (!module.sharedStore1 || !module.sharedStore1->filled) {
        m_verificationResultCode = kVerificationNoReference;
        return kVerificationNoReference;
    }
    if (!module.sharedStore2 || !module.sharedStore2->filled) {
        if (!m_silentMode)
            site().MessageBox(kNotNormalizedText, std::string(resources::text::kCaption));
        m_verificationResultCode = kVerificationNoProbe;
        return kVerificationNoProbe;
    }
    site().BeginWaitCursor();
    m_outOfMemory = false;
    int32_t value = 0;
    try {
        value = VerifyFacialImages(module.sharedStore2->cells.data(),
                                   module.sharedStore1->cells.data());
    } catch (const std::bad_alloc&) {
        NoteOutOfMemory("while comparing the facial images");
        return 0;
    }
    m_verificationResultCode = ClampToShort(value);
    site().EndWaitCursor();
    return value;
}

}  // namespace kestrova
