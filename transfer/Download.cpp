// The reply body streams straight into the private file; the size limit is enforced while it
// arrives, because a chunked reply announces no length.
#include "transfer/Download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "transfer/CurlSession.h"
#include "transfer/FileUtil.h"
#include "transfer/HttpUrl.h"
#include "transfer/TempImageFile.h"

namespace kestrova {

namespace {

struct Sink {
    int fd = -1;
    uint64_t written = 0;
    uint64_t limit = 0;
    bool tooLarge = false;
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    if (sink->limit > 0 && sink->written + n > sink->limit) {
        sink->tooLarge = true;
        return 0;  // libcurl stops with CURLE_WRITE_ERROR
    }
    if (!WriteAll(sink->fd, reinterpret_cast<const uint8_t*>(data), n)) return 0;
    sink->written += n;
    return n;
}

TransferResult FetchUrl(const std::string& url, int fd) {
    const TransferSettings settings = CurrentTransferSettings();
    CurlSession session(settings);
    if (!session.ok())
        return TransferResult::Fail(TransferError::kTransportFailed, "libcurl cannot start");
    CURL* curl = session.get();
    Sink sink{fd, 0, settings.maxDownloadBytes, false};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, settings.maxRedirects > 0 ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, settings.maxRedirects);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Kestrova_OCX");
    if (settings.maxDownloadBytes > 0)
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(settings.maxDownloadBytes));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    return session.Perform(sink.tooLarge);
}

TransferResult CopyLocal(const std::string& path, int fd) {
    int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return TransferResult::Fail(TransferError::kSourceUnreadable, "cannot open " + path);
    struct stat st {};
    const bool regular = ::fstat(in, &st) == 0 && S_ISREG(st.st_mode);
    ::close(in);
    if (!regular)
        return TransferResult::Fail(TransferError::kSourceUnreadable, path + " is not a file");
    if (!CopyIntoDescriptor(path, fd))
        return TransferResult::Fail(TransferError::kCopyFailed, "cannot copy " + path);
    return TransferResult::Ok();
}

}  // namespace

TransferResult DownloadImageFile(const std::string& location, std::string& localCopy) {
    localCopy.clear();
    const bool http = IsHttpUrl(location);
    if (!http) {
        // Fail before creating anything when the source cannot be opened.
        int probe = ::open(location.c_str(), O_RDONLY | O_CLOEXEC);
        if (probe < 0)
            return TransferResult::Fail(TransferError::kSourceUnreadable,
                                        "cannot open " + location);
        ::close(probe);
    }
    std::string path;
    int fd = CreateTempImageFile(path);
    if (fd < 0)
        return TransferResult::Fail(TransferError::kTempFileFailed,
                                    "cannot create a temporary image file");
    TransferResult result = http ? FetchUrl(location, fd) : CopyLocal(location, fd);
    if (::close(fd) != 0 && result.ok())
        result = TransferResult::Fail(TransferError::kTempFileFailed,
                                      "cannot write the temporary image file");
    if (!result.ok()) {
        ::unlink(path.c_str());
        return result;
    }
    localCopy = path;
    return result;
}

}  // namespace kestrova
