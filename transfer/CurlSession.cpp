/*
 * Runs one transfer on a libcurl easy handle and sorts the outcome into the program's own errors.
 * The constructor opens the handle and applies the shared limits, callers can add options through
 * get(), and Perform runs it and keeps the failure text. Every libcurl call goes through
 * CurlLib(), so a missing library shows up as a session whose ok() is false.
 */
#include "transfer/CurlSession.h"

#include <mutex>

namespace kestrova {

namespace {
void InitialiseCurlOnce() {
    static std::once_flag once;
    // The result is dropped: without libcurl this call fails, and so does easy_init after it,
    // which ok() reports.
    std::call_once(once, [] { CurlLib().global_init(CURL_GLOBAL_DEFAULT); });
}
}  // namespace

CurlSession::CurlSession(const TransferSettings& settings) {
    InitialiseCurlOnce();
    curl_ = CurlLib().easy_init();
    if (!curl_) return;
    // libcurl keeps this pointer, not a copy, so the buffer must stay in place as long as the
    // handle.
    CurlLib().easy_setopt(curl_, CURLOPT_ERRORBUFFER, errorBuffer_);
    // Stops libcurl from using signals for timeouts, which would disturb a program with several
    // threads.
    CurlLib().easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    CurlLib().easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects have a list of their own. A 302 that leads to an ftp address ends as
    // CURLE_UNSUPPORTED_PROTOCOL, which Perform reports as kRedirectRefused.
    CurlLib().easy_setopt(curl_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    if (settings.connectTimeoutMs > 0)
        CurlLib().easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT_MS, settings.connectTimeoutMs);
    if (settings.totalTimeoutMs > 0)
        CurlLib().easy_setopt(curl_, CURLOPT_TIMEOUT_MS, settings.totalTimeoutMs);
    // The two work as a pair: with 100 bytes and 30 seconds, a transfer slower than 100 bytes per
    // second for 30 seconds ends as a timeout.
    if (settings.lowSpeedBytes > 0 && settings.lowSpeedSeconds > 0) {
        CurlLib().easy_setopt(curl_, CURLOPT_LOW_SPEED_LIMIT, settings.lowSpeedBytes);
        CurlLib().easy_setopt(curl_, CURLOPT_LOW_SPEED_TIME, settings.lowSpeedSeconds);
    }
}

CurlSession::~CurlSession() {
    if (curl_) CurlLib().easy_cleanup(curl_);
}

TransferResult CurlSession::Perform(const bool& tooLarge) {
    // libcurl may fail without writing a text, and an earlier transfer's message would then be
    // reported again.
    errorBuffer_[0] = '\0';
    const CURLcode code = CurlLib().easy_perform(curl_);
    long status = 0;
    CurlLib().easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    errorText_ = errorBuffer_[0] ? errorBuffer_ : CurlLib().easy_strerror(code);
    if (code == CURLE_OK) {
        // libcurl counts a 404 as success unless told otherwise, so the status is tested here.
        // Anything below 400 passes, so a 304 gives Ok(304).
        if (status >= 400)
            return TransferResult::Fail(TransferError::kHttpStatus,
                                        "the server answered HTTP " + std::to_string(status),
                                        status);
        errorText_.clear();
        return TransferResult::Ok(status);
    }
    TransferError error = TransferError::kTransportFailed;
    switch (code) {
        case CURLE_HTTP_RETURNED_ERROR:
            error = TransferError::kHttpStatus;
            break;
        case CURLE_OPERATION_TIMEDOUT:
            error = TransferError::kTimedOut;
            break;
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            error = TransferError::kConnectFailed;
            break;
        case CURLE_FILESIZE_EXCEEDED:
            error = TransferError::kTooLarge;
            break;
        case CURLE_TOO_MANY_REDIRECTS:
            error = TransferError::kRedirectRefused;
            break;
        case CURLE_UNSUPPORTED_PROTOCOL:
            // Also libcurl's answer to a reply that is not HTTP at all (HTTP/0.9).
            error = status >= 300 && status < 400 ? TransferError::kRedirectRefused
                                                  : TransferError::kTransportFailed;
            break;
        case CURLE_URL_MALFORMAT:
            error = TransferError::kBadUrl;
            break;
        case CURLE_WRITE_ERROR:
            // libcurl returns the same code whatever made the body callback refuse data, so the
            // flag tells the size limit from a failed write.
            error = tooLarge ? TransferError::kTooLarge : TransferError::kTempFileFailed;
            break;
        default:
            break;
    }
    if (error == TransferError::kHttpStatus)
        return TransferResult::Fail(error, "the server answered HTTP " + std::to_string(status),
                                    status);
    return TransferResult::Fail(error, errorText_, status);
}

}  // namespace kestrova
