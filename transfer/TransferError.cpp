/*
 * Turns transfer error codes into fixed texts and holds the one set of transfer settings the
 * process shares. Readers and writers of the settings take the same mutex and exchange whole
 * copies, so a reader cannot see a half-written set. A copy already taken does not follow later
 * changes.
 */
#include "transfer/TransferError.h"

#include <mutex>

namespace kestrova {

const char* to_string(TransferError e) {
    switch (e) {
        case TransferError::kOk:
            return "ok";
        case TransferError::kSourceUnreadable:
            return "source file cannot be read";
        case TransferError::kTempFileFailed:
            return "temporary file cannot be created";
        case TransferError::kCopyFailed:
            return "file copy failed";
        case TransferError::kBadUrl:
            return "not a usable http URL";
        case TransferError::kConnectFailed:
            return "cannot connect to the server";
        case TransferError::kTimedOut:
            return "timed out";
        case TransferError::kHttpStatus:
            return "server answered with an error status";
        case TransferError::kTooLarge:
            return "reply larger than the size limit";
        case TransferError::kRedirectRefused:
            return "redirect refused";
        case TransferError::kTransportFailed:
            return "transfer failed";
        case TransferError::kFormRefused:
            return "form cannot carry the value";
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return "unknown";
}

namespace {
std::mutex g_settingsMutex;
TransferSettings g_settings;
}  // namespace

TransferSettings CurrentTransferSettings() {
    std::lock_guard lock(g_settingsMutex);
    // The copy is made before the lock is released.
    return g_settings;
}

void SetTransferSettings(const TransferSettings& settings) {
    std::lock_guard lock(g_settingsMutex);
    g_settings = settings;
}

}  // namespace kestrova
