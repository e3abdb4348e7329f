// ImageLoadURL: fetch the photo into a private local file, note the normalization mark, decode,
// delete the local file and hand the photo to the engine. CommonDlg: the image file dialog.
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
    if (m_imageMode < 0 || m_imageMode > 2) {
        if (!m_silentMode) site().MessageBox(kSetImageMode, kCaption);
        return false;
    }
    if (m_inputImageURL.empty()) {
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
    // It opens the file once and decodes from the descriptor it checked.
    LocalCopy localCopy;
    bool loaded = false;
    if (m_confined && !IsHttpUrl(m_inputImageURL)) {
        const int fd = OpenConfinedForReading(m_inputImageURL, m_chosenFiles);
        if (fd >= 0) localCopy.Reset(fd);
        loaded = fd >= 0;
    } else {
        // The login goes to the registration server only (it serves stored faces only with it).
        const HttpLogin login{m_loginID, m_loginPW};
        const bool ours = IsRegistrationServer(m_inputImageURL, m_webServerIP, m_webServerPort);
        loaded = DownloadImage(m_inputImageURL, localCopy, ours ? &login : nullptr).ok();
    }
    if (!loaded) {
        site().EndWaitCursor();
        if (!m_silentMode) site().MessageBox(kCannotLoad, m_inputImageURL);
        return false;
    }
    std::vector<uint8_t> bytes;
    const bool read = localCopy.ReadAll(bytes);
    localCopy.Close();
    m_normalizedImage = read && HasNormalizationMark(bytes);
    if (!read) m_photo.Destroy();
    const bool decoded = read && m_photo.LoadMemory(bytes.data(), bytes.size());
    bytes = {};
    if (!decoded) {
        site().EndWaitCursor();
        if ((!read || !IsQuietDecodeFailure(m_photo.LastError().error)) && !m_silentMode)
            site().MessageBox(kCannotLoad, m_inputImageURL);
        return false;
    }
    PassPhotoToEngine();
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
