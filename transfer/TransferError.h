// Outcomes and settings of the transfer layer (downloads, uploads, the temporary image file).
// Every fallible transfer operation answers a TransferResult: a code named after the cause and a
// message for people. Messages never carry a password.
#pragma once

#include <cstdint>
#include <string>

namespace kestrova {

enum class TransferError {
    kOk,
    kSourceUnreadable,  // a local source file cannot be opened for reading
    kTempFileFailed,    // no private temporary file could be created or written
    kCopyFailed,        // copying onto the destination path failed
    kBadUrl,            // the location is not an http or https URL we can use
    kConnectFailed,     // no connection to the server (refused, unreachable, name unknown)
    kTimedOut,          // connect, total or low-speed limit reached
    kHttpStatus,        // the server answered 400 or above (or another non-success status)
    kTooLarge,          // the reply exceeded the size limit
    kRedirectRefused,   // a redirect to a scheme other than http/https, or too many redirects
    kTransportFailed,   // the connection broke or another libcurl failure
    kFormRefused,       // a value or the file holds the multipart delimiter line
};
const char* to_string(TransferError e);

struct TransferResult {
    TransferError error = TransferError::kOk;
    std::string message;  // what went wrong, for people; empty on success
    long httpStatus = 0;  // the final reply's status code, 0 when none arrived
    bool ok() const { return error == TransferError::kOk; }
    static TransferResult Ok(long status = 0) { return {TransferError::kOk, {}, status}; }
    static TransferResult Fail(TransferError e, std::string msg, long status = 0) {
        return {e, std::move(msg), status};
    }
};

// Limits that keep a dead, slow or hostile server from hanging the host or filling the disk.
// Times are in milliseconds; 0 turns a limit off.
struct TransferSettings {
    long connectTimeoutMs = 10'000;
    long totalTimeoutMs = 60'000;
    // The transfer is aborted when it moves fewer than lowSpeedBytes per second for
    // lowSpeedSeconds in a row.
    long lowSpeedBytes = 1;
    long lowSpeedSeconds = 20;
    uint64_t maxDownloadBytes = 100ull * 1024 * 1024;
    long maxRedirects = 5;
};

// The process-wide settings every download and upload uses. Safe to call from any thread.
TransferSettings CurrentTransferSettings();
void SetTransferSettings(const TransferSettings& settings);

}  // namespace kestrova
