// Fetching a photo into a local file of our own before it is decoded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "transfer/TransferError.h"

namespace kestrova {

// A fetched photo in a temporary image file without a name (CreateUnnamedTempImageFile): an
// interrupted process leaves nothing of it in the documents folder.
class LocalCopy {
  public:
    LocalCopy() = default;
    ~LocalCopy() { Close(); }
    LocalCopy(const LocalCopy&) = delete;
    LocalCopy& operator=(const LocalCopy&) = delete;
    bool IsOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // The whole content. False when it cannot be read.
    bool ReadAll(std::vector<uint8_t>& out) const;
    void Close();
    void Reset(int fd) {
        Close();
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

// DownloadImageFile into a LocalCopy: the same sources, limits and failures, but the copy never
// has a name. On failure copy is closed.
// With login, a server that answers 401 with a Basic challenge is asked again with it; the
// caller passes it only for the registration server (IsRegistrationServer). libcurl never sends
// it on to another host or port a redirect leads to.
struct HttpLogin {
    std::string user;
    std::string password;
};
TransferResult DownloadImage(const std::string& location, LocalCopy& copy,
                             const HttpLogin* login = nullptr);

// Brings location into a new private temporary image file (TempImageFile.h) and sets localCopy
// to its path; the caller deletes it.
// - An http or https URL is fetched with GET under the limits of CurrentTransferSettings();
//   redirects are followed to http and https only. A reply of 400 or above, a broken
//   connection, a timeout or a body above the size limit is a failure.
// - Any other location is a file-system path: it must name a readable regular file, whose bytes
//   are copied.
// The bytes arrive in an unnamed file first; the named one is made only once they are all there.
// On failure localCopy is empty and no file is left behind. Shows nothing to the user.
TransferResult DownloadImageFile(const std::string& location, std::string& localCopy);

}  // namespace kestrova
