// One libcurl easy handle with the settings every transfer of ours shares: the limits of
// TransferSettings, no signals, http and https only, and an error buffer for people.
#pragma once

#include <curl/curl.h>

#include <string>

#include "transfer/CurlLibrary.h"
#include "transfer/TransferError.h"

namespace kestrova {

class CurlSession {
  public:
    // Initialises libcurl once per process and opens a handle; ok() tells whether it worked.
    explicit CurlSession(const TransferSettings& settings);
    ~CurlSession();
    CurlSession(const CurlSession&) = delete;
    CurlSession& operator=(const CurlSession&) = delete;

    bool ok() const { return curl_ != nullptr; }
    CURL* get() const { return curl_; }

    // Runs the transfer and turns libcurl's outcome and the final status into a result.
    // tooLarge is read after the transfer: the body callback sets it when it stopped the
    // transfer at the size limit.
    TransferResult Perform(const bool& tooLarge);

    // The text libcurl gave for the last failure (more precise than its code's text).
    const std::string& errorText() const { return errorText_; }

  private:
    CURL* curl_ = nullptr;
    char errorBuffer_[CURL_ERROR_SIZE] = {};
    std::string errorText_;
};

}  // namespace kestrova
