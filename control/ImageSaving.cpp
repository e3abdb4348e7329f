// ImageSaveURL: encode the facial image as a quality-99 JPEG into a private temporary file, add
// the normalization mark, deliver it (server post or file copy) and delete the file.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "control/CActiveKestrovaCtrl.h"
#include "control/PathConfinement.h"
#include "control/RecordKeysOf.h"
#include "transfer/FacialInfo.h"
#include "transfer/FileUtil.h"
#include "transfer/HttpUrl.h"
#include "transfer/RegistrationUrls.h"
#include "transfer/TempImageFile.h"
#include "transfer/Upload.h"

namespace kestrova {

namespace {

constexpr int kFacialJpegQuality = 99;
constexpr char kCannotConnect[] = "Server에 연결할 수 없습니다.";
constexpr char kUploadRejected[] = "Server가 이미지를 받지 않았습니다.";
constexpr char kNoFacialImage[] =
    "저장할 얼굴이미지가 없습니다. 사진을 불러와 정규화하여 주시기 바랍니다.";
// A record key (or the file) holds the form's delimiter line, so the form could not be sent.
constexpr char kFormRefused[] = "전송할 수 없는 값이 들어 있습니다.";

}  // namespace

bool CActiveKestrovaCtrl::ImageSaveURL() {
    m_lastFailure.clear();
    if (m_outputImageURL.empty()) {
        m_lastFailure = "OutputImageURL is not set";
        return false;
    }
    // The facial image of an earlier photo (or the blank one of a new control) must never go out
    // under the record keys of the registration at hand.
    if (!m_facialImageOfPhoto) {
        m_lastFailure = "no facial image of the photo to save";
        if (!m_silentMode) site().MessageBox(kNoFacialImage, "Kestrova");
        return false;
    }
    site().BeginWaitCursor();
    m_facialImage.SetJpegQuality(kFacialJpegQuality);
    // Encode before a file exists, so a failed encoding leaves nothing behind.
    std::vector<uint8_t> jpeg;
    if (!m_facialImage.EncodeJpeg(jpeg)) {
        m_lastFailure = "cannot encode the facial JPEG";
        site().EndWaitCursor();
        return false;
    }
    std::string tempPath;
    int fd = CreateTempImageFile(tempPath);
    if (fd < 0) {
        m_lastFailure = std::string("cannot make a temporary file: ") + std::strerror(errno);
        site().EndWaitCursor();
        return false;
    }
    const bool written = WriteAll(fd, jpeg.data(), jpeg.size());
    if (::close(fd) != 0 || !written) {
        m_lastFailure = std::string("cannot write a temporary file: ") + std::strerror(errno);
        ::unlink(tempPath.c_str());
        site().EndWaitCursor();
        return false;
    }
    // A facial JPEG without its mark would load later as an ordinary photo: deliver none.
    if (!WriteFacialInfo(tempPath, kNormalizationMark)) {
        m_lastFailure = "cannot add the normalization mark to the facial JPEG";
        ::unlink(tempPath.c_str());
        site().EndWaitCursor();
        return false;
    }

    // An upload URL composed by an earlier call (a retry) or given whole is used as it stands.
    if (!IsLocalSavePath(m_outputImageURL) && !IsHttpUrl(m_outputImageURL))
        m_outputImageURL = ComposeUploadURL(m_webServerIP, m_webServerPort, m_outputImageURL);
    // A confined control writes local files only as JPEGs in the allowed folders.
    UploadOutcome outcome;
    if (m_confined && !IsHttpUrl(m_outputImageURL) &&
        !MayWriteConfined(m_outputImageURL, m_chosenFiles))
        outcome.result = TransferResult::Fail(TransferError::kCopyFailed,
                                              m_outputImageURL + " is not an allowed destination");
    else
        outcome = UploadImageFile(m_outputImageURL, m_loginID, m_loginPW, m_uploadProgram,
                                  RecordKeysOf(*this), tempPath);
    ::unlink(tempPath.c_str());
    site().EndWaitCursor();

    if (!outcome.errorText.empty()) {
        // The transfer error itself is shown whatever SilentMode says.
        site().MessageBox(outcome.errorText, "Kestrova");
        if (outcome.connectionOpened && !m_silentMode) {
            HttpUrl url;
            ParseHttpUrl(m_outputImageURL, url);
            site().MessageBox(kCannotConnect, url.host);
        }
    } else if (outcome.result.error == TransferError::kHttpStatus && !m_silentMode) {
        HttpUrl url;
        ParseHttpUrl(m_outputImageURL, url);
        site().MessageBox(std::string(kUploadRejected) + " (HTTP " +
                              std::to_string(outcome.result.httpStatus) + ")",
                          url.host);
    } else if (outcome.result.error == TransferError::kFormRefused && !m_silentMode) {
        site().MessageBox(kFormRefused, "Kestrova");
    }
    if (!outcome.result.ok()) {
        m_lastFailure = outcome.result.message.empty() ? to_string(outcome.result.error)
                                                       : outcome.result.message;
    }
    return outcome.result.ok();
}

}  // namespace kestrova
