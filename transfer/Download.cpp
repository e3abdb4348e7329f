// The reply body streams straight into the private file; the size limit is enforced while it
// arrives, because a chunked reply announces no length.
#include "transfer/Download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/FileSafety.h"
#include "transfer/CurlSession.h"
#include "transfer/FileUtil.h"
#include "transfer/HttpUrl.h"
#include "transfer/TempImageFile.h"

namespace kestrova {

namespace {

// State that libcurl hands back to WriteBody for each piece of the body. The descriptor is
// borrowed, and a limit of 0 means no limit.
struct Sink {
    int fd = -1;
    uint64_t written = 0;
    uint64_t limit = 0;
    bool tooLarge = false;
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    // The test comes before the write, so the file never grows past the limit. With limit 100 and
    // 90 written, 10 more bytes are taken, but 11 set the flag and nothing of that piece is
    // stored.
    if (sink->limit > 0 && sink->written + n > sink->limit) {
        sink->tooLarge = true;
        return 0;  // libcurl stops with CURLE_WRITE_ERROR
    }
    // Returning 0 with tooLarge still false is what makes Perform report a temporary file failure
    // instead of an oversized body.
    if (!WriteAll(sink->fd, reinterpret_cast<const uint8_t*>(data), n)) return 0;
    sink->written += n;
    return n;
}

TransferResult FetchUrl(const std::string& url, int fd, const HttpLogin* login) {
    const TransferSettings settings = CurrentTransferSettings();
    CurlSession session(settings);
    if (!session.ok())
        return TransferResult::Fail(TransferError::kTransportFailed, "libcurl cannot start");
    CURL* curl = session.get();
    Sink sink{fd, 0, settings.maxDownloadBytes, false};
    CurlLib().easy_setopt(curl, CURLOPT_URL, url.c_str());
    CurlLib().easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    CurlLib().easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    CurlLib().easy_setopt(curl, CURLOPT_FOLLOWLOCATION, settings.maxRedirects > 0 ? 1L : 0L);
    CurlLib().easy_setopt(curl, CURLOPT_MAXREDIRS, settings.maxRedirects);
    CurlLib().easy_setopt(curl, CURLOPT_USERAGENT, "Kestrova_OCX");
    if (settings.maxDownloadBytes > 0)
        CurlLib().easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                              curl_off_t(settings.maxDownloadBytes));
    CurlLib().easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
    CurlLib().easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    if (login && (!login->user.empty() || !login->password.empty())) {
        CurlLib().easy_setopt(curl, CURLOPT_USERNAME, login->user.c_str());
        CurlLib().easy_setopt(curl, CURLOPT_PASSWORD, login->password.c_str());
        // Sent only after the server asks, and only as Basic: what the registration server uses.
        CurlLib().easy_setopt(curl, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC | CURLAUTH_ONLY));
    }
    return session.Perform(sink.tooLarge);
}

// Copies the regular file at path onto fd. A FIFO or device is refused without waiting on it.
TransferResult CopyLocal(const std::string& path, int fd) {
    std::string why;
    const int in = OpenRegularFile(path, &why);
    if (in < 0) return TransferResult::Fail(TransferError::kSourceUnreadable, "cannot open " + why);
    uint8_t chunk[65536];
    for (;;) {
        const ssize_t n = ::read(in, chunk, sizeof chunk);
        // A signal interrupted the read before any data came, so it is simply tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (n > 0 && !WriteAll(fd, chunk, size_t(n)))) {
            ::close(in);
            return TransferResult::Fail(TransferError::kCopyFailed, "cannot copy " + path);
        }
        if (n == 0) break;
    }
    ::close(in);
    return TransferResult::Ok();
}

}  // namespace

// Reads by explicit offset, so it does not depend on where writing left the file position and can
// be repeated. A file of 70000 bytes gives 65536 at offset 0, 4464 at offset 65536, and 0 at
// offset 70000, which ends the loop.
bool LocalCopy::ReadAll(std::vector<uint8_t>& out) const {
    out.clear();
    if (fd_ < 0) return false;
    uint8_t chunk[65536];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd_, chunk, sizeof chunk, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // A caller must not mistake the part read so far for the whole photo.
            out.clear();
            return false;
        }
        if (n == 0) return true;
        out.insert(out.end(), chunk, chunk + n);
        at += n;
    }
}

void LocalCopy::Close() {
    if (fd_ >= 0) ::close(fd_);
    // Resetting to -1 makes a second Close harmless, which matters because Reset and the
    // destructor call it too.
    fd_ = -1;
}

TransferResult DownloadImage(const std::string& location, LocalCopy& copy, const HttpLogin* login) {
    copy.Close();
    const bool http = IsHttpUrl(location);
    if (!http) {
        // Fail before creating anything when the source cannot be opened.
        std::string why;
        const int probe = OpenRegularFile(location, &why);
        if (probe < 0)
            return TransferResult::Fail(TransferError::kSourceUnreadable, "cannot open " + why);
        ::close(probe);
    }
    const int fd = CreateUnnamedTempImageFile();
    if (fd < 0)
        return TransferResult::Fail(TransferError::kTempFileFailed,
                                    "cannot create a temporary image file");
    copy.Reset(fd);
    TransferResult result = http ? FetchUrl(location, fd, login) : CopyLocal(location, fd);
    if (!result.ok()) copy.Close();
    return result;
}

TransferResult DownloadImageFile(const std::string& location, std::string& localCopy) {
    localCopy.clear();
    // Closes itself on every return, which frees the unnamed file's data.
    LocalCopy unnamed;
    TransferResult result = DownloadImage(location, unnamed);
    if (!result.ok()) return result;
    std::string path;
    const int fd = CreateTempImageFile(path);
    if (fd < 0)
        return TransferResult::Fail(TransferError::kTempFileFailed,
                                    "cannot create a temporary image file");
    bool ok = true;
    uint8_t chunk[65536];
    // Copies from offset 0 whatever the descriptor's position is. A failed WriteAll ends the loop
    // through its condition, a read of 0 bytes ends it as success, and a read error ends it as
    // failure.
    for (off_t at = 0; ok;) {
        const ssize_t n = ::pread(unnamed.fd(), chunk, sizeof chunk, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = WriteAll(fd, chunk, size_t(n));
        at += n;
    }
    // Some file systems report a failed write only at close, so its result counts as part of the
    // copy.
    if (::close(fd) != 0) ok = false;
    if (!ok) {
        ::unlink(path.c_str());
        return TransferResult::Fail(TransferError::kTempFileFailed,
                                    "cannot write the temporary image file");
    }
    // Set only now, so each earlier return leaves the caller with an empty path and nothing to
    // delete.
    localCopy = path;
    return result;
}

}  // namespace kestrova
