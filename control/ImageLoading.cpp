// ImageLoadURL: fetch the photo into a private local file, note the normalization mark, decode,
// delete the local file and hand the photo to the engine. CommonDlg: the image file dialog.
#include <string>
#include <vector>

#include "control/CActiveKestrovaCtrl.h"
#include "control/PathConfinement.h"
#include "control/RecordKeysOf.h"
#include "transfer/Download.h"
#include "transfer/FacialInfo.h"
#include "transfer/HttpUrl.h"
#include "transfer/RegistrationUrls.h"

namespace kestrova {

namespace {

constexpr char kCaption[] = "Kestrova";
constexpr char kSetImageMode[] = "m_imageMode를 셋팅하여 주시기 바랍니다.";
constexpr char kSetInputImageURL[] = "m_inputImageURL을 셋팅하여 주시기 바랍니다.";
constexpr char kCannotLoad[] = "이미지를 불러올 수 없습니다.";
constexpr char kCommonDlgFilter[] =
    "Image Files(*.bmp;*.jpg;*.gif;*.tif;*.pcx)|*.bmp;*.jpg;*.gif;*.tif;*.pcx|All Files(*.*)|*.*|";
constexpr char kDefaultExtension[] = "Image Files";
constexpr char kInitialName[] = "*.bmp;*.jpg;*.gif;*.tif;*.pcx";

// A decoder that does not know the content reports failure quietly; a file it knows but cannot
// read through is an error the user is told about.
bool IsQuietDecodeFailure(codecs::DecodeError e) {
    return e == codecs::DecodeError::kUnrecognised || e == codecs::DecodeError::kUnsupported;
}

}  // namespace

bool CActiveKestrovaCtrl::ImageLoadURL() {
    m_detectionResultCode = kDetectionNoPhoto;
    m_determinationResultCode = 0;
    m_determinationResultScore = 0;
    m_verificationResultCode = 0;
    // Whatever the outcome, the photo and facial image held now no longer belong to the
    // registration at hand.
    m_photoLoaded = false;
    m_facialImageOfPhoto = false;
    m_lastFailure.clear();
    m_outOfMemory = false;
    m_cannotLoadShown = false;
    if (m_imageMode < 0 || m_imageMode > 2) {
        m_lastFailure = "ImageMode is " + std::to_string(m_imageMode) + ", not 0, 1 or 2";
        if (!m_silentMode) site().MessageBox(kSetImageMode, kCaption);
        return false;
    }
    if (m_inputImageURL.empty()) {
        m_lastFailure = "InputImageURL is not set";
        if (!m_silentMode) site().MessageBox(kSetInputImageURL, kCaption);
        return false;
    }
    site().BeginWaitCursor();
    // A URL composed by an earlier call (a retry) or given whole by the host is fetched as it
    // stands; composing around it would nest it inside another download URL.
    if (!IsLocalLoadPath(m_inputImageURL) && !IsHttpUrl(m_inputImageURL)) {
        m_inputImageURL = ComposeDownloadURL(m_webServerIP, m_webServerPort, m_downloadProgram,
                                             m_inputImageURL, RecordKeysOf(*this));
    }
    // The local copy has no name, so an interrupted load leaves nothing in the documents folder.
    // A confined control reads local files only in the allowed folders.
    LocalCopy localCopy;
    const bool refused = m_confined && !IsHttpUrl(m_inputImageURL) &&
                         !MayReadConfined(m_inputImageURL, m_chosenFiles);
    const TransferResult fetched =
        refused ? TransferResult::Fail(TransferError::kSourceUnreadable,
                                       "not in a folder this control may read")
                : DownloadImage(m_inputImageURL, localCopy);
    if (!fetched.ok()) {
        m_lastFailure = IsHttpUrl(m_inputImageURL) ? "cannot download the photo: " + fetched.message
                                                   : fetched.message;
        if (m_lastFailure.empty()) m_lastFailure = to_string(fetched.error);
        site().EndWaitCursor();
        if (!m_silentMode) {
            site().MessageBox(kCannotLoad, m_inputImageURL);
            m_cannotLoadShown = true;
        }
        return false;
    }
    std::vector<uint8_t> bytes;
    const bool read = localCopy.ReadAll(bytes);
    localCopy.Close();
    m_normalizedImage = read && HasNormalizationMark(bytes);
    if (!read) m_photo.Destroy();
    const bool decoded = read && m_photo.LoadMemory(bytes.data(), bytes.size());
    if (!decoded) {
        m_lastFailure =
            read ? "cannot load the photo: " +
                       codecs::DescribeFailure({bytes.data(), bytes.size()}, m_photo.LastError())
                 : "cannot read the downloaded copy of the photo";
        m_outOfMemory = read && m_photo.LastError().error == codecs::DecodeError::kOutOfMemory;
        site().EndWaitCursor();
        if ((!read || !IsQuietDecodeFailure(m_photo.LastError().error)) && !m_silentMode) {
            site().MessageBox(kCannotLoad, m_inputImageURL);
            m_cannotLoadShown = true;
        }
        return false;
    }
    bytes = {};
    // Without memory for the engine's working images no face could be searched: that is a
    // failed load with its reason, not a photo without a face.
    if (!GivePhotoToEngine()) {
        m_outOfMemory = true;
        m_lastFailure = "out of memory for the engine's working images of the " +
                        std::to_string(m_photo.Width()) + " x " + std::to_string(m_photo.Height()) +
                        " photo";
        site().EndWaitCursor();
        return false;
    }
    m_displayState = kDisplayPhoto;
    site().Invalidate(true);
    site().EndWaitCursor();
    m_detectionResultCode = kDetectionNoFace;
    m_photoLoaded = true;
    return true;
}

std::string CActiveKestrovaCtrl::CommonDlg() {
    std::optional<std::string> chosen =
        site().OpenFileDialog(kCommonDlgFilter, kDefaultExtension, kInitialName);
    if (chosen) NoteChosenFile(*chosen);
    return chosen ? *chosen : std::string();
}

}  // namespace kestrova
